#pragma once
// Certificate and certificate-store wrappers over the crypto layer's stores, the conversions they
// use, and detached signing of one file with a certificate of the personal store "MY".
#include "platform/base/qvDateTime.h"
#include "platform/base/qvException.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Certificate.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QWidget;

// Text of two upper-case hexadecimal characters per byte, in blob order.
QString BlobToHex(const QByteArray &blob);
QString BlobToHex(const unsigned char *data, qsizetype count);
// The two-character groups of an even-length hexadecimal text in reverse order.
QString ReverseHexBytes(const QString &hex);
QString BlobToHexReverted(const QByteArray &blob);
// A DER-encoded X.500 name as text ("CN=..., O=..."); empty when the bytes are not a name.
QString NameBlobToStr(const QByteArray &nameBlob);
// A FILETIME (100-nanosecond ticks since 1601-01-01 UTC) as a local date-time value; 0 for a
// zero FILETIME; one that no date-time can hold gives the largest date-time.
qv::TDateTime FileTimeToLocalDateTime(quint64 fileTime);
// The value of the AIndex-th part named AstringPart (any case) of an X.500 name text; empty when none.
QString NamePart(const QString &name, const QString &AstringPart, int AIndex);

enum TqvCerificateStoreFilterType { ftOnlyGost2001 };

// One certificate. The handle is shared, so the wrapper neither copies nor frees the certificate.
class TqvCerificateWrapper {
public:
    const qv::crypto::Certificate &CertContext() const { return FCertContext; }
    // The store the certificate came from is kept with it, as its private key lives there.
    void SetCertContext(const qv::crypto::Certificate &cert,
                        const qv::crypto::CertStore &store = qv::crypto::CertStore());
    const qv::crypto::CertStore &SourceStore() const { return FSourceStore; }

    quint32 Version() const;
    // Stored order (least significant byte first) and the order viewers show.
    QString SerialNumber() const;
    QString SerialNumberReverted() const;
    QString SignatureAlgorithmObjId() const;
    QString Issuer() const;
    QString Subject() const;
    qv::TDateTime StartDate() const;
    qv::TDateTime EndDate() const;

    // The value of the AIndex-th subject part named AstringPart (any case); empty when none.
    QString GetSubjectPartName(const QString &AstringPart, int AIndex) const;
    QString GetExtension(int AIndex) const;
    // Below ExtensionCount: the extension's registered name or its identifier; otherwise empty.
    QString GetExtensionObjId(int AIndex) const;
    QString GetExtensionValue(int AIndex) const;
    quint32 ExtensionCount() const;
    // The certificate as a PKCS #7 certificates-only file; failures are not reported.
    void SaveCertToFile(const QString &AFileName) const;
    void ShowCertInfo(QWidget *AHandle) const;

private:
    qv::crypto::Certificate FCertContext;
    qv::crypto::CertStore FSourceStore;
};

// A system store of the current user, optionally with a filtered copy in memory.
class TqvCerificateStoreWrapper {
public:
    TqvCerificateStoreWrapper() = default;
    ~TqvCerificateStoreWrapper();
    TqvCerificateStoreWrapper(const TqvCerificateStoreWrapper &) = delete;
    TqvCerificateStoreWrapper &operator=(const TqvCerificateStoreWrapper &) = delete;

    // The filtered copy once there is one, else the system store.
    qv::crypto::CertStore CertStore() const;
    void SetCertStore(const qv::crypto::CertStore &store) { FCertStore = store; }
    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }
    int Count() const;
    TqvCerificateWrapper *SelectedCert() const { return FSelectedCert; }

    // Raises "Ошибка открытия хранилища сертификатов: " and the last error on failure.
    void OpenSystemStore(const QString &AStoreRoot);
    void FilterStore(TqvCerificateStoreFilterType AFilterType);
    // A new wrapper owned by the caller, or nullptr past the last certificate.
    TqvCerificateWrapper *GetCertItemWrap(int Index) const;
    // The chosen certificate, or a null one when the user cancels.
    qv::crypto::Certificate SelectCertDlg(QWidget *AHandle);
    // SelectedCert holding the choice, or nullptr when the user cancels.
    TqvCerificateWrapper *SelectCertDlgWrap(QWidget *AHandle);

private:
    qv::crypto::CertStore FCertStore;
    qv::crypto::CertStore FCertFilterStore;
    bool FActive = false;
    TqvCerificateWrapper *FSelectedCert = nullptr;
};

// The first certificate of the store whose serial matches in either byte order and any letter
// case; nullptr when none. Owned by the caller.
TqvCerificateWrapper *FindCertInStore(const QString &AStoreName, const QString &ASerial);
// The chosen certificate's SerialNumber, empty when the user cancels.
QString SelectCertSerialFromStore(const QString &AStoreName);
// The chosen certificate owned by the caller, nullptr when the user cancels.
TqvCerificateWrapper *SelectCertFromStore(const QString &AStoreName);

// Signs AFileName with the certificate of "MY" whose serial is ASerial (empty: the user chooses)
// into AFileName + ".sig". True when the companion was written; otherwise AReason says why.
// A refused signature is also shown in the message dialog. ACertCannotSign is set when the
// certificate itself cannot sign (no usable private key, a key of another kind), so no other
// file will fare better with it. A file that cannot be read or a companion that cannot be
// written raises the class library's file error.
bool SignFileDetached(const QString &ASerial, const QString &AFileName, QString *AReason = nullptr,
                      bool *ACertCannotSign = nullptr);

// The refusal as the dialog shows it: the text, then " - " and the number only when the
// failure carries a system error number.
QString SignRefusalText(const QString &text, int code);

// Why a file was not signed, as its row shows it.
extern const QString NoCertChosenText;
extern const QString CertNotInStoreText;
extern const QString CertCannotSignText; // followed by ": " and the reason
