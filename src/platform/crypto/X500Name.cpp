/*
 * Renders X.500 names as text. Entries are walked from last to first so the most specific part
 * comes first. Each entry becomes a short type name, "=" and a value quoted where needed. Entries
 * of one RDN set are joined by " + " and the RDNs by ", ". NameDerToStr decodes DER bytes into a
 * name and passes it to NameToStr; the type-name and quoting helpers are also public.
 */
#include "platform/crypto/X500Name.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QHash>

namespace qv::crypto {

namespace {

QString objectText(const ASN1_OBJECT *obj)
{
    char buf[128];
    // With no_name set to 1 the result is always the dotted identifier. The returned length may
    // exceed the buffer, so at most 127 characters are copied.
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? QString::fromLatin1(buf, qMin<int>(n, sizeof buf - 1)) : QString();
}

QString valueText(const ASN1_STRING *value)
{
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    // A string that cannot be converted to UTF-8 falls back to its raw bytes read as Latin-1.
    if (n < 0)
        return QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                   ASN1_STRING_length(value));
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), n);
    OPENSSL_free(utf8);
    return text;
}

} // namespace

QString AttributeTypeName(const QString &dottedOid)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("2.5.4.3"), QStringLiteral("CN")},
        {QStringLiteral("2.5.4.7"), QStringLiteral("L")},
        {QStringLiteral("2.5.4.10"), QStringLiteral("O")},
        {QStringLiteral("2.5.4.11"), QStringLiteral("OU")},
        {QStringLiteral("1.2.840.113549.1.9.1"), QStringLiteral("E")},
        {QStringLiteral("2.5.4.6"), QStringLiteral("C")},
        {QStringLiteral("2.5.4.8"), QStringLiteral("S")},
        {QStringLiteral("2.5.4.9"), QStringLiteral("STREET")},
        {QStringLiteral("2.5.4.12"), QStringLiteral("T")},
        {QStringLiteral("2.5.4.42"), QStringLiteral("G")},
        {QStringLiteral("2.5.4.43"), QStringLiteral("I")},
        {QStringLiteral("2.5.4.4"), QStringLiteral("SN")},
        {QStringLiteral("0.9.2342.19200300.100.1.25"), QStringLiteral("DC")},
        {QStringLiteral("2.5.4.5"), QStringLiteral("SERIALNUMBER")},
    };
    const auto it = names.constFind(dottedOid);
    // An unknown type keeps its identifier, e.g. "1.2.3" becomes "OID.1.2.3".
    return it != names.constEnd() ? *it : QStringLiteral("OID.") + dottedOid;
}

QString QuoteNameValue(const QString &value)
{
    static const QString special = QStringLiteral(",+=\"<>#;\r\n");
    // An empty value, or one with leading or trailing whitespace, is quoted whatever it contains;
    // otherwise the first special character found decides.
    bool quote = value.isEmpty() || value.front().isSpace() || value.back().isSpace();
    for (QChar c : value) {
        if (quote)
            break;
        quote = special.contains(c);
    }
    if (!quote)
        return value;
    QString inner = value;
    // e.g. a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString NameToStr(const X509_NAME *name)
{
    if (!name)
        return QString();
    const int count = X509_NAME_entry_count(name);
    // Walk RDNs from the last (most specific) to the first; entries of one RDN join with " + ".
    QStringList rdns;
    QStringList current;
    int currentSet = -1;
    for (int i = count - 1; i >= 0; --i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // A change of set index closes the RDN gathered so far. Because entries arrive backwards,
        // the group is reversed so its members keep their stored order, e.g. CN=A then OU=B in one
        // set give "CN=A + OU=B".
        if (set != currentSet && !current.isEmpty()) {
            std::reverse(current.begin(), current.end());
            rdns << current.join(QStringLiteral(" + "));
            current.clear();
        }
        currentSet = set;
        current << AttributeTypeName(objectText(X509_NAME_ENTRY_get_object(entry))) + QLatin1Char('=')
                       + QuoteNameValue(valueText(X509_NAME_ENTRY_get_data(entry)));
    }
    if (!current.isEmpty()) {
        std::reverse(current.begin(), current.end());
        rdns << current.join(QStringLiteral(" + "));
    }
    return rdns.join(QStringLiteral(", "));
}

QString NameDerToStr(const QByteArray &der)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, der.size());
    if (!name)
        return QString();
    const QString text = NameToStr(name);
    X509_NAME_free(name);
    return text;
}

} // namespace qv::crypto
