#pragma once
// The process's one crypto context: OpenSSL initialised and the GOST engine loaded and made the
// default for every method. Every entry of the layer makes sure of it, so explicit start-up is
// only needed where the order of module start-up matters.
#include <QString>

namespace qv::crypto {

// Initialises OpenSSL and loads the GOST engine once per process; later calls do nothing.
void InitCryptoContext();
// Releases the engine. Objects of the layer must be gone by then.
void DoneCryptoContext();
// True when the GOST engine is loaded: GOST keys, digests and signatures are available.
bool GostAvailable();
// Why the engine is missing (empty when it is loaded).
QString GostUnavailableReason();

} // namespace qv::crypto
