// The only unit that touches the ENGINE API (deprecated in OpenSSL 3, compiled with an older API level):
// Debian's GOST provider only hashes, so signatures need the engine.
#include "platform/crypto/CryptoContext.h"
#include "platform/crypto/CertStore.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <mutex>

namespace qv::crypto {

namespace {

// Shared by all entry points under one mutex. `initialised` records that a load was tried, so a
// failed load is not retried until DoneCryptoContext resets it.
struct EngineState {
    std::mutex lock;
    bool initialised = false;
    ENGINE *engine = nullptr;
    QString reason;
};

EngineState &state()
{
    static EngineState s;
    return s;
}

// Empties the error queue, keeping the last reason text it finds.
QString popReason()
{
    QString text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        if (const char *r = ERR_reason_error_string(code))
            text = QString::fromUtf8(r);
    }
    return text;
}

} // namespace

void InitCryptoContext()
{
    EngineState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.initialised)
        return;
    s.initialised = true;
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG, nullptr);
    ENGINE *e = ENGINE_by_id("gost");
    if (!e) {
        s.reason = popReason();
        // A missing engine always gets a reason, even when the lookup queued no error.
        if (s.reason.isEmpty())
            s.reason = QStringLiteral("engine \"gost\" not found");
        return;
    }
    if (!ENGINE_init(e)) {
        s.reason = popReason();
        ENGINE_free(e);
        return;
    }
    // Once the engine is the default for every method, plain EVP calls reach GOST algorithms. On
    // failure, both references taken above are released.
    if (!ENGINE_set_default(e, ENGINE_METHOD_ALL)) {
        s.reason = popReason();
        ENGINE_finish(e);
        ENGINE_free(e);
        return;
    }
    s.engine = e;
    // Errors queued during a successful load are cleared so they cannot show up as the reason for
    // a later, unrelated failure.
    ERR_clear_error();
}

void DoneCryptoContext()
{
    // Cached stores are dropped before the engine goes away.
    ForgetCachedStores();
    EngineState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.engine) {
        ENGINE_finish(s.engine);
        ENGINE_free(s.engine);
        s.engine = nullptr;
    }
    // Resetting the flag lets a later InitCryptoContext load the engine again.
    s.initialised = false;
    s.reason.clear();
}

bool GostAvailable()
{
    InitCryptoContext();
    std::lock_guard<std::mutex> guard(state().lock);
    return state().engine != nullptr;
}

QString GostUnavailableReason()
{
    InitCryptoContext();
    std::lock_guard<std::mutex> guard(state().lock);
    return state().reason;
}

} // namespace qv::crypto
