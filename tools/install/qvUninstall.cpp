#include "qvUninstall.h"

#include "qvInstallRegistry.h"
#include "qvMachineData.h"

#include "platform/shell/qvTrustedFile.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace qv::install {

namespace {

const QString kTolvex = QStringLiteral("SOFTWARE\\Tolvex");
const QString kInstallPath = QStringLiteral("InstallPath");
const QString kHKCR = QStringLiteral("HKCR");
const QString kHKLM = QStringLiteral("HKLM");
constexpr qint64 kRecordCap = 16 * 1024 * 1024;
constexpr qint64 kNoteCap = 4096;

bool inside(const QString &path, const QString &dir)
{
    return !dir.isEmpty() && (path == dir || path.startsWith(dir + QLatin1Char('/')));
}

// Why the install noted in `dir` (a final path) cannot take the entry; empty when it can: its
// program folder and library pass the entry's rule, its own record names it and every file that
// record lists is there.
QString unfit(const QString &root, const QString &dir, const QString &library)
{
    QString why;
    if (!qv::shell::IsTrustedFolder(root + dir, &why) || !qv::shell::IsTrustedFile(root + dir + QLatin1Char('/') + library, &why))
        return why;
    try {
        const Folder folder = OpenFolder(root + dir);
        const Record other = ReadRecord(folder);
        if (other.programDir != dir || other.library != library)
            return folder.child(kRecordName) + QStringLiteral(": the record of another install");
        for (const QString &file : other.files) {
            struct stat st {};
            if (::lstat(QFile::encodeName(root + file).constData(), &st) != 0)
                return root + file + QStringLiteral(": missing");
        }
    } catch (const Failure &f) {
        return f.text();
    }
    return QString();
}

// The other install that takes the entry, if any; notes of installs that are gone or refused are
// dropped, one line each.
std::optional<QString> nextInstall(const Folder &installs, const QString &root, const Record &record)
{
    for (const QString &name : RegularFileNames(installs)) {
        if (name == record.note || name.startsWith(QLatin1Char('.')))
            continue;
        QString dir;
        try {
            dir = QFile::decodeName(ReadEntry(installs, name, kNoteCap));
        } catch (const Failure &f) {
            SayUninstall(stdout, QStringLiteral("the note %1 is unreadable (%2); it is dropped").arg(installs.child(name), f.text()));
            RemoveEntry(installs, name);
            continue;
        }
        if (dir == record.programDir)
            continue;
        const QString why = unfit(root, dir, record.library);
        if (why.isEmpty())
            return dir;
        SayUninstall(stdout, QStringLiteral("the install in %1 is gone or refused (%2); its note is dropped").arg(dir, why));
        RemoveEntry(installs, name);
    }
    return std::nullopt;
}

// Removes every final path of `paths` that is there, and the scratch files an interrupted install
// left beside it, through its checked folder; false when one could not be removed.
bool removeFiles(const QString &root, const QStringList &paths)
{
    std::map<QString, Folder> folders;
    bool all = true;
    for (const QString &path : paths) {
        try {
            const QString where = root + FolderOf(path);
            auto it = folders.find(where);
            if (it == folders.end())
                it = folders.emplace(where, OpenFolderIfThere(where)).first;
            if (!it->second.isOpen())
                continue;
            RemoveEntry(it->second, FileName(path));
            RemoveScratch(it->second, FileName(path));
        } catch (const Failure &f) {
            SayUninstall(stderr, f.text());
            all = false;
        }
    }
    return all;
}

} // namespace

void SayUninstall(FILE *to, const QString &text)
{
    std::fputs(QFile::encodeName(QStringLiteral("orvane-uninstall: ") + text).append('\n').constData(), to);
    std::fflush(to);
}

Record ReadRecord(const Folder &program)
{
    return DecodeRecord(ReadEntry(program, kRecordName, kRecordCap));
}

