// The desktop program: checks detached signatures of files, folders and ZIP archives.
#include "orvane/OrvaneProgram.h"
#include "orvane/Orvane_COM.h"

#include <QApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    // The COM server's registration switches end the run before any window (or display) is needed.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    if (const std::optional<int> rc = RunComServerSwitches(arguments))
        return *rc;
    QApplication app(argc, argv);
    return RunOrvane(app);
}
