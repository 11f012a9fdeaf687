// orvane-install: the install's own worker, run from the build tree (never installed), for
// `make install` and `make uninstall`. It holds the destination's folders to the rule the
// context-menu entry applies before it loads a library, and makes, copies, changes and removes
// everything through the very descriptors it checked, so that no one can put a file in the
// install's way between a check and the act it guards. It runs only the build's own tools, never
// a file of the destination.
#include "qvInstallRegistry.h"
#include "qvInstallWork.h"
#include "qvMachineData.h"
#include "qvUninstall.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace inst = qv::install;

namespace {

const char kUsage[] =
    "Usage: orvane-install [--hex] COMMAND ARGS\n"
    "\n"
    "  folders PATH...          the nearest existing folder of each PATH passes the ownership rule\n"
    "  modes FOLDER             brings the machine data below FOLDER to the modes of a new install\n"
    "  install -- SETTING VALUE... ENTRY...\n"
    "                           the whole install: the machine lock, the modes of the machine data,\n"
    "                           the folders and files, the uninstall's record and the registration.\n"
    "  uninstall -- SETTING VALUE... ENTRY...\n"
    "                           undoes the install in program-dir (under destdir) from its record, or\n"
    "                           from what this build installs when it has none.\n"
    "                           SETTING: destdir, prefix, machine, program-dir, extension-dir,\n"
    "                           library, class, shell, build-library (a value may be \"\").\n"
    "                           ENTRY: file SOURCE DEST MODE | link TARGET DEST | folder DEST,\n"
    "                           with DEST a final path (without destdir) and MODE octal.\n"
    "With --hex, every argument after it is the hex digits of its bytes.\n";

void say(FILE *to, const QString &text)
{
    std::fputs(QFile::encodeName(text).append('\n').constData(), to);
}

// Which of its places a refusal is about: each has its own way out.
enum class Part { Prefix, Machine, Extension };

// A refusal before anything of the install was written, with the way out of its cause only:
// another user's folder gives the ownership rule, a folder this user may not write gives what
// another user than root can do, anything else its reason alone.
inst::Failure refused(const inst::Failure &f, Part part)
{
    QString way;
    if (::geteuid() != 0 && (f.code() == EACCES || f.code() == EPERM)) {
        way = QStringLiteral(" The install needs root (sudo make install); as another user, ");
        switch (part) {
        case Part::Machine:
            way += QStringLiteral("set ORVANE_MACHINE_DIR to a folder of your own.");
            break;
        case Part::Prefix:
            way += QStringLiteral("choose a PREFIX (or DESTDIR) you may write into.");
            break;
        case Part::Extension:
            way += QStringLiteral("configure the build with -DORVANE_NAUTILUS_EXTENSION_DIR=<a folder of your own>, or install "
                                  "into a DESTDIR.");
            break;
        }
    } else if (f.cause() == inst::Cause::Trust) {
        way = part == Part::Machine
                  ? QStringLiteral(" The machine data must belong to root (or the user installing) and be writable by its owner "
                                   "only.")
                  : QStringLiteral(" Every folder the install writes into, and every folder above it, must be writable by its owner "
                                   "only (root or the user installing), as the context-menu entry requires of its files; otherwise "
                                   "another user could put files the install would ship or run. Choose another PREFIX (or "
                                   "DESTDIR), or take the write permission off that folder (chmod g-w,o-w) if no one else needs it.");
    }
    return inst::Failure(QStringLiteral("Refused: %1. Nothing was installed.%2").arg(f.text(), way), f.code(), f.cause());
}

// The first look, before anything is written: the nearest folder that is there of each path, and
// every folder above it, passes the entry's rule.
int checkFolders(const QStringList &paths)
{
    for (const QString &path : paths) {
        QStringList missing;
        inst::WalkOptions options;
        options.missing = &missing;
        try {
            inst::OpenFolder(QDir::cleanPath(path), options);
        } catch (const inst::Failure &f) {
            throw refused(f, Part::Prefix);
        }
    }
    return 0;
}

int mendModes(const QString &folder)
{
    const inst::Folder machine = inst::OpenFolderIfThere(folder);
    if (machine.isOpen())
        inst::MendModes(machine);
    return 0;
}

struct Entry {
    enum Kind { File, Link, Folder } kind;
    QString source; // the build's file, or the link's target
    QString dest;   // final path
    mode_t mode = 0;
};

struct Settings {
    QString destdir, prefix, machine, programDir, extensionDir, library, classId, shell, buildLibrary;
    QList<Entry> entries;
};

Settings parse(const QStringList &args)
{
    Settings s;
    const QMap<QString, QString *> fields = {
        {QStringLiteral("destdir"), &s.destdir},         {QStringLiteral("prefix"), &s.prefix},
        {QStringLiteral("machine"), &s.machine},         {QStringLiteral("program-dir"), &s.programDir},
        {QStringLiteral("extension-dir"), &s.extensionDir}, {QStringLiteral("library"), &s.library},
        {QStringLiteral("class"), &s.classId},           {QStringLiteral("shell"), &s.shell},
        {QStringLiteral("build-library"), &s.buildLibrary},
    };
    for (qsizetype i = 0; i < args.size();) {
        const QString &word = args[i];
        const auto need = [&](qsizetype n) {
            if (i + n >= args.size())
                throw inst::Failure(QStringLiteral("%1 needs %2 values").arg(word).arg(n));
        };
        if (fields.contains(word)) {
            need(1);
            *fields[word] = args[i + 1];
            i += 2;
        } else if (word == QLatin1String("file")) {
            need(3);
            bool ok = false;
            const mode_t mode = mode_t(args[i + 3].toUInt(&ok, 8));
            if (!ok)
                throw inst::Failure(QStringLiteral("not a mode: %1").arg(args[i + 3]));
            s.entries.append({Entry::File, args[i + 1], args[i + 2], mode});
            i += 4;
        } else if (word == QLatin1String("link")) {
            need(2);
            s.entries.append({Entry::Link, args[i + 1], args[i + 2], 0});
            i += 3;
        } else if (word == QLatin1String("folder")) {
            need(1);
            s.entries.append({Entry::Folder, QString(), args[i + 1], 0});
            i += 2;
        } else {
            throw inst::Failure(QStringLiteral("unknown setting %1").arg(word));
        }
    }
    for (const QString *path : {&s.prefix, &s.machine, &s.programDir, &s.shell, &s.buildLibrary})
        if (!path->startsWith(QLatin1Char('/')))
            throw inst::Failure(QStringLiteral("not an absolute path: \"%1\"").arg(*path));
    // One folder, one spelling: "/x/" and "/x//y" name what "/x" and "/x/y" do.
    for (QString *path : {&s.destdir, &s.prefix, &s.machine, &s.programDir, &s.extensionDir})
        *path = path->isEmpty() ? QString() : QDir::cleanPath(*path);
    if (s.destdir == QLatin1String("/"))
        s.destdir.clear();
    for (Entry &e : s.entries)
        e.dest = QDir::cleanPath(e.dest);
    return s;
}

// The destination's folders, each opened once through the checked walk and kept open.
class Destination {
public:
    Destination(QString stage, QStringList *made) : m_stage(std::move(stage)), m_made(made) {}

