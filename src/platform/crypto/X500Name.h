#pragma once
// X.500 names as text in the CryptoAPI form: most specific part first, parts joined by ", ",
// short names for the known attribute types and "OID." + dotted identifier for the others.
#include <QByteArray>
#include <QString>

typedef struct X509_name_st X509_NAME;

namespace qv::crypto {

QString NameToStr(const X509_NAME *name);
// The same for a DER-encoded name; "" when the bytes are not a name.
QString NameDerToStr(const QByteArray &der);
// The short name of an attribute type ("CN"), or "OID." + dotted identifier.
QString AttributeTypeName(const QString &dottedOid);
// Puts a value in double quotes (inner quotes doubled) when it needs them.
QString QuoteNameValue(const QString &value);

} // namespace qv::crypto
