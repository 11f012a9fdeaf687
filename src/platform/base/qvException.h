#pragma once
// The class library's exception family: every failure of our own code and of the platform
// layers is one of these, carrying a UTF-16 message that the error handler shows as it is.
#include <QString>
#include <exception>
#include <string>

namespace qv {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

#define QV_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base {            \
    public:                               \
        using Base::Base;                 \
    };

QV_DECLARE_EXCEPTION(EListError, Exception)      // owning and string lists: index out of bounds
QV_DECLARE_EXCEPTION(EConvertError, Exception)   // text to number conversions
QV_DECLARE_EXCEPTION(EVariantError, Exception)   // variant conversions
QV_DECLARE_EXCEPTION(EFOpenError, Exception)     // "Cannot open file "%s". %s"
QV_DECLARE_EXCEPTION(EReadError, Exception)      // "Stream read error"
QV_DECLARE_EXCEPTION(EFCreateError, Exception)   // "Cannot create file "%s". %s"
QV_DECLARE_EXCEPTION(EOleException, Exception)   // failures of the CAPICOM-shaped layer
QV_DECLARE_EXCEPTION(EZipException, Exception)   // failures of the zip reader
QV_DECLARE_EXCEPTION(EInOutError, Exception)     // a failed write or flush of an open text file
QV_DECLARE_EXCEPTION(EOSError, Exception)        // "System Error.  Code: %d.\n%s"

} // namespace qv
