/*
 * Reads the installation folder from the registry, joins the program name "Orvane" to it, and
 * hands the result to the shell layer, which checks the file and starts it with the selected path
 * as the only argument.
 */
#include "orvanelib/OrvaneLaunch.h"

#include "platform/registry/Registry.h"
#include "platform/shell/qvStartProgram.h"
#include "support/qvCommon.h"

namespace {

constexpr qsizetype kMaxInstallPath = 255;

} // namespace

QString ReadInstallPath()
{
    namespace reg = qv::reg;
    reg::HKEY key = nullptr;
    if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tolvex"), 0, reg::KEY_READ, &key)
        != reg::ERROR_SUCCESS)
        return QString();
    reg::DWORD type = 0;
    QByteArray data;
    const reg::LONG status = reg::RegQueryValue(key, QStringLiteral("InstallPath"), &type, &data);
    // The key is closed before the status is checked, so it is released whether or not the read
    // succeeded.
    reg::RegCloseKey(key);
    if (status != reg::ERROR_SUCCESS || (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ))
        return QString();
    const QString text = reg::RegDataToString(data);
    // A value longer than kMaxInstallPath (255 characters) is treated the same as an absent one:
    // the result is empty.
    return text.size() > kMaxInstallPath ? QString() : text;
}

QString OrvaneProgramFile(const QString &installPath)
{
    return qv::IncludeTrailingChar(installPath, QLatin1Char('/')) + QStringLiteral("Orvane");
}

QString TrustedOrvaneProgram(QString *why)
{
    return qv::shell::TrustedProgramFile(OrvaneProgramFile(ReadInstallPath()), why);
}

bool StartOrvane(const QString &path)
{
    return qv::shell::StartTrustedProgram(OrvaneProgramFile(ReadInstallPath()), QStringList{path});
}
