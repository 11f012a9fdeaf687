// orvane-shell: the project's stand-in for the file manager's handling of context menus.
#include "orvanelib/shell/OrvaneShell.h"

#include <QFile>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    return RunOrvaneShell(arguments);
}
