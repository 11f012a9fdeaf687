#include "qvUninstall.h"

#include "qvInstallRegistry.h"
#include "qvMachineData.h"

#include "platform/registry/Registry.h"
#include "platform/shell/qvTrustedFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::install {

namespace {

const QString kHKCR = QStringLiteral("HKCR");
constexpr qint64 kRecordCap = 16 * 1024 * 1024;
constexpr qint64 kNoteCap = 4096;

bool inside(const QString &path, const QString &dir)
{
    return !dir.isEmpty() && (path == dir || path.startsWith(dir + QLatin1Char('/')));
}

bool insideAny(const QString &path, const QStringList &dirs)
{
    return std::any_of(dirs.cbegin(), dirs.cend(), [&](const QString &d) { return inside(path, d); });
}

bool keyOnly(const RegValue &v)
{
    return v.name.isEmpty() && v.type == reg::REG_NONE && v.data.isEmpty();
}

// Whether the value's text is one of the folders or a path inside one: what differs from one
// install to another.
bool namesFolder(const RegValue &v, const QStringList &dirs)
{
    return (v.type == reg::REG_SZ || v.type == reg::REG_EXPAND_SZ) && insideAny(reg::RegDataToString(v.data), dirs);
}

// Whether the registry holds `v` as it is: same type, same bytes.
bool holds(const RegValue &v)
{
    const std::optional<RegValue> now = QueryValue(v.root, v.key, v.name);
    return now && now->type == v.type && now->data == v.data;
}

// The values the record lists, with their data. An older record names them without it: each
// counts as the install's as it is now, and "InstallPath" as naming the program folder.
QList<RegValue> recordedValues(const Record &record)
{
    if (record.valuesKnown)
        return record.values;
    QList<RegValue> values;
    for (const RegValue &named : record.values) {
        if (const std::optional<RegValue> now = QueryValue(named.root, named.key, named.name))
            values.append(*now);
        else if (named.name.isEmpty())
            values.append({named.root, named.key, QString(), reg::REG_NONE, {}});
    }
    values.append(InstallPathValue(record.programDir));
    return values;
}

struct Install {
    QString dir;
    Record record;
};

// The install in `dir` (a final path) when it can take the entry: its program folder and library
// pass the entry's rule, its own record names it and lists its registry values, and every file
// it lists is there. Otherwise nothing, and `why`.
std::optional<Install> wholeInstall(const QString &root, const QString &dir, const QString &library, QString *why)
{
    if (!qv::shell::IsTrustedFolder(root + dir, why) || !qv::shell::IsTrustedFile(root + dir + QLatin1Char('/') + library, why))
        return std::nullopt;
    try {
        const Folder folder = OpenFolder(root + dir);
        Install other{dir, ReadRecord(folder)};
        if (other.record.programDir != dir || other.record.library != library) {
            *why = folder.child(kRecordName) + QStringLiteral(": the record of another install");
            return std::nullopt;
        }
        if (!other.record.valuesKnown) {
            *why = folder.child(kRecordName) + QStringLiteral(": a record of an older version, which does not list the "
                                                              "registry's values; install it again");
            return std::nullopt;
        }
        for (const QString &file : other.record.files) {
            struct stat st {};
            if (::lstat(QFile::encodeName(root + file).constData(), &st) != 0) {
                *why = root + file + QStringLiteral(": missing");
                return std::nullopt;
            }
        }
        return other;
    } catch (const Failure &f) {
        *why = f.text();
    }
    return std::nullopt;
}

bool isNoteName(const QString &name)
{
    static const QRegularExpression note(QStringLiteral("^[0-9a-f]{32}$"));
    return note.match(name).hasMatch();
}

// The other install that takes the entry, if any; notes of installs that are gone or refused are
// dropped, one line each.
std::optional<Install> nextInstall(const Folder &installs, const QString &root, const Record &record, const QStringList &ours)
{
    for (const QString &name : RegularFileNames(installs)) {
        if (name == record.note || !isNoteName(name))
            continue;
        QString dir;
        try {
            dir = QFile::decodeName(ReadEntry(installs, name, kNoteCap));
        } catch (const Failure &f) {
            SayUninstall(stdout, QStringLiteral("the note %1 is unreadable (%2); it is dropped").arg(installs.child(name), f.text()));
            RemoveEntry(installs, name);
            continue;
        }
        if (ours.contains(dir))
            continue;
        QString why;
        if (std::optional<Install> other = wholeInstall(root, dir, record.library, &why))
            return other;
        SayUninstall(stdout, QStringLiteral("the install in %1 is gone or refused (%2); its note is dropped").arg(dir, why));
        RemoveEntry(installs, name);
    }
    return std::nullopt;
}

// The registry's part of the uninstall: see UndoInstall.
void undoRegistry(const Record &record, const QStringList &ours, const Folder &installs, const QString &root, bool wholeRecord,
                  Undone &done)
{
    const QList<RegValue> values = recordedValues(record);
    const auto namesOurs = [&](const RegValue &v) { return namesFolder(v, ours); };
    const auto standsOurs = [&](const RegValue &v) { return namesOurs(v) && holds(v); };
    const QString cur = QueryText(kHKCR, record.serverKey, QString()).value_or(QString());
    const bool curOurs = !cur.isEmpty() && ours.contains(FolderOf(cur));
    const bool otherRegistered = !cur.isEmpty() && !curOurs;

    std::optional<Install> target;
    if (curOurs && installs.isOpen()) {
        target = nextInstall(installs, root, record, ours);
    } else if (otherRegistered && std::any_of(values.cbegin(), values.cend(), standsOurs)) {
        // A registration of this install cut part-way over the registered one's: that one is
        // given back whole, or nothing goes.
        QString why;
        target = wholeInstall(root, FolderOf(cur), record.library, &why);
        if (!target)
            throw Failure(QStringLiteral("the context-menu entry is registered for the install in %1, and a registration of this "
                                         "install cut part-way left values of its own among that one's, which cannot be given "
                                         "back whole (%2)")
                              .arg(FolderOf(cur), why));
    }

    QSet<QString> kept; // what the registered install needs
    if (target) {
        WriteValues(target->record.values);
        for (const RegValue &v : target->record.values)
            kept.insert(PlaceOf(v));
        SayUninstall(stdout, curOurs ? QStringLiteral("the context-menu entry now uses the install in %1").arg(target->dir)
                                     : QStringLiteral("the registration of the install in %1 is whole again").arg(target->dir));
        done.handed = curOurs;
    } else if (otherRegistered || (!wholeRecord && std::none_of(values.cbegin(), values.cend(), standsOurs))) {
        // Values that name no folder are every install's: another's while it is registered, and
        // without a record no one's shown to be this one's unless a value naming it is there.
        for (const RegValue &v : values)
            if (!namesOurs(v))
                kept.insert(PlaceOf(v));
    }
    for (const RegValue &v : values) {
        if (kept.contains(PlaceOf(v)))
            continue;
        if (keyOnly(v)) {
            DeleteKeyIfEmpty(v.root, v.key);
        } else if (holds(v)) {
            DeleteValue(v.root, v.key, v.name);
            done.removedAny = true;
        }
    }
    done.registered = QueryText(kHKCR, record.serverKey, QString()).value_or(QString());
    if (!done.registered.isEmpty() && ours.contains(FolderOf(done.registered)))
        throw Failure(QStringLiteral("%1 still names this install's library as %2, not as the install wrote it")
                          .arg(kHKCR + QLatin1Char('\\') + record.serverKey, done.registered));
}

// Removes the note and the record written while the install ran, each only while it names this
// install, with their scratch files.
void removeNotes(const Folder &installs, const Record &record, const QStringList &ours, Undone &done)
{
    const auto notesUs = [&](const QString &name) {
        try {
            return ours.contains(QFile::decodeName(ReadEntry(installs, name, kNoteCap)));
        } catch (const Failure &) {
            return false;
        }
    };
    const auto recordsUs = [&](const QString &name) {
        try {
            return ours.contains(DecodeRecord(ReadEntry(installs, name, kRecordCap)).programDir);
        } catch (const Failure &) {
            return false;
        }
    };
    if (record.note.isEmpty())
        return;
    const std::pair<QString, std::function<bool(const QString &)>> written[] = {{record.note, notesUs},
                                                                               {PendingName(record.note), recordsUs}};
    for (const auto &[name, ofUs] : written) {
        if (ofUs(name) && RemoveEntry(installs, name))
            done.removedAny = true;
        if (!RemoveScratch(installs, name, ofUs).isEmpty())
            done.removedAny = true;
    }
}

} // namespace

