// Stands in for the desktop program in the context-menu tests: writes its whole argument list
// (argv[0] included), each argument followed by a NUL byte, into a new file
// "$ORVANE_RECORD_DIR/run.<pid>", made whole by a rename.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *dir = std::getenv("ORVANE_RECORD_DIR");
    if (!dir)
        return 2;
    const std::string pid = std::to_string(::getpid());
    const std::string tmp = std::string(dir) + "/.run." + pid;
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return 3;
    for (int i = 0; i < argc; ++i) {
        std::fputs(argv[i], f);
        std::fputc('\0', f);
    }
    if (std::fclose(f) != 0)
        return 4;
    return std::rename(tmp.c_str(), (std::string(dir) + "/run." + pid).c_str()) == 0 ? 0 : 5;
}
