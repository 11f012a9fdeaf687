// The desktop program: checks detached signatures of files, folders and ZIP archives.
#include "orvane/OrvaneProgram.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return RunOrvane(app);
}
