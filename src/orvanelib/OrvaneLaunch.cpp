#include "orvanelib/OrvaneLaunch.h"

#include "platform/registry/Registry.h"
#include "platform/base/qvLastError.h"
#include "platform/shell/qvStartProgram.h"
#include "platform/shell/qvTrustedFile.h"
#include "support/qvCommon.h"

#include <cerrno>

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
    reg::RegCloseKey(key);
    if (status != reg::ERROR_SUCCESS || (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ))
        return QString();
    const QString text = reg::RegDataToString(data);
    return text.size() > kMaxInstallPath ? QString() : text;
}

QString OrvaneProgramFile(const QString &installPath)
{
    return qv::IncludeTrailingChar(installPath, QLatin1Char('/')) + QStringLiteral("Orvane");
}

QString TrustedOrvaneProgram(QString *why)
{
    const QString installPath = ReadInstallPath();
    // Without an installation folder the program is found in PATH here, not by exec, so that the
    // file checked is the file started.
    const QString program = installPath.isEmpty() ? qv::shell::FindProgramInPath(OrvaneProgramFile(QString()))
                                                  : OrvaneProgramFile(installPath);
    if (program.isEmpty()) {
        *why = OrvaneProgramFile(QString()) + QStringLiteral(": not found in PATH");
        return QString();
    }
    return qv::shell::IsTrustedFile(program, why) ? program : QString();
}

bool StartOrvane(const QString &path)
{
    QString why;
    const QString program = TrustedOrvaneProgram(&why);
    if (program.isEmpty()) {
        qv::SetLastErrorText(EACCES, why);
        return false;
    }
    return qv::shell::StartProgram(program, QStringList{path});
}
