// orvane-install-check: the install's own checks, run from the build tree. The destination's
// folders are held to the rule the context-menu entry applies before it loads a library, so an
// install never writes into, and never runs anything from, a folder another user could fill.
#include "platform/base/qvToolOptions.h"
#include "platform/registry/TRegistry.h"
#include "platform/shell/qvTrustedFile.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace reg = qv::reg;

namespace {

const char kUsage[] =
    "Usage: orvane-install-check COMMAND ARGS\n"
    "\n"
    "  folders PATH...          the nearest existing folder of each PATH passes the ownership rule\n"
    "  lock FOLDER              locks FOLDER for as long as the calling process runs\n"
    "  modes FOLDER             brings the machine data below FOLDER to 0755 folders, 0644 files\n"
    "  registration SHELL LIB   prints the values SHELL unregsvr LIB removes, deepest keys first\n";

constexpr auto kLockWait = std::chrono::minutes(10);

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

void say(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().append('\n').constData(), to);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

int checkFolders(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!path.startsWith(QLatin1Char('/'))) {
            say(stderr, path + QStringLiteral(": not an absolute path"));
            return 1;
        }
        QString existing = QDir::cleanPath(path);
        struct stat st {};
        while (::lstat(native(existing).constData(), &st) != 0 && errno == ENOENT && existing != QLatin1String("/"))
            existing = QDir::cleanPath(existing + QStringLiteral("/.."));
        QString why;
        if (!qv::shell::IsTrustedFolder(existing, &why)) {
            say(stderr, why);
            return 1;
        }
    }
    return 0;
}

