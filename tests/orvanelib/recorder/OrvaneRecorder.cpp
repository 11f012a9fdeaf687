// Stands in for the desktop program in the context-menu tests: writes its whole argument list
// (argv[0] included), each argument followed by a NUL byte, into a new file
// "$ORVANE_RECORD_DIR/run.<pid>", made whole by a rename. Before that it writes the descriptors
// it was started with into "$ORVANE_RECORD_DIR/fds.<pid>", one "<number> <what>" line each,
// where <what> is "/dev/null" for the null device and the descriptor's link text otherwise, and
// the signals it was started with blocked and ignored into "$ORVANE_RECORD_DIR/signals.<pid>", as
// the lines "blocked:" and "ignored:", each followed by the signal numbers (" <n>" each).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Read before this program opens anything of its own.
std::string describeDescriptors()
{
    struct stat null {};
    const bool haveNull = ::stat("/dev/null", &null) == 0;
    std::vector<int> fds;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
                fds.push_back(std::atoi(e->d_name));
        }
        ::closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (int fd : fds) {
        struct stat st {};
        std::string what;
        if (::fstat(fd, &st) == 0 && haveNull && st.st_dev == null.st_dev && st.st_ino == null.st_ino) {
            what = "/dev/null";
        } else {
            char link[4096];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
            what = n > 0 ? std::string(link, size_t(n)) : std::string("?");
        }
        text += std::to_string(fd) + ' ' + what + '\n';
    }
    return text;
}

std::string describeSignals()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string blockedText = "blocked:", ignoredText = "ignored:";
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&blocked, sig) == 1)
            blockedText += ' ' + std::to_string(sig);
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
            ignoredText += ' ' + std::to_string(sig);
    }
    return blockedText + '\n' + ignoredText + '\n';
}

// Writes `data` to "<dir>/<name>.<pid>" through a temporary file and a rename.
int record(const std::string &dir, const std::string &name, const std::string &data)
{
    const std::string pid = std::to_string(::getpid());
    const std::string tmp = dir + "/." + name + '.' + pid;
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return 3;
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !written)
        return 4;
    return std::rename(tmp.c_str(), (dir + '/' + name + '.' + pid).c_str()) == 0 ? 0 : 5;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string descriptors = describeDescriptors();
    const std::string signals = describeSignals();
    const char *dir = std::getenv("ORVANE_RECORD_DIR");
    if (!dir)
        return 2;
    std::string args;
    for (int i = 0; i < argc; ++i) {
        args += argv[i];
        args += '\0';
    }
    if (const int rc = record(dir, "fds", descriptors))
        return rc;
    if (const int rc = record(dir, "signals", signals))
        return rc;
    return record(dir, "run", args);
}
