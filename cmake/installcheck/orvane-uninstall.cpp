// orvane-uninstall: undoes the install it lies beside, from the record the install left there.
// While the context-menu entry names this install, it hands the entry to another install of the
// machine that is whole and passes the entry's rule, or removes the values the registration wrote
// (no library is loaded for that); "InstallPath" goes while it names this install. Only when the
// registry is done does it remove the installed files (the shared GNOME Files extension only when
// no install is registered any more), then the record and itself, and the folders the install
// made, once empty, every one through its checked folder. When it cannot finish it says what is
// left, exits 1 and can be run again. Run from a staged tree it undoes the staged install in the
// staged registry. It holds the machine data's lock, as the install does, for its whole run.
#include "qvInstallRegistry.h"
#include "qvInstallWork.h"

#include "platform/shell/qvTrustedFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace inst = qv::install;

namespace {

const char kUsage[] =
    "Usage: orvane-uninstall\n"
    "\n"
    "Removes the install it lies in: its registration (or hands the context-menu entry to another\n"
    "install of the machine), then its files. Uses the registry of $ORVANE_MACHINE_DIR (default\n"
    "/var/lib/orvane), as the install did.\n";

const QString kTolvex = QStringLiteral("SOFTWARE\\Tolvex");
const QString kInstallPath = QStringLiteral("InstallPath");

void say(FILE *to, const QString &text)
{
    std::fputs(QFile::encodeName(QStringLiteral("orvane-uninstall: ") + text).append('\n').constData(), to);
    std::fflush(to);
}

// Why the install noted in `dir` (a final path) cannot take the entry; empty when it can: its
// program folder and library pass the entry's rule and every file its record names is there.
QString unfit(const QString &root, const QString &dir, const QString &library)
{
    QString why;
    if (!qv::shell::IsTrustedFolder(root + dir, &why) || !qv::shell::IsTrustedFile(root + dir + QLatin1Char('/') + library, &why))
        return why;
    try {
        const inst::Folder folder = inst::OpenFolder(root + dir);
        const inst::Record other = inst::DecodeRecord(inst::ReadEntry(folder, inst::kRecordName, 16 * 1024 * 1024));
        if (other.programDir != dir || other.library != library)
            return folder.child(inst::kRecordName) + QStringLiteral(": the record of another install");
        for (const QString &file : other.files) {
            struct stat st {};
            if (::lstat(QFile::encodeName(root + file).constData(), &st) != 0)
                return root + file + QStringLiteral(": missing");
        }
    } catch (const inst::Failure &f) {
        return f.text();
    }
    return QString();
}

// The other install that takes the entry, if any; notes of installs that are gone or refused are
// dropped, one line each.
std::optional<QString> nextInstall(const inst::Folder &installs, const QString &root, const inst::Record &record)
{
    for (const QString &name : inst::RegularFileNames(installs)) {
        if (name == record.note || name.startsWith(QLatin1Char('.')))
            continue;
        QString dir;
        try {
            dir = QFile::decodeName(inst::ReadEntry(installs, name, 4096));
        } catch (const inst::Failure &f) {
            say(stdout, QStringLiteral("the note %1 is unreadable (%2); it is dropped").arg(installs.child(name), f.text()));
            inst::RemoveEntry(installs, name);
            continue;
        }
        if (dir == record.programDir)
            continue;
        const QString why = unfit(root, dir, record.library);
        if (why.isEmpty())
            return dir;
        say(stdout, QStringLiteral("the install in %1 is gone or refused (%2); its note is dropped").arg(dir, why));
        inst::RemoveEntry(installs, name);
    }
    return std::nullopt;
}

// Removes every final path of `paths` that is there, through its checked folder; false when one
// could not be removed.
bool removeFiles(const QString &root, const QStringList &paths)
{
    std::map<QString, inst::Folder> folders;
    bool all = true;
    for (const QString &path : paths) {
        try {
            const QString where = root + inst::FolderOf(path);
            auto it = folders.find(where);
            if (it == folders.end())
                it = folders.emplace(where, inst::OpenFolderIfThere(where)).first;
            if (it->second.isOpen())
                inst::RemoveEntry(it->second, inst::FileName(path));
        } catch (const inst::Failure &f) {
            say(stderr, f.text());
            all = false;
        }
    }
    return all;
}

int uninstall()
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        throw inst::Failure{QStringLiteral("cannot find its own folder")};
    const QString here = inst::FolderOf(QFile::decodeName(QByteArray(exe, n)));
    const inst::Folder program = inst::OpenFolder(here);
    const inst::Record record = inst::DecodeRecord(inst::ReadEntry(program, inst::kRecordName, 16 * 1024 * 1024));
    const QString dir = record.programDir;
    QString root;
    if (here != dir) {
        if (!here.endsWith(dir))
            throw inst::Failure{QStringLiteral("%1 is neither %2 nor a staged copy of it").arg(here, dir)};
        root = here.chopped(dir.size());
    }
    const QString leftIn = root + dir;
    const auto left = [&](const QString &what) {
        return inst::Failure{QStringLiteral("%1. What is left of the install stays in %2; run this again once that is mended.").arg(what, leftIn)};
    };
    QString machine = qEnvironmentVariable("ORVANE_MACHINE_DIR", QStringLiteral("/var/lib/orvane"));
    if (!machine.startsWith(QLatin1Char('/')))
        throw inst::Failure{QStringLiteral("ORVANE_MACHINE_DIR is not an absolute path: %1").arg(machine)};
    const QString mdir = root + QDir::cleanPath(machine);
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(mdir));

    inst::Folder registry, installs;
    try {
        registry = inst::OpenFolderIfThere(mdir + QStringLiteral("/registry"), mdir);
        if (registry.isOpen())
            (void)inst::LockMachine(registry); // held until the uninstall ends
        installs = inst::OpenFolderIfThere(mdir + QStringLiteral("/installs"), mdir);
    } catch (const inst::Failure &f) {
        throw left(QStringLiteral("the machine data cannot be locked (%1)").arg(f.text()));
    }

    const QString lib = dir + QLatin1Char('/') + record.library;
    // A class hive that cannot be read names no library: the entry loads nothing from it.
    const auto server = [&] {
        try {
            return inst::QueryText(QStringLiteral("HKCR"), record.serverKey, QString()).value_or(QString());
        } catch (const inst::Failure &f) {
            say(stderr, QStringLiteral("the registration cannot be read (%1); it is left as it is").arg(f.text()));
            return QString();
        }
    };
    bool handed = false;
    QString cur;
    try {
        cur = server();
        if (cur == lib || cur == here + QLatin1Char('/') + record.library) {
            const std::optional<QString> other = installs.isOpen() ? nextInstall(installs, root, record) : std::nullopt;
            if (other) {
                inst::Relocate(QStringLiteral("HKCR"), inst::FolderOf(cur), *other);
                if (inst::QueryText(QStringLiteral("HKCR"), record.serverKey, QString()) != *other + QLatin1Char('/') + record.library)
                    throw left(QStringLiteral("the context-menu entry could not be handed to the install in %1").arg(*other));
                inst::SetText(QStringLiteral("HKLM"), kTolvex, kInstallPath, *other);
                say(stdout, QStringLiteral("the context-menu entry now uses the install in %1").arg(*other));
                handed = true;
            } else {
                for (const QStringList &v : record.values)
                    inst::DeleteValue(v[0], v[1], v[2]);
            }
        }
        if (inst::QueryText(QStringLiteral("HKLM"), kTolvex, kInstallPath) == dir)
            inst::DeleteValue(QStringLiteral("HKLM"), kTolvex, kInstallPath);
        cur = server();
        if (cur == lib)
            throw left(QStringLiteral("the registry still names %1").arg(lib));
        if (installs.isOpen())
            inst::RemoveEntry(installs, record.note);
    } catch (const inst::Failure &f) {
        throw left(QStringLiteral("the registry could not be undone (%1)").arg(f.text()));
    }

    if (!removeFiles(root, record.files))
        throw left(QStringLiteral("some files could not be removed"));
    if (cur.isEmpty()) {
        if (!removeFiles(root, record.extensions))
            throw left(QStringLiteral("the GNOME Files extension could not be removed"));
    } else if (!handed) {
        say(stdout, QStringLiteral("the GNOME Files extension stays, the context-menu entry is registered for %1").arg(cur));
    }
    try {
        inst::RemoveEntry(program, inst::kRecordName);
        inst::RemoveEntry(program, inst::kUninstallName);
    } catch (const inst::Failure &f) {
        throw left(QStringLiteral("its own files could not be removed (%1)").arg(f.text()));
    }
    QStringList folders;
    for (const QString &d : record.folders)
        folders.append(root + d);
    inst::RemoveEmptyFolders(folders);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return inst::RunTool(argc, argv, kUsage, QStringLiteral("orvane-uninstall: "), [](const QStringList &args) {
        if (!args.isEmpty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return uninstall();
    });
}