    // The folder of the final path `dest`, made when missing.
    const inst::Folder &folder(const QString &dest)
    {
        auto it = m_open.find(dest);
        if (it == m_open.end())
            it = m_open.emplace(dest, inst::OpenFolder(m_stage + dest, {true, false, QString(), m_made})).first;
        return it->second;
    }

private:
    QString m_stage;
    QStringList *m_made;
    std::map<QString, inst::Folder> m_open;
};

bool runShell(const QString &shell, const QString &command, const QString &library)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(shell, {command, library});
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    say(stderr, shell + QLatin1Char(' ') + command + QLatin1Char(' ') + library + QStringLiteral(" failed"));
    return false;
}

struct Registration {
    QList<inst::RegValue> written; // what the registration writes, naming the installed files
    QList<inst::RegValue> undone;  // of those, what its unregistration removes, deepest keys first
};

// The build's own host program registers the build's library in an empty registry of its own;
// what it wrote, moved to the program folder, is what the install writes into the real one, and
// what the unregistration then removes is what the uninstall removes (without a library).
std::optional<Registration> learnRegistration(const Settings &s, const QString &finalDir)
{
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        say(stderr, QStringLiteral("no temporary folder: ") + scratch.errorString());
        return std::nullopt;
    }
    const QByteArray machine = qgetenv("ORVANE_MACHINE_DIR");
    const QByteArray user = qgetenv("ORVANE_USER_DIR");
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(scratch.path() + QStringLiteral("/machine")));
    qputenv("ORVANE_USER_DIR", QFile::encodeName(scratch.path() + QStringLiteral("/user")));
    const auto restore = qScopeGuard([&] {
        qputenv("ORVANE_MACHINE_DIR", machine);
        qputenv("ORVANE_USER_DIR", user);
    });
    if (!runShell(s.shell, QStringLiteral("regsvr"), s.buildLibrary))
        return std::nullopt;
    const QString built = inst::FolderOf(QFileInfo(s.buildLibrary).absoluteFilePath());
    Registration r;
    inst::Relocate(QStringLiteral("HKCR"), built, finalDir);
    const QString server = QStringLiteral("CLSID\\%1\\InprocServer32").arg(s.classId);
    const QString registered = inst::QueryText(QStringLiteral("HKCR"), server, QString()).value_or(QString());
    if (registered != finalDir + QLatin1Char('/') + s.library) {
        say(stderr, QStringLiteral("the registration names %1, not the library of %2").arg(registered, built));
        return std::nullopt;
    }
    r.written = inst::RegistrySnapshot();
    if (!runShell(s.shell, QStringLiteral("unregsvr"), s.buildLibrary))
        return std::nullopt;
    QSet<QString> left;
    for (const inst::RegValue &v : inst::RegistrySnapshot())
        left.insert(v.root + QLatin1Char('\\') + v.key);
    for (const inst::RegValue &v : r.written)
        if (!left.contains(v.root + QLatin1Char('\\') + v.key))
            r.undone.append(v);
    // Deepest keys first, so that a key goes once its subkeys have gone.
    std::stable_sort(r.undone.begin(), r.undone.end(), [](const inst::RegValue &a, const inst::RegValue &b) {
        return a.key.count(QLatin1Char('\\')) > b.key.count(QLatin1Char('\\'));
    });
    return r;
}

