/*
 * Wraps the crypto layer's certificates and stores for the window and does detached signing. A
 * certificate wrapper reads fields from one certificate and keeps the store it came from, which
 * later supplies the private key. A store wrapper opens a current-user system store, can narrow it
 * into a memory store, and offers the picker dialog. SignFileDetached finds a certificate in "MY"
 * by serial, or asks for one, then signs the file and writes the ".sig" companion. Wrappers handed
 * out by a store wrapper either belong to the caller or die with that store wrapper, as each
 * function below states.
 */
#include "orvane/qvCryptHelper.h"

#include "orvane/SelectCertDlg.h"
#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvLastError.h"
#include "platform/capicom/Capicom.h"
#include "platform/crypto/Cms.h"
#include "platform/crypto/CryptoContext.h"
#include "platform/crypto/StoreExtras.h"
#include "platform/crypto/X500Name.h"
#include "support/gui/qvMessageDialog.h"
#include "support/qvCommon.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>

using qv::crypto::Certificate;
using Store = qv::crypto::CertStore;

// Result texts that the folder signing puts in its result column. CertCannotSignText is followed
// by ": " and the layer's reason.
const QString NoCertChosenText = QStringLiteral("Сертификат для подписи не выбран");
const QString CertNotInStoreText = QStringLiteral("Сертификат для подписи не найден в хранилище \"MY\"");
const QString CertCannotSignText = QStringLiteral("Сертификат не может подписывать");

namespace {

const QString kGost2001SignatureOid = QStringLiteral("1.2.643.2.2.3");
const QString kPersonalStore = QStringLiteral("MY");

} // namespace

// ---- conversions ----

QString BlobToHex(const unsigned char *data, qsizetype count)
{
    // Each byte gives two uppercase digits, high nibble first: 0x3A becomes "3A", so the length is
    // always twice the byte count.
    static const char digits[] = "0123456789ABCDEF";
    QString result;
    result.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        result.append(QLatin1Char(digits[data[i] >> 4]));
        result.append(QLatin1Char(digits[data[i] & 0x0F]));
    }
    return result;
}

QString BlobToHex(const QByteArray &blob)
{
    return BlobToHex(reinterpret_cast<const unsigned char *>(blob.constData()), blob.size());
}

QString ReverseHexBytes(const QString &hex)
{
    QString result;
    result.reserve(hex.size());
    // Walks two-digit pairs from the end, so "0A1B2C" becomes "2C1B0A": the same bytes in the
    // opposite order.
    for (qsizetype i = hex.size() - 2; i >= 0; i -= 2)
        result.append(hex.mid(i, 2));
    return result;
}

QString BlobToHexReverted(const QByteArray &blob)
{
    return ReverseHexBytes(BlobToHex(blob));
}

QString NameBlobToStr(const QByteArray &nameBlob)
{
    return qv::crypto::NameDerToStr(nameBlob);
}

