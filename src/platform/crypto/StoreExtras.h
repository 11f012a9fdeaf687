#pragma once
// Saving a store's certificates as a PKCS #7 certificates-only message (what the platform's
// store saving writes for its PKCS #7 form).
#include "platform/crypto/CertStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::crypto {

// A DER signed-data message with no content and no signers, holding the certificates in order;
// empty with the last error set on failure.
QByteArray CertificatesToPkcs7(const QList<Certificate> &certs);
// Writes the store's certificates to `path` in that form (temporary file and rename); false with
// the last error set on failure.
bool SaveStoreAsPkcs7(const CertStore &store, const QString &path);

} // namespace qv::crypto