// The record of the install of `s` into `finalDir`, from what the build installs: every value it
// writes into the registry, "InstallPath" included, and the folders inside the program folder.
inst::Record planRecord(const Settings &s, const QString &finalDir, const Registration &registration)
{
    inst::Record record;
    record.programDir = finalDir;
    record.machine = s.machine;
    record.library = s.library;
    record.serverKey = QStringLiteral("CLSID\\%1\\InprocServer32").arg(s.classId);
    record.note = inst::NoteName(finalDir);
    record.values = registration.undone;
    record.values.append(inst::InstallPathValue(finalDir));
    record.folders = {s.programDir};
    for (const Entry &e : s.entries) {
        const QString where = e.kind == Entry::Folder ? e.dest : inst::FolderOf(e.dest);
        // Folders inside the program folder that hold its files go with it.
        for (QString d = where; d.startsWith(s.programDir + QLatin1Char('/')); d = inst::FolderOf(d))
            record.folders.append(d);
        if (e.kind != Entry::Folder)
            (s.extensionDir.isEmpty() || where != s.extensionDir ? record.files : record.extensions).append(e.dest);
    }
    record.folders = inst::DeepestFirst(record.folders);
    return record;
}

// The folders a stage-relative list names, each without the stage `stage` (a real path).
QStringList finalPaths(const QStringList &paths, const QString &stage)
{
    QStringList out;
    for (const QString &p : paths)
        if (stage.isEmpty() || p.startsWith(stage + QLatin1Char('/')))
            out.append(p.mid(stage.size()));
    return out;
}

// The look before anything is written.
struct FirstLook {
    QString finalDir; // the program folder's final path, the real one unless the install is staged
    std::optional<inst::Record> existing; // the record of an install already there
};