qv::TDateTime FileTimeToLocalDateTime(quint64 fileTime)
{
    // Zero means no time and maps to the zero date instead of 1601.
    if (fileTime == 0)
        return 0;
    // Ticks from 1601 to 1970, and the platform's own limit (the top bit set is no time).
    constexpr quint64 kTicksTo1970 = 116444736000000000ULL;
    constexpr quint64 kLargestFileTime = 0x7FFFFFFFFFFFFFFFULL;
    if (fileTime > kLargestFileTime)
        return qv::MaxDateTime;
    // The 100-ns ticks are cut to whole milliseconds before 1970 is subtracted. For example,
    // 116444736000000000 gives 0, which is 1970-01-01 UTC, then shown in local time.
    const qint64 msecs = qint64(fileTime / 10000) - qint64(kTicksTo1970 / 10000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime();
    // Dates past year 9999, and anything QDateTime cannot hold, are clamped to MaxDateTime.
    if (!local.isValid() || local.date().year() > 9999)
        return qv::MaxDateTime;
    const qv::TDateTime value = qv::DateTimeFromQDateTime(local);
    return value > qv::MaxDateTime ? qv::MaxDateTime : value;
}

// ---- TqvCerificateWrapper ----

void TqvCerificateWrapper::SetCertContext(const Certificate &cert, const Store &store)
{
    FCertContext = cert;
    FSourceStore = store;
}

quint32 TqvCerificateWrapper::Version() const
{
    return quint32(FCertContext.version());
}

QString TqvCerificateWrapper::SerialNumber() const
{
    return BlobToHex(FCertContext.serialBlob());
}

QString TqvCerificateWrapper::SerialNumberReverted() const
{
    return BlobToHexReverted(FCertContext.serialBlob());
}

QString TqvCerificateWrapper::SignatureAlgorithmObjId() const
{
    return FCertContext.signatureAlgorithmOid();
}

QString TqvCerificateWrapper::Issuer() const
{
    return NameBlobToStr(FCertContext.issuerDer());
}

QString TqvCerificateWrapper::Subject() const
{
    return NameBlobToStr(FCertContext.subjectDer());
}

qv::TDateTime TqvCerificateWrapper::StartDate() const
{
    return FCertContext.validFrom();
}

qv::TDateTime TqvCerificateWrapper::EndDate() const
{
    return FCertContext.validTo();
}

// Takes the AIndex-th (0-based) value of a given part of the subject, such as "CN".
QString TqvCerificateWrapper::GetSubjectPartName(const QString &AstringPart, int AIndex) const
{
    return NamePart(Subject(), AstringPart, AIndex);
}

QString NamePart(const QString &name, const QString &AstringPart, int AIndex)
{
    QStringList parts;
    // Split on commas with quoting respected, so a comma inside a quoted value does not end the
    // part.
    qv::SplitQuoted(name, &parts, QStringLiteral(","));
    int found = 0;
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (!qv::TextEquals(part.left(eq), AstringPart))
            continue;
        // found counts only the parts whose key matches. With AIndex 1 and two CN parts, the
        // second CN's value is returned. Parts without '=' are skipped.
        if (found == AIndex)
            return part.mid(eq + 1);
        ++found;
    }
    return QString();
}

QString TqvCerificateWrapper::GetExtension(int AIndex) const
{
    Q_UNUSED(AIndex);
    return QString();
}

QString TqvCerificateWrapper::GetExtensionObjId(int AIndex) const
{
    // The negative check comes first, so the unsigned cast cannot turn -1 into a large in-range
    // value.
    if (AIndex < 0 || quint32(AIndex) >= ExtensionCount())
        return QString();
    return FCertContext.extensionName(AIndex);
}

QString TqvCerificateWrapper::GetExtensionValue(int AIndex) const
{
    if (AIndex < 0 || quint32(AIndex) >= ExtensionCount())
        return QString();
    return NameBlobToStr(FCertContext.extensionValue(AIndex));
}

quint32 TqvCerificateWrapper::ExtensionCount() const
{
    // A negative count from the layer is reported as 0, so it cannot wrap when cast to quint32.
    return quint32(qMax(0, FCertContext.extensionCount()));
}

void TqvCerificateWrapper::SaveCertToFile(const QString &AFileName) const
{
    // Exported through a memory store holding just this certificate, written as PKCS#7.
    Store memory = Store::memory();
    memory.add(FCertContext);
    qv::crypto::SaveStoreAsPkcs7(memory, AFileName);
    memory.close();
}

void TqvCerificateWrapper::ShowCertInfo(QWidget *AHandle) const
{
    // The program's one certificate view, which the window installs for the certificate objects.
    Q_UNUSED(AHandle);
    qv::capicom::Certificate(FCertContext).Display();
}

// ---- TqvCerificateStoreWrapper ----

TqvCerificateStoreWrapper::~TqvCerificateStoreWrapper()
{
    // The selected wrapper is freed here, so any pointer that SelectCertDlgWrap returned dies with
    // this object.
    delete FSelectedCert;
    FSelectedCert = nullptr;
    if (!FCertFilterStore.isNull())
        FCertFilterStore.close();
    if (!FCertStore.isNull())
        FCertStore.close();
}

Store TqvCerificateStoreWrapper::CertStore() const
{
    // Once FilterStore has run, Count, GetCertItemWrap and the picker all see the filtered copy
    // instead of the opened store.
    return FCertFilterStore.isNull() ? FCertStore : FCertFilterStore;
}

int TqvCerificateStoreWrapper::Count() const
{
    return int(CertStore().certificates().size());
}

void TqvCerificateStoreWrapper::OpenSystemStore(const QString &AStoreRoot)
{
    // Reopening closes the previous store first. A failed open throws, with the platform's last
    // error in the text.
    if (!FCertStore.isNull()) {
        FCertStore.close();
        FCertStore = Store();
    }
    // The system stores open for reading and writing, as the platform's do.
    FCertStore = Store::open(qv::crypto::StoreLocation::CurrentUser, AStoreRoot, true);
    if (FCertStore.isNull())
        throw qv::Exception(QStringLiteral("Ошибка открытия хранилища сертификатов: ") + qv::LastErrorText());
}

