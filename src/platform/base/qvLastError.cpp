#include "platform/base/qvLastError.h"

#include <cerrno>
#include <cstring>

namespace qv {

namespace {
thread_local LastError tlsLastError;
}

void SetLastErrorFromErrno(int code)
{
    if (code < 0)
        code = errno;
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char *text = strerror_r(code, buf, sizeof buf);
    tlsLastError.code = code;
    tlsLastError.text = code == 0 ? QString() : QString::fromLocal8Bit(text);
}

void SetLastErrorText(int code, const QString &text)
{
    tlsLastError.code = code;
    tlsLastError.text = text;
}

void ClearLastError()
{
    tlsLastError = LastError{};
}

LastError GetLastErrorSlot()
{
    return tlsLastError;
}

} // namespace qv
