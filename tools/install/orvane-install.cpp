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

#include "platform/shell/qvTrustedFile.h"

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
    "                           library, class, shell, build-library, record (a value may be \"\").\n"
    "                           ENTRY: file SOURCE DEST MODE | link TARGET DEST | folder DEST,\n"
    "                           with DEST a final path (without destdir) and MODE octal.\n"
    "With --hex, every argument after it is the hex digits of its bytes.\n";

void say(FILE *to, const QString &text)
{
    std::fputs(QFile::encodeName(text).append('\n').constData(), to);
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
        while (::lstat(QFile::encodeName(existing).constData(), &st) != 0 && errno == ENOENT && existing != QLatin1String("/"))
            existing = QDir::cleanPath(existing + QStringLiteral("/.."));
        QString why;
        if (!qv::shell::IsTrustedFolder(existing, &why)) {
            say(stderr, why);
            return 1;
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
    QString destdir, prefix, machine, programDir, extensionDir, library, classId, shell, buildLibrary, record;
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
        {QStringLiteral("build-library"), &s.buildLibrary}, {QStringLiteral("record"), &s.record},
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
    QList<QStringList> removed;    // what its unregistration removes: root, key, value name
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
            r.removed.append({v.root, v.key, v.name});
    // Deepest keys first, so that a key goes once its subkeys have gone.
    std::stable_sort(r.removed.begin(), r.removed.end(), [](const QStringList &a, const QStringList &b) {
        return a[1].count(QLatin1Char('\\')) > b[1].count(QLatin1Char('\\'));
    });
    return r;
}

const QString kDestinationRule = QStringLiteral(
    ". Every folder the install writes into, and every folder above it, must be writable by its owner only (root or the "
    "user installing), as the context-menu entry requires of its files; otherwise another user could put files the "
    "install would ship or run. Choose another PREFIX (or DESTDIR), or take the write permission off that folder "
    "(chmod g-w,o-w) if no one else needs it.");

// A refusal before anything of the install was written. One the system gave for want of rights,
// to a user other than root, says what the install needs rather than blaming the folder.
inst::Failure refused(const inst::Failure &f, const QString &rule)
{
    if (::geteuid() != 0 && (f.code() == EACCES || f.code() == EPERM))
        return inst::Failure(QStringLiteral("Refused: %1. Nothing was installed. The install needs root (sudo make install); as "
                                            "another user, set ORVANE_MACHINE_DIR to a folder of your own and a PREFIX (or "
                                            "DESTDIR) you may write into.")
                                 .arg(f.text()));
    return inst::Failure(QStringLiteral("Refused: %1. Nothing was installed%2").arg(f.text(), rule));
}

// The record of the install of `s` into `finalDir`, from what the build installs.
inst::Record planRecord(const Settings &s, const QString &finalDir, const Registration &registration)
{
    inst::Record record;
    record.programDir = finalDir;
    record.machine = s.machine;
    record.library = s.library;
    record.serverKey = QStringLiteral("CLSID\\%1\\InprocServer32").arg(s.classId);
    record.note = s.record;
    record.values = registration.removed;
    record.folders = {s.programDir};
    for (const Entry &e : s.entries) {
        const QString where = e.kind == Entry::Folder ? e.dest : inst::FolderOf(e.dest);
        // Folders inside the program folder that hold its files go with it.
        for (QString d = where; d.startsWith(s.programDir + QLatin1Char('/')); d = inst::FolderOf(d))
            record.folders.append(d);
        if (e.kind != Entry::Folder)
            (s.extensionDir.isEmpty() || where != s.extensionDir ? record.files : record.extensions).append(e.dest);
    }
    return record;
}

QStringList deepestFirst(QStringList folders)
{
    folders.removeDuplicates();
    std::sort(folders.begin(), folders.end(), std::greater<QString>());
    return folders;
}

int install(const QStringList &args)
{
    const Settings s = parse(args);
    const QString stage = s.destdir;
    QStringList made; // folders the install made, as walked
    const QString machineName = inst::FileName(s.machine);

    // The stage and the machine folder first, for the lock; nothing of the install is made before
    // the lock is held.
    inst::Folder above, registry, installs;
    QString machineHere;
    try {
        if (!stage.isEmpty())
            inst::OpenFolder(stage, {true, false, QString(), nullptr});
        above = inst::OpenFolder(stage + inst::FolderOf(s.machine), {true, false, QString(), &made});
    } catch (const inst::Failure &f) {
        throw refused(f, kDestinationRule);
    }
    machineHere = above.child(machineName);
    const QString machineRule = QStringLiteral(": the machine data under %1 must belong to root (or the user installing) and be "
                                               "writable by its owner only.").arg(machineHere);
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
        throw refused(f, machineRule);
    }

    // The program folder: its final path is the real one unless the install is staged.
    Destination dest(stage, &made);
    const inst::Folder *programFolder = nullptr;
    try {
        programFolder = &dest.folder(s.programDir);
        for (const Entry &e : s.entries)
            dest.folder(e.kind == Entry::Folder ? e.dest : inst::FolderOf(e.dest));
    } catch (const inst::Failure &f) {
        throw refused(f, kDestinationRule);
    }
    const inst::Folder &program = *programFolder;
    const QString finalDir = stage.isEmpty() ? program.path() : s.programDir;
    const QString libraryPath = finalDir + QLatin1Char('/') + s.library;

    const std::optional<Registration> registration = learnRegistration(s, finalDir);
    // The folders this run made, innermost first, once they are empty again.
    const auto takeBackFolders = [&] {
        QStringList reversed = made;
        std::reverse(reversed.begin(), reversed.end());
        inst::RemoveEmptyFolders(reversed);
    };
    if (!registration) {
        takeBackFolders();
        say(stderr, QStringLiteral("Cannot register %1: its registration fails even in an empty registry. Nothing was installed.")
                        .arg(libraryPath));
        return 1;
    }

    inst::Record record = planRecord(s, finalDir, *registration);
    // What this run adds, taken away again when a copy fails (a full disk): files that were there
    // before stay, replaced or not.
    QList<std::pair<const inst::Folder *, QString>> added;
    try {
        for (const Entry &e : s.entries) {
            if (e.kind == Entry::Folder) {
                const inst::Folder &f = dest.folder(e.dest);
                if (::fchmod(f.fd(), 0755) != 0)
                    inst::FailErrno(f.path(), errno);
                continue;
            }
            const inst::Folder &f = dest.folder(inst::FolderOf(e.dest));
            const QString name = inst::FileName(e.dest);
            inst::RemoveScratch(f, name); // left by an install cut off before
            if (!inst::HasEntry(f, name))
                added.append({&f, name});
            if (e.kind == Entry::File)
                inst::PutFile(f, name, e.source, e.mode);
            else
                inst::PutLink(f, name, e.source);
            std::printf("-- Installing: %s\n", QFile::encodeName(f.child(name)).constData());
        }
    } catch (const inst::Failure &f) {
        for (const auto &[folder, name] : added)
            inst::RemoveEntry(*folder, name);
        takeBackFolders();
        throw inst::Failure(f.text() + QStringLiteral(". Nothing was installed; what this run had written is removed again."));
    }
    if (::fchmod(program.fd(), 0755) != 0)
        inst::FailErrno(program.path(), errno);
    for (const QString &m : made)
        if (stage.isEmpty() || m.startsWith(stage + QLatin1Char('/')))
            record.folders.append(m.mid(stage.size()));
    record.folders = deepestFirst(record.folders);
    inst::RemoveScratch(program, inst::kRecordName);
    inst::PutData(program, inst::kRecordName, inst::EncodeRecord(record), 0644);
    std::fflush(stdout);

    const QString script = program.child(inst::kUninstallName);
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(machineHere));
    try {
        inst::SetText(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Tolvex"), QStringLiteral("InstallPath"), finalDir);
        inst::WriteValues(registration->written);
    } catch (const inst::Failure &f) {
        say(stderr, QStringLiteral("Cannot register %1 in %2/registry (%3; run the install as root, or set ORVANE_MACHINE_DIR). "
                                   "The installed files stay; remove them with %4.")
                        .arg(libraryPath, machineHere, f.text(), script));
        return 1;
    }
    // Noted for the uninstall of another install, which may hand the entry to this one.
    inst::RemoveScratch(installs, s.record);
    inst::PutData(installs, s.record, QFile::encodeName(finalDir), 0644);
    say(stdout, QStringLiteral("-- Registered: %1 in %2/registry").arg(libraryPath, machineHere));
    say(stdout, QStringLiteral("-- Installed in %1; uninstall with %2. Quit GNOME Files (nautilus -q) to see the change.")
                    .arg(program.path(), script));
    return 0;
}