void SayUninstall(FILE *to, const QString &text)
{
    std::fputs(QFile::encodeName(QStringLiteral("orvane-uninstall: ") + text).append('\n').constData(), to);
    std::fflush(to);
}

std::optional<Record> PendingRecord(const Folder &installs, const QString &programDir)
{
    const QString name = PendingName(NoteName(programDir));
    if (!installs.isOpen() || !HasEntry(installs, name))
        return std::nullopt;
    try {
        Record record = DecodeRecord(ReadEntry(installs, name, kRecordCap));
        if (record.programDir == programDir)
            return record;
    } catch (const Failure &f) {
        SayUninstall(stdout, QStringLiteral("%1 is left as it is (%2)").arg(installs.child(name), f.text()));
    }
    return std::nullopt;
}

Record ReadRecord(const Folder &program)
{
    return DecodeRecord(ReadEntry(program, kRecordName, kRecordCap));
}

Undone UndoInstall(const Folder &program, const Record &given, const QString &root, const QString &machine,
                   const QHash<QString, QString> &builtFrom)
{
    const bool wholeRecord = builtFrom.isEmpty();
    Record record = given;
    const QString dir = record.programDir;
    const QString here = program.isOpen() ? program.path() : root + dir;
    // The paths this install is known by: its final folder, and where it lies when staged.
    QStringList ours = {dir};
    if (here != dir)
        ours.append(here);
    const auto left = [&](const QString &what, int code = 0) {
        if (::geteuid() != 0 && (code == EACCES || code == EPERM))
            return Failure(QStringLiteral("%1. The uninstall needs root (sudo), or the user who installed it; what is left of "
                                          "the install stays in %2.")
                               .arg(what, here),
                           code);
        return Failure(QStringLiteral("%1. What is left of the install stays in %2; run this again once that is mended.").arg(what, here),
                       code);
    };
    const QString machineDir = record.machine.isEmpty() ? machine : record.machine;
    if (!machineDir.startsWith(QLatin1Char('/')))
        throw left(QStringLiteral("the machine folder is not an absolute path: \"%1\"").arg(machineDir));
    const QString mdir = root + QDir::cleanPath(machineDir);
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(mdir));

    Folder registry, installs;
    try {
        registry = OpenFolderIfThere(mdir + QStringLiteral("/registry"), mdir);
    } catch (const Failure &f) {
        throw left(QStringLiteral("the machine data cannot be opened (%1)").arg(f.text()), f.code());
    }
    // Another user is stopped here, before the lock file or anything else is touched.
    for (const Folder *folder : {&program, static_cast<const Folder *>(&registry)})
        if (folder->isOpen() && ::faccessat(folder->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            throw left(folder->path() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)), errno);
    try {
        if (registry.isOpen())
            (void)LockMachine(registry); // held until the uninstall ends
        installs = OpenFolderIfThere(mdir + QStringLiteral("/installs"), mdir);
    } catch (const Failure &f) {
        throw left(QStringLiteral("the machine data cannot be locked (%1)").arg(f.text()), f.code());
    }

    if (!wholeRecord)
        if (const std::optional<Record> pending = PendingRecord(installs, dir))
            Carry(record, *pending);

    Undone done;
    try {
        undoRegistry(record, ours, installs, root, wholeRecord, done);
        if (installs.isOpen())
            removeNotes(installs, record, ours, done);
    } catch (const Failure &f) {
        throw left(QStringLiteral("the registry could not be undone (%1)").arg(f.text()), f.code());
    }

    // The program folder as the walk reaches it, links followed.
    QString home = here;
    if (!program.isOpen()) {
        try {
            home = RealPath(here);
        } catch (const Failure &) {
            // as named
        }
    }
    // Whether the entry `name` of `folder`, to be found at the final path `path`, is the install's:
    // with the whole record, anything there; without, only what shows it by itself.
    const auto ours_ = [&](const Folder &folder, const QString &name, const QString &path) {
        return wholeRecord || ShowsItselfOurs(folder, name, home, root, builtFrom.value(path));
    };
    std::map<QString, Folder> folders;
    bool allGone = true;
    // Removes every final path of `paths` that is the install's, and the scratch files an
    // interrupted install left beside it: in the program folder by their names, elsewhere by the
    // same proof as the file's.
    const auto removeFiles = [&](const QStringList &paths) {
        for (const QString &path : paths) {
            try {
                const QString where = root + FolderOf(path);
                auto it = folders.find(where);
                if (it == folders.end())
                    it = folders.emplace(where, OpenFolderIfThere(where)).first;
                const Folder &folder = it->second;
                if (!folder.isOpen())
                    continue;
                const QString name = FileName(path);
                if (HasEntry(folder, name)) {
                    if (ours_(folder, name, path)) {
                        done.removedAny |= RemoveEntry(folder, name);
                    } else {
                        SayUninstall(stdout, QStringLiteral("%1 is left as it is: it is not what this build installs").arg(folder.child(name)));
                    }
                }
                const bool scratchByName = inside(folder.path(), home);
                if (!RemoveScratch(folder, name, [&](const QString &entry) { return scratchByName || ours_(folder, entry, path); }).isEmpty())
                    done.removedAny = true;
            } catch (const Failure &f) {
                SayUninstall(stderr, f.text());
                allGone = false;
            }
        }
    };

    // The uninstall and its record go last, so that it can be run again until everything else went.
    const QString self = dir + QLatin1Char('/') + kUninstallName;
    QStringList files = record.files;
    if (wholeRecord)
        files.removeAll(self);
    removeFiles(files);
    if (!allGone)
        throw left(QStringLiteral("some files could not be removed"));
    if (done.registered.isEmpty()) {
        removeFiles(record.extensions);
        if (!allGone)
            throw left(QStringLiteral("the GNOME Files extension could not be removed"));
    } else if (!record.extensions.isEmpty() && !done.handed) {
        SayUninstall(stdout, QStringLiteral("the GNOME Files extension stays, the context-menu entry is registered for %1").arg(done.registered));
    }
    if (program.isOpen()) {
        try {
            for (const QString &name : {kRecordName, kUninstallName}) {
                if (wholeRecord)
                    done.removedAny |= RemoveEntry(program, name);
                done.removedAny |= !RemoveScratch(program, name).isEmpty();
            }
        } catch (const Failure &f) {
            throw left(QStringLiteral("its own files could not be removed (%1)").arg(f.text()), f.code());
        }
    }
    QStringList made;
    for (const QString &d : record.folders)
        made.append(root + d);
    done.removedAny |= RemoveEmptyFolders(made) > 0;
    if (!done.removedAny && !wholeRecord)
        return done;
    struct stat st {};
    const bool stays = ::lstat(QFile::encodeName(here).constData(), &st) == 0;
    SayUninstall(stdout, QStringLiteral("removed %1 in %2%3%4; quit GNOME Files (nautilus -q) to see the change")
                             .arg(wholeRecord ? QStringLiteral("the install") : QStringLiteral("what was left of the install"), here,
                                  wholeRecord ? QString()
                                              : QStringLiteral(" (it had no record: only what this build installs, byte for byte, went)"),
                                  stays ? QStringLiteral(" (the folder stays: it holds files the install did not put there)") : QString()));
    return done;
}

} // namespace qv::install