void TqvCerificateStoreWrapper::FilterStore(TqvCerificateStoreFilterType AFilterType)
{
    if (!FCertFilterStore.isNull()) {
        FCertFilterStore.close();
        FCertFilterStore = Store();
    }
    // Rebuilt from the opened store on each call, replacing any earlier filter store.
    FCertFilterStore = Store::memory();
    if (FCertFilterStore.isNull())
        throw qv::Exception(QStringLiteral("Ошибка открытия временного хранилища сертификатов: ") + qv::LastErrorText());
    auto addIfGost2001 = [&](const Certificate &cert) {
        // A certificate is copied only under ftOnlyGost2001, and only when its signature algorithm
        // OID equals kGost2001SignatureOid. A failed copy throws.
        if (AFilterType != ftOnlyGost2001 || !qv::TextEquals(cert.signatureAlgorithmOid(), kGost2001SignatureOid))
            return;
        if (!FCertFilterStore.add(cert))
            throw qv::Exception(QStringLiteral("Ошибка добавления во временное хранилище ") + qv::LastErrorText());
    };
    for (const Certificate &cert : FCertStore.certificates())
        addIfGost2001(cert);
}

TqvCerificateWrapper *TqvCerificateStoreWrapper::GetCertItemWrap(int Index) const
{
    const Store store = CertStore();
    const QList<Certificate> certs = store.certificates();
    if (Index < 0 || Index >= certs.size())
        return nullptr;
    // The caller owns the new wrapper. It keeps the store too, so the private key can be looked up
    // later.
    auto *wrap = new TqvCerificateWrapper;
    wrap->SetCertContext(certs.at(Index), store);
    return wrap;
}

Certificate TqvCerificateStoreWrapper::SelectCertDlg(QWidget *AHandle)
{
    const QList<Certificate> certs = CertStore().certificates();
    // Items are built in the same order as certs, so the row chosen in the dialog indexes certs
    // directly.
    QList<TqvSelectCertItem> items;
    for (const Certificate &cert : certs) {
        TqvCerificateWrapper wrap;
        wrap.SetCertContext(cert);
        TqvSelectCertItem item;
        item.Subject = wrap.Subject();
        item.SubjectName = wrap.GetSubjectPartName(QStringLiteral("CN"), 0);
        // With no CN in the subject, the whole subject is shown instead. The issuer below falls
        // back the same way.
        if (item.SubjectName.isEmpty())
            item.SubjectName = item.Subject;
        item.Issuer = wrap.Issuer();
        item.IssuerName = NamePart(item.Issuer, QStringLiteral("CN"), 0);
        if (item.IssuerName.isEmpty())
            item.IssuerName = item.Issuer;
        item.ValidTo = qv::QDateTimeFromDateTime(wrap.EndDate());
        // Shown with the most significant byte first; SerialNumber gives the bytes in stored
        // order.
        item.SerialNumber = wrap.SerialNumberReverted();
        items << item;
    }
    const int chosen = ExecSelectCertDialog(items, AHandle);
    return chosen < 0 ? Certificate() : certs.at(chosen);
}

TqvCerificateWrapper *TqvCerificateStoreWrapper::SelectCertDlgWrap(QWidget *AHandle)
{
    const Certificate chosen = SelectCertDlg(AHandle);
    if (chosen.isNull())
        return nullptr;
    // One wrapper is reused across calls and owned by this store wrapper; callers must not delete
    // it or keep it past this object.
    if (!FSelectedCert)
        FSelectedCert = new TqvCerificateWrapper;
    FSelectedCert->SetCertContext(chosen, CertStore());
    return FSelectedCert;
}

// ---- signing ----

TqvCerificateWrapper *FindCertInStore(const QString &AStoreName, const QString &ASerial)
{
    // A local store wrapper: it closes the store when the function returns, while the returned
    // wrapper, owned by the caller, still holds the certificate and its store.
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(AStoreName);
    const int count = store.Count();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<TqvCerificateWrapper> wrap(store.GetCertItemWrap(i));
        if (!wrap)
            break;
        // Either byte order matches, so a serial from SelectCertSerialFromStore or one copied from
        // a viewer both find the certificate.
        if (qv::TextEquals(wrap->SerialNumber(), ASerial) || qv::TextEquals(wrap->SerialNumberReverted(), ASerial))
            return wrap.release();
    }
    return nullptr;
}

