// The desktop program: checks detached signatures of files, folders and ZIP archives.
#include "orvane/OrvaneProgram.h"

int main(int argc, char *argv[])
{
    return OrvaneMain(argc, argv);
}
