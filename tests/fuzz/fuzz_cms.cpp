// Detached CMS verification of arbitrary signature bytes (DER, PEM or Base64) against a fixed
// content, and the certificate texts a row shows. The stores point nowhere, so only the message's
// own certificates take part.
#include "fuzz_content.h"

#include "platform/crypto/Cms.h"
#include "platform/crypto/CryptoContext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace qv::crypto;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("ORVANE_MACHINE_DIR", "/nonexistent/orvane-fuzz/machine", 1);
    setenv("ORVANE_USER_DIR", "/nonexistent/orvane-fuzz/user", 1);
    InitCryptoContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray signature(reinterpret_cast<const char *>(data), qsizetype(size));
    DetachedVerifier verifier;
    verifier.setContent(ContentSource::fromBytes(QByteArray(orvane_fuzz::SignedContent)));
    for (const int flags : {VerifySignatureAndCertificate, VerifySignatureOnly}) {
        const VerifyResult result = verifier.verify(signature, flags);
        if (!result.ok && result.error.isEmpty()) {
            std::fprintf(stderr, "a failure without its text\n");
            std::abort();
        }
    }
    const SignedMessage &message = verifier.message();
    if (message.isNull())
        return 0;
    message.usesGost();
    for (const Certificate &cert : message.certificatesSignerFirst()) {
        cert.subjectName();
        cert.issuerName();
        cert.serialNumber();
        cert.thumbprint();
        cert.validFrom();
        cert.validTo();
    }
    return 0;
}
