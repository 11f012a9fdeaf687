// The desktop program: checks detached signatures of files, folders and ZIP archives.
#include "orvane/OrvaneProgram.h"
#include "orvane/Orvane_COM.h"
#include "platform/base/qvToolOptions.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const char kUsage[] =
    "usage: Orvane [PATH]\n"
    "Checks the detached signatures (\".sig\" companions) of PATH, a folder, a ZIP archive or a file,\n"
    "in the program's window; without PATH the window opens empty.\n"
    "  -regserver, -unregserver, -regserverperuser, -unregserverperuser\n"
    "                 register or unregister the program's COM class and end\n"
    "  --help         this text\n";

} // namespace

int main(int argc, char *argv[])
{
    // The COM server's registration switches end the run before any window (or display) is needed.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    const QString first = FirstParam(arguments);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (const std::optional<int> rc = RunComServerSwitches(arguments))
        return *rc;
    QApplication app(argc, argv);
    // Only the first parameter is read, as a path; one that looks like an option, names nothing
    // and is not the COM server's is a mistyped switch rather than a path (the application
    // object has taken its own options out by now).
    const QString param = FirstParam(app.arguments());
    if (param.startsWith(QLatin1Char('-')) && !StartedByCom() && !QFileInfo::exists(param)) {
        std::fprintf(stderr, "unknown option %s\n", QFile::encodeName(param).constData());
        std::fputs(kUsage, stderr);
        return 2;
    }
    return RunOrvane(app);
}