// Every folder the install writes into, or the nearest one that is there, passes the entry's rule
// and may be written by this user; an install already in the program folder registered itself
// in this machine folder.
FirstLook lookFirst(const Settings &s)
{
    const QString stage = s.destdir;
    const auto nearest = [&](const QString &path, Part part, QStringList *missing = nullptr, const QString &ownedBelow = {}) {
        QStringList none;
        inst::WalkOptions options;
        options.missing = missing ? missing : &none;
        options.ownedBelow = ownedBelow;
        try {
            inst::Folder folder = inst::OpenFolder(path, options);
            if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
                inst::FailErrno(folder.path(), errno);
            return folder;
        } catch (const inst::Failure &f) {
            throw refused(f, part);
        }
    };
    nearest(stage + s.machine + QStringLiteral("/registry"), Part::Machine, nullptr, stage + s.machine);
    QStringList missing;
    const inst::Folder program = nearest(stage + s.programDir, Part::Prefix, &missing);
    for (const Entry &e : s.entries) {
        const QString where = e.kind == Entry::Folder ? e.dest : inst::FolderOf(e.dest);
        nearest(stage + where, !s.extensionDir.isEmpty() && where == s.extensionDir ? Part::Extension : Part::Prefix);
    }
    FirstLook look;
    look.finalDir = !stage.isEmpty() ? s.programDir : missing.isEmpty() ? program.path() : missing.last();
    if (!missing.isEmpty() || !inst::HasEntry(program, inst::kRecordName))
        return look;
    try {
        look.existing = inst::ReadRecord(program);
    } catch (const inst::Failure &f) {
        say(stdout, QStringLiteral("-- Left as it is: %1 (%2); the new record takes its place").arg(program.child(inst::kRecordName), f.text()));
        return look;
    }
    const QString registeredIn = look.existing->machine.isEmpty() ? QString() : QDir::cleanPath(look.existing->machine);
    if (!registeredIn.isEmpty() && registeredIn != s.machine)
        throw inst::Failure(QStringLiteral("Refused: %1 holds an install that registered itself in %2/registry, not in %3/registry. "
                                           "Nothing was installed. One install has one machine folder: uninstall that one first "
                                           "(make uninstall with ORVANE_MACHINE_DIR=%4), or choose another PREFIX.")
                                .arg(program.path(), registeredIn, s.machine, inst::ShellWord(registeredIn)));
    return look;
}