// `make uninstall`: the build's own code undoes the install in the program folder, which it opens
// through the checked walk; one another user could have made or written is refused.
int uninstall(const QStringList &args)
{
    const Settings s = parse(args);
    const QString stage = s.destdir;
    inst::Folder program;
    try {
        program = inst::OpenFolderIfThere(stage + s.programDir);
    } catch (const inst::Failure &f) {
        throw inst::Failure(QStringLiteral("Refused: %1. Nothing was removed: another user may have made or "
                                           "written the program folder, so nothing in it is the install's for certain; check "
                                           "its files and remove them by hand.")
                                .arg(f.text()));
    }
    if (!program.isOpen()) {
        QString registered;
        try {
            qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(stage + s.machine));
            registered = inst::QueryText(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Tolvex"), QStringLiteral("InstallPath"))
                             .value_or(QString());
        } catch (const inst::Failure &) {
            // only for the message
        }
        inst::SayUninstall(stdout, QStringLiteral("nothing left to remove under %1%2%3")
                                       .arg(stage, s.prefix,
                                            registered.isEmpty() || registered == s.programDir
                                                ? QString()
                                                : QStringLiteral("; the install registered in %1%2/registry is the one in %3")
                                                      .arg(stage, s.machine, registered)));
        return 0;
    }
    const QString finalDir = stage.isEmpty() ? program.path() : s.programDir;
    inst::Record record;
    if (inst::HasEntry(program, inst::kRecordName)) {
        record = inst::ReadRecord(program);
        if (record.programDir != finalDir && record.programDir != s.programDir)
            throw inst::Failure(QStringLiteral("%1: the record of another install, in %2; nothing was removed")
                                    .arg(program.child(inst::kRecordName), record.programDir));
    } else {
        // An install cut off before it wrote its record: what this build installs tells what to undo.
        const std::optional<Registration> registration = learnRegistration(s, finalDir);
        if (!registration)
            throw inst::Failure(program.path() + QStringLiteral(": it has no record, and the build's registration cannot be learnt"));
        record = planRecord(s, finalDir, *registration);
        record.folders = deepestFirst(record.folders);
    }
    inst::UndoInstall(program, record, stage, s.machine);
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
