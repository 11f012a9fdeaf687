/*
 * Builds a certificates-only PKCS #7 message in DER and writes one for a certificate store.
 * SaveStoreAsPkcs7 goes through CertificatesToPkcs7, so when building fails the last error is set
 * and no file is written.
 */
#include "platform/crypto/StoreExtras.h"

#include "platform/crypto/CryptoError.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace qv::crypto {

QByteArray CertificatesToPkcs7(const QList<Certificate> &certs)
{
    std::unique_ptr<PKCS7, void (*)(PKCS7 *)> p7(PKCS7_new(), PKCS7_free);
    // The inner content is data with nothing in it, and no signer is ever added, so the message
    // carries only certificates.
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data)) {
        SetLastErrorWithReason(QStringLiteral("Не удалось создать сообщение PKCS #7"));
        return QByteArray();
    }
    for (const Certificate &cert : certs) {
        // Null certificates are skipped rather than treated as a failure; every early return frees
        // the message through the unique_ptr.
        if (!cert.isNull() && !PKCS7_add_certificate(p7.get(), cert.x509())) {
            SetLastErrorWithReason(QStringLiteral("Не удалось добавить сертификат в сообщение PKCS #7"));
            return QByteArray();
        }
    }
    unsigned char *der = nullptr;
    const int length = i2d_PKCS7(p7.get(), &der);
    if (length <= 0) {
        SetLastErrorWithReason(QStringLiteral("Не удалось записать сообщение PKCS #7"));
        return QByteArray();
    }
    QByteArray result(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return result;
}

bool SaveStoreAsPkcs7(const CertStore &store, const QString &path)
{
    const QByteArray message = CertificatesToPkcs7(store.certificates());
    return !message.isEmpty() && WriteFileAtomic(path, message);
}

} // namespace qv::crypto
