/*
 * Drains OpenSSL's per-thread error queue and turns what it held into text, optionally storing
 * that text with a caller's message as the thread's last error.
 */
#include "platform/crypto/CryptoError.h"

#include "platform/base/qvLastError.h"

#include <openssl/err.h>

namespace qv::crypto {

QString TakeOpenSslReason()
{
    QString first;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        // Later codes are still popped so the queue ends empty; only the first one gives the
        // reason.
        if (!first.isEmpty())
            continue;
        if (const char *r = ERR_reason_error_string(code))
            first = QString::fromUtf8(r);
        else
            first = QStringLiteral("OpenSSL error %1").arg(code, 8, 16, QLatin1Char('0'));
    }
    return first;
}

QString SetLastErrorWithReason(const QString &text)
{
    const QString reason = TakeOpenSslReason();
    const QString full = reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')');
    SetLastErrorText(-1, full);
    return full;
}

} // namespace qv::crypto