// The calling process (the install) keeps the lock: a child holds the locked descriptor until
// that process has ended, whatever way it ends.
int lockFolder(const QString &path)
{
    // The real folder, as the uninstall's `cd -P` finds it; the way to it passed the rule.
    char real[PATH_MAX];
    if (!::realpath(native(path).constData(), real)) {
        say(stderr, path + QStringLiteral(": ") + errnoText(errno));
        return 1;
    }
    const QString folder = QFile::decodeName(real);
    const int fd = ::open(real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        say(stderr, folder + QStringLiteral(": ") + (errno == ELOOP ? QStringLiteral("a symbolic link, not a folder") : errnoText(errno)));
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    bool told = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            say(stderr, folder + QStringLiteral(": ") + errnoText(errno));
            return 1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            say(stderr, folder + QStringLiteral(": still locked by another install or uninstall; try again later"));
            return 1;
        }
        if (!told) {
            say(stdout, QStringLiteral("-- Waiting for another install or uninstall to finish (it holds ") + folder + QLatin1Char(')'));
            std::fflush(stdout);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int owner = int(::syscall(SYS_pidfd_open, ::getppid(), 0));
    if (owner < 0) {
        say(stderr, QStringLiteral("pidfd_open: ") + errnoText(errno));
        return 1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        say(stderr, QStringLiteral("fork: ") + errnoText(errno));
        return 1;
    }
    if (pid == 0) {
        // Nothing of the caller's output may stay open: it waits for its pipes to close.
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int f = 0; f < 3; ++f)
            ::dup2(null, f);
        struct pollfd p {owner, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    return 0;
}

// Mends the modes, then holds every entry to the rule: data another user owns stays refused.
int fixModes(const QString &folder)
{
    static int failures;
    static QStringList walked;
    failures = 0;
    walked.clear();
    const auto fix = [](const char *path, const struct stat *st, int type, struct FTW *) -> int {
        mode_t wanted;
        if (type == FTW_D)
            wanted = 0755;
        else if (type == FTW_F && S_ISREG(st->st_mode))
            // A hive's lock file: written by the hive's writers only, read by no one.
            wanted = std::strstr(std::strrchr(path, '/'), ".lock") ? 0200 : 0644;
        else
            return 0; // links and anything else are not the data's
        walked.append(QFile::decodeName(path));
        const mode_t mode = st->st_mode & 07777;
        if (mode == wanted)
            return 0;
        if (::chmod(path, wanted) != 0) {
            say(stderr, QFile::decodeName(path) + QStringLiteral(": ") + errnoText(errno));
            ++failures;
            return 0;
        }
        std::printf("-- Mode of %s: %04o, now %04o\n", path, unsigned(mode), unsigned(wanted));
        return 0;
    };
    const QByteArray top = native(folder);
    struct stat st {};
    if (::lstat(top.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    fix(top.constData(), &st, FTW_D, nullptr);
    for (const char *sub : {"/registry", "/certstore", "/installs"}) {
        const QByteArray path = top + sub;
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            ::nftw(path.constData(), fix, 16, FTW_PHYS);
    }
    if (failures)
        return 1;
    for (const QString &path : walked) {
        QString why;
        struct stat ws {};
        const bool dir = ::lstat(native(path).constData(), &ws) == 0 && S_ISDIR(ws.st_mode);
        if (!(dir ? qv::shell::IsTrustedFolder(path, &why) : qv::shell::IsTrustedFile(path, &why))) {
            say(stderr, why);
            return 1;
        }
    }
    return 0;
}

// Text in single quotes for sh.
QString shQuoted(QString text)
{
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Every key below `key` with the names of its values.
void listKeys(reg::TRegistry &r, const QString &key, QMap<QString, QStringList> *out)
{
    r.CloseKey();
    if (!r.OpenKeyReadOnly(key))
        return;
    if (!key.isEmpty())
        out->insert(key, r.GetValueNames());
    for (const QString &sub : r.GetKeyNames())
        listKeys(r, key.isEmpty() ? sub : key + QLatin1Char('\\') + sub, out);
}

using Snapshot = QMap<QString, QMap<QString, QStringList>>; // root name -> key -> value names

Snapshot snapshot()
{
    Snapshot all;
    for (const auto &[root, name] : {std::pair{reg::HKEY_CLASSES_ROOT, "HKCR"}, std::pair{reg::HKEY_LOCAL_MACHINE, "HKLM"}}) {
        reg::TRegistry r(reg::KEY_READ);
        r.SetRootKey(root);
        listKeys(r, QString(), &all[QLatin1String(name)]);
    }
    return all;
}

bool runShell(const QString &shell, const QString &command, const QString &library, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(shell, {command, library});
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    say(stderr, shell + QLatin1Char(' ') + command + QLatin1Char(' ') + library + QStringLiteral(" failed"));
    return false;
}

// What the library's unregistration removes, learnt by registering and unregistering it in an
// empty registry of its own: the uninstall removes exactly these keys, value by value (a key goes
// once it is empty), deepest first, without loading the library again.
int registrationValues(const QString &shell, const QString &library)
{
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        say(stderr, QStringLiteral("no temporary folder: ") + scratch.errorString());
        return 1;
    }
    const QString machine = scratch.path() + QStringLiteral("/machine");
    const QString user = scratch.path() + QStringLiteral("/user");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_MACHINE_DIR"), machine);
    env.insert(QStringLiteral("ORVANE_USER_DIR"), user);
    qputenv("ORVANE_MACHINE_DIR", native(machine));
    qputenv("ORVANE_USER_DIR", native(user));
    if (!runShell(shell, QStringLiteral("regsvr"), library, env))
        return 1;
    const Snapshot registered = snapshot();
    if (!runShell(shell, QStringLiteral("unregsvr"), library, env))
        return 1;
    const Snapshot unregistered = snapshot();
    QList<QStringList> lines; // root, key, value name
    for (auto root = registered.begin(); root != registered.end(); ++root) {
        for (auto key = root.value().begin(); key != root.value().end(); ++key) {
            if (unregistered.value(root.key()).contains(key.key()))
                continue;
            for (const QString &value : key.value().isEmpty() ? QStringList{QString()} : key.value())
                lines.append({root.key(), key.key(), value});
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const QStringList &a, const QStringList &b) { return a[1].count(QLatin1Char('\\')) > b[1].count(QLatin1Char('\\')); });
    for (const QStringList &v : lines)
        say(stdout, v[0] + QLatin1Char(' ') + shQuoted(v[1]) + QLatin1Char(' ') + shQuoted(v[2]));
    return 0;
}

int run(const QStringList &args)
{
    const QString command = args.value(0);
    if (command == QLatin1String("folders") && args.size() >= 2)
        return checkFolders(args.mid(1));
    if (command == QLatin1String("lock") && args.size() == 2)
        return lockFolder(args[1]);
    if (command == QLatin1String("modes") && args.size() == 2)
        return fixModes(args[1]);
    if (command == QLatin1String("registration") && args.size() == 3)
        return registrationValues(args[1], args[2]);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = qv::ToolArguments(argc, argv);
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(args, {kUsage, {}}))
        return *rc;
    try {
        return run(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvane-install-check: %s\n", e.what());
        return 2;
    }
}
