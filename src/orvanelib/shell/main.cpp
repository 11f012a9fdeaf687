// orvane-shell: the project's stand-in for the file manager's handling of context menus.
#include "orvanelib/shell/OrvaneShell.h"

#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QFile::decodeName(argv[i]));
        // Decoding would hand on a different name, with replacement characters in it.
        if (QFile::encodeName(arguments.last()) != argv[i]) {
            std::fprintf(stderr, "orvane-shell: %s: the name is not valid UTF-8\n", argv[i]);
            return 1;
        }
    }
    return RunOrvaneShell(arguments);
}
