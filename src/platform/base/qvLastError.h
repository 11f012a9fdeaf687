#pragma once
// The calling thread's last error, as the platform layers leave it: an error number and a text.
// System calls store errno with its strerror text; the crypto layer stores OpenSSL's reason.
#include <QString>

namespace qv {

struct LastError {
    int code = 0;
    QString text;
};

// Sets the slot from errno (its current value when code is omitted).
void SetLastErrorFromErrno(int code = -1);
// Sets the slot to a code and a text of the layer's own.
void SetLastErrorText(int code, const QString &text);
void ClearLastError();
LastError GetLastErrorSlot();

} // namespace qv
