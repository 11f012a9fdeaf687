#pragma once
// OpenSSL's reasons as text, and the thread's last error set from them.
#include <QString>

namespace qv::crypto {

// Takes every queued OpenSSL error off the thread's queue and gives the reason of the first one
// ("" when the queue was empty).
QString TakeOpenSslReason();
// Sets the thread's last error to `text`, followed by OpenSSL's reason in parentheses when one is
// queued (the queue is emptied). Returns the text stored.
QString SetLastErrorWithReason(const QString &text);

} // namespace qv::crypto