int install(const QStringList &args)
{
    const Settings s = parse(args);
    const FirstLook look = lookFirst(s);
    const QString finalDir = look.finalDir;
    QStringList made; // folders this run made, as walked

    // The stage and the machine folder first, for the lock; nothing of the install is made before
    // the lock is held.
    QString stage; // the stage's real path
    inst::Folder above, registry, installs;
    try {
        if (!s.destdir.isEmpty())
            stage = inst::OpenFolder(s.destdir, {true, false, QString(), nullptr}).path();
        above = inst::OpenFolder(s.destdir + inst::FolderOf(s.machine), {true, false, QString(), &made});
    } catch (const inst::Failure &f) {
        throw refused(f, Part::Prefix);
    }
    const QString machineHere = above.child(inst::FileName(s.machine));
    try {
        const inst::WalkOptions machineWalk{true, false, machineHere, &made};
        const inst::Folder machine = inst::OpenFolder(machineHere, machineWalk);
        inst::CheckMachineFolder(machine);
        registry = inst::OpenFolder(machineHere + QStringLiteral("/registry"), machineWalk);
        const int lock = inst::LockMachine(registry);
        (void)lock; // held until the install ends
        installs = inst::OpenFolder(machineHere + QStringLiteral("/installs"), machineWalk);
        inst::MendModes(machine);
    } catch (const inst::Failure &f) {
        throw refused(f, Part::Machine);
    }

    const std::optional<Registration> registration = learnRegistration(s, finalDir);
    // The folders this run made, innermost first, once they are empty again.
    const auto takeBackFolders = [&] {
        QStringList reversed = made;
        std::reverse(reversed.begin(), reversed.end());
        inst::RemoveEmptyFolders(reversed);
    };
    const QString libraryPath = finalDir + QLatin1Char('/') + s.library;
    if (!registration) {
        takeBackFolders();
        say(stderr, QStringLiteral("Cannot register %1: its registration fails even in an empty registry. Nothing was installed.")
                        .arg(libraryPath));
        return 1;
    }

    // The record, written into the machine data before anything it lists is made: the folders
    // this run will make, what an install already here made, and what an interrupted run planned.
    inst::Record record = planRecord(s, finalDir, *registration);
    const std::optional<inst::Record> pending = inst::PendingRecord(installs, finalDir);
    for (const std::optional<inst::Record> &earlier : {look.existing, pending})
        if (earlier && earlier->programDir == finalDir)
            inst::Carry(record, *earlier);
    QStringList toMake = finalPaths(made, stage);
    try {
        for (const Entry &e : s.entries) {
            QStringList missing;
            inst::WalkOptions options;
            options.missing = &missing;
            inst::OpenFolder(s.destdir + (e.kind == Entry::Folder ? e.dest : inst::FolderOf(e.dest)), options);
            toMake += finalPaths(missing, stage);
        }
    } catch (const inst::Failure &f) {
        throw refused(f, Part::Prefix);
    }
    record.folders = inst::DeepestFirst(record.folders + toMake);
    const QString pendingName = inst::PendingName(record.note);
    inst::PutData(installs, pendingName, inst::EncodeRecord(record), 0644);

    // What this run adds, taken away again when a copy fails (a full disk): files that were there
    // before stay, replaced or not.
    Destination dest(s.destdir, &made);
    QList<std::pair<const inst::Folder *, QString>> added;
    const inst::Folder *programFolder = nullptr;
    try {
        programFolder = &dest.folder(s.programDir);
        for (const Entry &e : s.entries) {
            if (e.kind == Entry::Folder) {
                const inst::Folder &f = dest.folder(e.dest);
                if (::fchmod(f.fd(), 0755) != 0)
                    inst::FailErrno(f.path(), errno);
                continue;
            }
            const inst::Folder &f = dest.folder(inst::FolderOf(e.dest));
            const QString name = inst::FileName(e.dest);
            // Left by an install cut off before: in the program folder by its name, elsewhere only
            // what shows it is the install's.
            const bool byName = f.path() == programFolder->path() || f.path().startsWith(programFolder->path() + QLatin1Char('/'));
            inst::RemoveScratch(f, name, [&](const QString &entry) {
                return byName || inst::ShowsItselfOurs(f, entry, programFolder->path(), s.destdir, e.kind == Entry::File ? e.source : QString());
            });
            if (!inst::HasEntry(f, name))
                added.append({&f, name});
            if (e.kind == Entry::File)
                inst::PutFile(f, name, e.source, e.mode);
            else
                inst::PutLink(f, name, e.source);
            say(stdout, QStringLiteral("-- Installing: %1").arg(f.child(name)));
            std::fflush(stdout);
        }
        if (::fchmod(programFolder->fd(), 0755) != 0)
            inst::FailErrno(programFolder->path(), errno);
    } catch (const inst::Failure &f) {
        for (const auto &[folder, name] : added)
            inst::RemoveEntry(*folder, name);
        takeBackFolders();
        if (!look.existing && !pending)
            inst::RemoveEntry(installs, pendingName);
        throw inst::Failure(f.text() + QStringLiteral(". Nothing was installed; what this run had written is removed again."), f.code());
    }
    const inst::Folder &program = *programFolder;
    record.folders = inst::DeepestFirst(record.folders + finalPaths(made, stage));
    inst::RemoveScratch(program, inst::kRecordName);
    inst::PutData(program, inst::kRecordName, inst::EncodeRecord(record), 0644);

    const QString script = program.child(inst::kUninstallName);
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(machineHere));
    try {
        inst::WriteValues({inst::InstallPathValue(finalDir)});
        inst::WriteValues(registration->written);
    } catch (const inst::Failure &f) {
        say(stderr, QStringLiteral("Cannot register %1 in %2/registry (%3%4). The installed files stay; remove them with %5.")
                        .arg(libraryPath, machineHere, f.text(),
                             ::geteuid() != 0 ? QStringLiteral("; the install needs root, or ORVANE_MACHINE_DIR set to a folder of your own")
                                              : QString(),
                             script));
        return 1;
    }
    // Noted for the uninstall of another install, which may hand the entry to this one.
    const QByteArray note = QFile::encodeName(finalDir);
    inst::RemoveScratch(installs, record.note, [&](const QString &entry) {
        try {
            return inst::ReadEntry(installs, entry, note.size()) == note;
        } catch (const inst::Failure &) {
            return false;
        }
    });
    inst::PutData(installs, record.note, note, 0644);
    inst::RemoveEntry(installs, pendingName);
    say(stdout, QStringLiteral("-- Registered: %1 in %2/registry").arg(libraryPath, machineHere));
    say(stdout, QStringLiteral("-- Installed in %1; uninstall with %2. Quit GNOME Files (nautilus -q) to see the change.")
                    .arg(program.path(), script));
    return 0;
}

