// Stands in for the desktop program: writes its arguments, each ended by a NUL byte, into the
// file named by ORVANE_RECORD_FILE (through a temporary file renamed into place, so a reader
// never sees half of it).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const char *target = std::getenv("ORVANE_RECORD_FILE");
    if (!target)
        return 2;
    const std::string tmp = std::string(target) + ".part";
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return 2;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, f);
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), target) != 0)
        return 2;
    return 0;
}