void UndoInstall(const Folder &program, const Record &record, const QString &root, const QString &machine)
{
    const QString dir = record.programDir;
    const QString here = program.path();
    const auto left = [&](const QString &what) {
        return Failure{QStringLiteral("%1. What is left of the install stays in %2; run this again once that is mended.").arg(what, here)};
    };
    const QString machineDir = record.machine.isEmpty() ? machine : record.machine;
    if (!machineDir.startsWith(QLatin1Char('/')))
        throw left(QStringLiteral("the machine folder is not an absolute path: \"%1\"").arg(machineDir));
    const QString mdir = root + QDir::cleanPath(machineDir);
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(mdir));

    Folder registry, installs;
    try {
        registry = OpenFolderIfThere(mdir + QStringLiteral("/registry"), mdir);
        if (registry.isOpen())
            (void)LockMachine(registry); // held until the uninstall ends
        installs = OpenFolderIfThere(mdir + QStringLiteral("/installs"), mdir);
    } catch (const Failure &f) {
        throw left(QStringLiteral("the machine data cannot be locked (%1)").arg(f.text()));
    }

    // The paths this install is known by: its final folder, and where it lies when staged.
    QStringList ours = {dir};
    if (here != dir)
        ours.append(here);
    const auto isOurs = [&](const QString &path) {
        return std::any_of(ours.cbegin(), ours.cend(), [&](const QString &d) { return inside(path, d); });
    };
    bool handed = false;
    QString registered; // the library the entry names once the registry is done
    try {
        const QString cur = QueryText(kHKCR, record.serverKey, QString()).value_or(QString());
        const std::optional<QString> other =
            isOurs(cur) && installs.isOpen() ? nextInstall(installs, root, record) : std::nullopt;
        if (other) {
            Relocate(kHKCR, FolderOf(cur), *other);
            if (QueryText(kHKCR, record.serverKey, QString()) != *other + QLatin1Char('/') + record.library)
                throw Failure(QStringLiteral("the context-menu entry could not be handed to the install in %1").arg(*other));
            SetText(kHKLM, kTolvex, kInstallPath, *other);
            SayUninstall(stdout, QStringLiteral("the context-menu entry now uses the install in %1").arg(*other));
            handed = true;
        } else if (!cur.isEmpty() && !isOurs(cur)) {
            // Another install is registered: what a registration of this one cut part-way wrote over
            // its values goes back to it.
            Relocate(kHKCR, dir, FolderOf(cur));
        } else {
            // This install is registered and goes, or nothing is: a registration cut part-way left
            // only this install's values.
            for (const QStringList &v : record.values)
                DeleteValue(v[0], v[1], v[2]);
        }
        if (!handed && isOurs(QueryText(kHKLM, kTolvex, kInstallPath).value_or(QString())))
            DeleteValue(kHKLM, kTolvex, kInstallPath);
        // Whatever else still names the folder (each delete throws when it fails).
        for (const RegValue &v : ValuesNaming(ours))
            DeleteValue(v.root, v.key, v.name);
        registered = QueryText(kHKCR, record.serverKey, QString()).value_or(QString());
        if (installs.isOpen()) {
            RemoveEntry(installs, record.note);
            RemoveScratch(installs, record.note);
        }
    } catch (const Failure &f) {
        throw left(QStringLiteral("the registry could not be undone (%1)").arg(f.text()));
    }

    // The uninstall and its record go last, so that it can be run again until everything else went.
    const QString self = dir + QLatin1Char('/') + kUninstallName;
    QStringList files = record.files;
    files.removeAll(self);
    if (!removeFiles(root, files))
        throw left(QStringLiteral("some files could not be removed"));
    if (registered.isEmpty()) {
        if (!removeFiles(root, record.extensions))
            throw left(QStringLiteral("the GNOME Files extension could not be removed"));
    } else if (!handed) {
        SayUninstall(stdout, QStringLiteral("the GNOME Files extension stays, the context-menu entry is registered for %1").arg(registered));
    }
    try {
        for (const QString &name : {kRecordName, kUninstallName}) {
            RemoveEntry(program, name);
            RemoveScratch(program, name);
        }
    } catch (const Failure &f) {
        throw left(QStringLiteral("its own files could not be removed (%1)").arg(f.text()));
    }
    QStringList folders;
    for (const QString &d : record.folders)
        folders.append(root + d);
    RemoveEmptyFolders(folders);
    struct stat st {};
    const bool stays = ::lstat(QFile::encodeName(here).constData(), &st) == 0;
    SayUninstall(stdout, QStringLiteral("removed the install in %1%2; quit GNOME Files (nautilus -q) to see the change")
                             .arg(here, stays ? QStringLiteral(" (the folder stays: it holds files the install did not put there)") : QString()));
}

} // namespace qv::install