// `make uninstall`: the build's own code undoes the install in the program folder, which it opens
// through the checked walk; one another user could have made or written is refused. Without the
// install's record, only what this build installs, byte for byte, is taken back.
int uninstall(const QStringList &args)
{
    const Settings s = parse(args);
    const QString stage = s.destdir;
    QStringList missing;
    inst::Folder program;
    try {
        inst::WalkOptions options;
        options.missing = &missing;
        program = inst::OpenFolder(stage + s.programDir, options);
    } catch (const inst::Failure &f) {
        throw inst::Failure(QStringLiteral("Refused: %1. Nothing was removed%2")
                                .arg(f.text(), f.cause() == inst::Cause::Trust
                                                   ? QStringLiteral(": another user may have made or written the program folder, so "
                                                                    "nothing in it is the install's for certain; check its files and "
                                                                    "remove them by hand.")
                                                   : QStringLiteral(".")),
                            f.code());
    }
    if (!missing.isEmpty())
        program = inst::Folder();
    const QString finalDir = !stage.isEmpty() ? s.programDir : program.isOpen() ? program.path() : missing.last();
    if (program.isOpen() && inst::HasEntry(program, inst::kRecordName)) {
        const inst::Record record = inst::ReadRecord(program);
        if (record.programDir != finalDir && record.programDir != s.programDir)
            throw inst::Failure(QStringLiteral("%1: the record of another install, in %2; nothing was removed")
                                    .arg(program.child(inst::kRecordName), record.programDir));
        inst::UndoInstall(program, record, stage, s.machine);
        return 0;
    }

    // No record: what this build installs tells what to look for (and what an interrupted install
    // wrote into the machine data before it began).
    const std::optional<Registration> registration = learnRegistration(s, finalDir);
    if (!registration)
        throw inst::Failure(finalDir + QStringLiteral(": it has no record, and the build's registration cannot be learnt"));
    QHash<QString, QString> builtFrom;
    for (const Entry &e : s.entries)
        if (e.kind == Entry::File)
            builtFrom.insert(e.dest, e.source);
    const inst::Undone done = inst::UndoInstall(program, planRecord(s, finalDir, *registration), stage, s.machine, builtFrom);
    if (done.removedAny)
        return 0;
    if (program.isOpen()) {
        inst::SayUninstall(stdout, QStringLiteral("nothing of this build's install was found in %1; nothing was removed").arg(program.path()));
        return 0;
    }
    const QString registered = done.registered.isEmpty() ? QString() : inst::FolderOf(done.registered);
    inst::SayUninstall(stdout, QStringLiteral("nothing left to remove under %1%2%3")
                                   .arg(stage, s.prefix,
                                        registered.isEmpty() ? QString()
                                                             : QStringLiteral("; the install registered in %1%2/registry is the one in %3")
                                                                   .arg(stage, s.machine, registered)));
    return 0;
}

int run(const QStringList &args)
{
    const QString command = args.value(0);
    if (command == QLatin1String("folders") && args.size() >= 2)
        return checkFolders(args.mid(1));
    if (command == QLatin1String("modes") && args.size() == 2)
        return mendModes(args[1]);
    if (command == QLatin1String("install") && args.value(1) == QLatin1String("--"))
        return install(args.mid(2));
    if (command == QLatin1String("uninstall") && args.value(1) == QLatin1String("--")) {
        try {
            return uninstall(args.mid(2));
        } catch (const inst::Failure &f) {
            // Said as the installed uninstall says it.
            const QString prefix = QStringLiteral("orvane-uninstall: ");
            throw inst::Failure(f.text().startsWith(prefix) ? f.text() : prefix + f.text(), f.code());
        }
    }
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    return inst::RunTool(argc, argv, kUsage, QString(), run);
}
