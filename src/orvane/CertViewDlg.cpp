/*
 * Builds a read-only two-column table (field name, value) from a certificate and shows it as a
 * modal dialog. ShowCertificateDialog runs the dialog through the current dialog host.
 * InstallCertificateViewHook sets that function as the display hook of the CAPICOM certificate
 * objects, parented to whichever window is active. Two static tables give display names to known
 * signature-algorithm and extension object identifiers. FieldText reads a row's value back by its
 * name.
 */
#include "orvane/CertViewDlg.h"

#include "platform/base/qvDateTime.h"
#include "platform/capicom/Capicom.h"
#include "platform/crypto/Certificate.h"
#include "support/gui/qvDialogHost.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Converts the certificate's date value, a double, to text through qv::DateTimeToStr.
QString DateText(double value)
{
    return qv::DateTimeToStr(value);
}

// One row of a lookup table: an object identifier in dotted text and the name shown for it.
struct KnownOid {
    const char *oid;
    const char *name;
};

// The name of an object identifier in a table; empty when it has none.
template <size_t N>
QString KnownName(const KnownOid (&known)[N], const QString &oid)
{
    // Linear scan in table order, comparing exactly against the Latin-1 text, so the first
    // matching row wins.
    for (const KnownOid &k : known) {
        if (oid == QLatin1String(k.oid))
            return QString::fromUtf8(k.name);
    }
    return QString();
}

QString SignatureAlgorithmText(const QString &oid)
{
    // Static, so the table is built once per process.
    static const KnownOid known[] = {
        {"1.2.643.2.2.3", "ГОСТ Р 34.11/34.10-2001"},
        {"1.2.643.2.2.4", "ГОСТ Р 34.11/34.10-94"},
        {"1.2.643.7.1.1.3.2", "ГОСТ Р 34.11-2012/34.10-2012 256 бит"},
        {"1.2.643.7.1.1.3.3", "ГОСТ Р 34.11-2012/34.10-2012 512 бит"},
        {"1.2.840.113549.1.1.5", "sha1RSA"},
        {"1.2.840.113549.1.1.11", "sha256RSA"},
        {"1.2.840.113549.1.1.12", "sha384RSA"},
        {"1.2.840.113549.1.1.13", "sha512RSA"},
        {"1.2.840.10045.4.3.2", "sha256ECDSA"},
    };
    const QString name = KnownName(known, oid);
    // A known identifier shows its name with the identifier after it, e.g. "1.2.840.113549.1.1.11"
    // gives "sha256RSA (1.2.840.113549.1.1.11)". An unknown one is shown bare.
    return name.isEmpty() ? oid : name + QLatin1String(" (") + oid + QLatin1Char(')');
}

// The names the platform's certificate view gives the usual extensions; others keep their
// registered name.
QString ExtensionText(const qv::crypto::Certificate &cert, int index)
{
    static const KnownOid known[] = {
        {"2.5.29.14", "Идентификатор ключа субъекта"},
        {"2.5.29.15", "Использование ключа"},
        {"2.5.29.17", "Дополнительное имя субъекта"},
        {"2.5.29.18", "Дополнительное имя поставщика"},
        {"2.5.29.19", "Основные ограничения"},
        {"2.5.29.31", "Точки распространения списков отзыва (CRL)"},
        {"2.5.29.32", "Политики сертификата"},
        {"2.5.29.35", "Идентификатор ключа центра сертификатов"},
        {"2.5.29.37", "Улучшенный ключ"},
        {"1.3.6.1.5.5.7.1.1", "Доступ к информации о центрах сертификации"},
        {"1.2.643.100.111", "Средство электронной подписи владельца"},
        {"1.2.643.100.112", "Средства электронной подписи и УЦ издателя"},
    };
    const QString name = KnownName(known, cert.extensionOid(index));
    // An extension not in the table keeps the name the certificate object gives it.
    return name.isEmpty() ? cert.extensionName(index) : name;
}

} // namespace

TCertViewDlg::TCertViewDlg(const qv::crypto::Certificate &cert, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CertViewDlg"));
    setWindowTitle(QStringLiteral("Сертификат"));
    auto *layout = new QVBoxLayout(this);
    // The table starts with no rows; add appends each row, so rows appear in the order of the
    // calls below.
    Fields = new QTableWidget(0, 2, this);
    Fields->setObjectName(QStringLiteral("Fields"));
    Fields->setHorizontalHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
    Fields->horizontalHeader()->setStretchLastSection(true);
    Fields->verticalHeader()->setVisible(false);
    Fields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Fields->setWordWrap(true);

    // Both items are handed to the table, which owns them, so every row has a name item and a
    // value item.
    auto add = [this](const QString &name, const QString &value) {
        const int row = Fields->rowCount();
        Fields->insertRow(row);
        Fields->setItem(row, 0, new QTableWidgetItem(name));
        Fields->setItem(row, 1, new QTableWidgetItem(value));
    };
    // A null certificate leaves the table empty, and FieldText then returns empty for every name.
    if (!cert.isNull()) {
        // The stored version counts from zero: a stored 2 is shown as "V3".
        add(QStringLiteral("Версия"), QStringLiteral("V%1").arg(cert.version() + 1));
        add(QStringLiteral("Серийный номер"), cert.serialNumber());
        add(QStringLiteral("Алгоритм подписи"), SignatureAlgorithmText(cert.signatureAlgorithmOid()));
        add(QStringLiteral("Издатель"), cert.issuerName());
        add(QStringLiteral("Действителен с"), DateText(cert.validFrom()));
        add(QStringLiteral("Действителен по"), DateText(cert.validTo()));
        add(QStringLiteral("Субъект"), cert.subjectName());
        add(QStringLiteral("Отпечаток"), cert.thumbprint());
        // One row per extension. The raw value is shown as upper-case hex bytes separated by
        // spaces, e.g. bytes 0x30 0x0a give "30 0A".
        for (int i = 0; i < cert.extensionCount(); ++i)
            add(ExtensionText(cert, i), QString::fromLatin1(cert.extensionValue(i).toHex(' ').toUpper()));
    }
    // Sized only after all rows exist, so the name column fits its longest entry.
    Fields->resizeColumnToContents(0);
    Fields->resizeRowsToContents();
    layout->addWidget(Fields);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button emits rejected, which ends the dialog's exec.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 420);
}

QString TCertViewDlg::FieldText(const QString &name) const
{
    for (int row = 0; row < Fields->rowCount(); ++row) {
        // The first row with that name wins, so of two extensions with the same shown name only
        // the first's value is returned.
        if (Fields->item(row, 0)->text() == name)
            return Fields->item(row, 1)->text();
    }
    return QString();
}

void ShowCertificateDialog(const qv::crypto::Certificate &cert, QWidget *parent)
{
    // The dialog lives on the stack and is destroyed once the host's modal run returns.
    TCertViewDlg dialog(cert, parent);
    qv::CurrentDialogHost().execDialog(dialog);
}

void InstallCertificateViewHook()
{
    qv::capicom::Certificate::SetDisplayHook([](const qv::crypto::Certificate &cert) {
        // With no active window, the parent is null and the dialog is top-level.
        ShowCertificateDialog(cert, QApplication::activeWindow());
    });
}