QString SelectCertSerialFromStore(const QString &AStoreName)
{
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(AStoreName);
    const TqvCerificateWrapper *chosen = store.SelectCertDlgWrap(nullptr);
    // The serial is read while the store wrapper, which owns the chosen wrapper, is still alive.
    return chosen ? chosen->SerialNumber() : QString();
}

TqvCerificateWrapper *SelectCertFromStore(const QString &AStoreName)
{
    TqvCerificateStoreWrapper store;
    store.OpenSystemStore(AStoreName);
    const TqvCerificateWrapper *chosen = store.SelectCertDlgWrap(nullptr);
    if (!chosen)
        return nullptr;
    // Copied into a wrapper the caller owns, because the chosen one is freed with the local store
    // wrapper.
    auto *result = new TqvCerificateWrapper;
    result->SetCertContext(chosen->CertContext(), chosen->SourceStore());
    return result;
}

QString SignRefusalText(const QString &text, int code)
{
    // Negative numbers are the layers' own reasons, which carry no system error number.
    return code > 0 ? text + QStringLiteral(" - ") + QString::number(code) : text;
}

// ACertCannotSign is reset first and set only when signing failed for a reason tied to the
// certificate, so the caller can stop the whole run. Unreadable content or a failed write throws
// instead of returning false.
bool SignFileDetached(const QString &ASerial, const QString &AFileName, QString *AReason, bool *ACertCannotSign)
{
    if (ACertCannotSign)
        *ACertCannotSign = false;
    auto notSigned = [AReason](const QString &why) {
        if (AReason)
            *AReason = why;
        return false;
    };
    // Both lookups return a new wrapper, which unique_ptr then owns. An empty serial shows the
    // picker for "MY".
    std::unique_ptr<TqvCerificateWrapper> cert(ASerial.isEmpty() ? SelectCertFromStore(kPersonalStore)
                                                                  : FindCertInStore(kPersonalStore, ASerial));
    if (!cert)
        return notSigned(ASerial.isEmpty() ? NoCertChosenText : CertNotInStoreText);

    // A file that cannot be read is the class library's file error, not a refused signature.
    {
        // Opened only to raise the library's open error for an unreadable or non-regular file; the
        // signing layer reads the file on its own.
        QFile probe(AFileName);
        QString reason;
        if (!qv::OpenRegularFile(probe, reason))
            throw qv::EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                                      .arg(QFileInfo(AFileName).absoluteFilePath(), reason));
    }

    QByteArray signature;
    const qv::crypto::PrivateKey key = cert->SourceStore().privateKey(cert->CertContext());
    // What no file can change: the key is missing, of another kind, not the certificate's own,
    // or GOST signing is unavailable.
    const bool certCanSign = !key.isNull() && key.isGost2001() && key.matches(cert->CertContext()) &&
                             qv::crypto::GostAvailable();
    // Attempted whenever a key exists, even if certCanSign is false. The resulting failure then
    // supplies the reason text.
    if (!key.isNull())
        signature = qv::crypto::SignDetachedGost94(cert->CertContext(), key,
                                                   qv::crypto::ContentSource::fromFile(AFileName));
    if (signature.isEmpty()) {
        // Taken before the dialog is shown, so they describe the failed signing call. A code of 5
        // gives "reason - 5".
        const qv::LastError error = qv::GetLastErrorSlot();
        const QString reason = qv::LastErrorText();
        const QString text = SignRefusalText(reason, error.code);
        qv::ShowMessageDialog(qv::Variant(text), qv::mtInformation, qv::MsgButtons({qv::mbOK}), qv::mbOK);
        // Without a usable key, every file would fail the same way, so the caller is told to end
        // the run.
        if (!certCanSign) {
            if (ACertCannotSign)
                *ACertCannotSign = true;
            return notSigned(CertCannotSignText + QStringLiteral(": ") + reason);
        }
        return notSigned(text);
    }

    // Through a temporary file and a rename: a failure leaves an existing companion whole.
    const QString companion = AFileName + QStringLiteral(".sig");
    // A failure throws with the platform's error text, and the file counts as not signed.
    if (!qv::crypto::WriteFileAtomic(companion, signature))
        throw qv::EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                    .arg(QFileInfo(companion).absoluteFilePath(), qv::LastErrorText()));
    return true;
}
