// The install's library driven directly: the walk, the atomic writes, the scratch clean-up, the
// mode repair of the machine data, its lock, the registry work and the uninstall's record.
#include "platform/registry/Registry.h"
#include "platform/registry/TempHives.h"
#include "qvBoundedChild.h"
#include "qvForkedChild.h"
#include "qvInstallRegistry.h"
#include "qvInstallWork.h"
#include "qvMachineData.h"
#include "qvSystemText.h"
#include "qvTestEnv.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace inst = qv::install;
namespace reg = qv::reg;

namespace {

// The system's reasons in the user's language, as the worker gives them.
class UserLocale : public ::testing::Environment {
public:
    // Adopts the environment's locale for the whole run, so SystemText(errno) in the expectations
    // uses the same language as the failures the worker builds.
    void SetUp() override { std::setlocale(LC_ALL, ""); }
};
::testing::Environment *const kUserLocale = ::testing::AddGlobalTestEnvironment(new UserLocale);

// Paths in the byte form that POSIX calls take.
QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// The mode bits of an entry, links not followed; kGone when there is none.
constexpr mode_t kGone = mode_t(-1);
// lstat, so a link reports its own mode; 07777 keeps the permission bits together with setuid,
// setgid and sticky. kGone has bits outside 07777, so it never equals a real result.
mode_t LMode(const QString &path)
{
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0 ? st.st_mode & 07777 : kGone;
}

// A file that cannot be opened gives a marker text rather than an empty array, so it never matches
// expected content by accident.
QByteArray Content(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Whether `fd` holds the very folder `path` names.
bool SameFile(int fd, const QString &path)
{
    // Same device and same inode; stat follows links, so path may name the folder through a link.
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(Native(path).constData(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}


// A private temporary folder, 0755 so that the walk from "/" passes it.
struct Base {
    // The walk judges every folder from "/" down, so the base is opened to 0755; a failed chmod is
    // reported without stopping the test.
    Base() { EXPECT_EQ(::chmod(Native(path).constData(), 0755), 0) << path.toStdString(); }
    QTemporaryDir tmp;
    // Canonical, so the expected paths contain no links of their own.
    const QString path = QDir(tmp.path()).canonicalPath();
};

// One entry of a tree to build: a path below the tree's root ("" for the root itself, "../x" for
// a file beside it), its kind, mode, link target ("%b" is the base) and owner.
struct Node {
    // GroupWritable and OpenByAccessList are folders whose group or access list lets others write.
    enum Kind { Folder, File, Fifo, SymLink, HardLink, GroupWritable, OpenByAccessList };
    QString path;
    Kind kind = File;
    mode_t mode = 0644;
    QString target; // a link's text, or for a hard link the path (below the root) it shares
    // uid_t(-1) means the entry keeps the owner it was made with.
    uid_t owner = uid_t(-1);

    // A copy of this node given to uid; Build applies the owner in its last pass.
    Node by(uid_t uid) const
    {
        Node n = *this;
        n.owner = uid;
        return n;
    }
};
Node Dir(const QString &path, mode_t mode = 0755) { return {path, Node::Folder, mode, {}, uid_t(-1)}; }
Node File(const QString &path, mode_t mode = 0644) { return {path, Node::File, mode, {}, uid_t(-1)}; }
Node Fifo(const QString &path, mode_t mode = 0666) { return {path, Node::Fifo, mode, {}, uid_t(-1)}; }
Node Sym(const QString &path, const QString &target) { return {path, Node::SymLink, 0, target, uid_t(-1)}; }
Node Hard(const QString &path, const QString &shares) { return {path, Node::HardLink, 0, shares, uid_t(-1)}; }
// 0775 and of the group "staff": others may join it.
Node StaffDir(const QString &path) { return {path, Node::GroupWritable, 0775, {}, uid_t(-1)}; }
// Another user than the one running the tests.
uid_t OtherUser()
{
    // Never the user running the tests, so whatever is opened to this user is open to someone
    // else.
    return ::geteuid() == kNobody ? kNobody - 1 : kNobody;
}
// 0755, but its access list lets another user write.
Node AclDir(const QString &path) { return {path, Node::OpenByAccessList, 0755, {}, uid_t(-1)}; }

// Rows that give entries to another user or group are left out for anyone but root, and those
// that need the group "staff" where there is none.
bool Skips(const char *what, bool needsRoot, const QList<Node> &tree)
{
    // A row needs the group "staff" as soon as any of its nodes is GroupWritable.
    const bool staff = std::any_of(tree.cbegin(), tree.cend(), [](const Node &n) { return n.kind == Node::GroupWritable; });
    const char *why = nullptr;
    if (needsRoot && !CanDropPrivileges())
        why = "needs root to give entries to another user";
    else if (staff && (StaffGroup() == gid_t(-1) || !CanDropPrivileges()))
        why = "needs root and the group \"staff\"";
    // Prints its own skip line and lets the caller go on with the next row, where GTEST_SKIP would
    // end the whole test.
    if (why)
        std::cout << "[ SKIPPED  ] \"" << what << "\": " << why << '\n';
    return why != nullptr;
}

// "%m" is replaced before "%b". Example: with base "/t" and root "/t/machine", "%m/registry" gives
// "/t/machine/registry"; without a root, "%m" just disappears.
QString Expand(QString text, const QString &base, const QString &root = QString())
{
    return text.replace(QStringLiteral("%m"), root).replace(QStringLiteral("%b"), base);
}

// Makes `dir` and the folders above it that are missing, 0755 whatever the umask.
void MakeFolders(const QString &dir)
{
    // Recurses up to the nearest existing folder and makes the rest on the way back, outermost
    // first.
    if (QFileInfo::exists(dir))
        return;
    // An ASSERT in the inner call only returns from that call, so its failure is checked here as
    // well to stop this one too.
    ASSERT_NO_FATAL_FAILURE(MakeFolders(QFileInfo(dir).path()));
    ASSERT_EQ(::mkdir(Native(dir).constData(), 0755), 0) << dir.toStdString();
    // mkdir's mode is cut by the umask, so chmod sets 0755 again; under umask 077, mkdir alone
    // would give 0700.
    ASSERT_EQ(::chmod(Native(dir).constData(), 0755), 0);
}

// Makes `nodes` below `root` (missing folders on the way 0755); the folders get their modes and
// every entry its owner last, so that nothing blocks the making.
void Build(const QString &root, const QString &base, const QList<Node> &nodes)
{
    // An empty path is the root itself; cleanPath turns "../x" into the entry beside the root.
    const auto at = [&](const Node &n) { return n.path.isEmpty() ? root : QDir::cleanPath(root + QLatin1Char('/') + n.path); };
    ASSERT_NO_FATAL_FAILURE(MakeFolders(root));
    for (const Node &n : nodes) {
        const QString path = at(n);
        const QByteArray p = Native(path);
        ASSERT_NO_FATAL_FAILURE(MakeFolders(QFileInfo(path).path()));
        switch (n.kind) {
        case Node::Folder:
        case Node::GroupWritable:
        case Node::OpenByAccessList:
            // All three folder kinds start as plain 0755 folders; their modes, group and access
            // list come in the second pass.
            ASSERT_NO_FATAL_FAILURE(MakeFolders(path));
            break;
        case Node::File: {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
            // Each file holds its own path below the root, so Content(base + "/source") is
            // "source" and a file can be recognised by what it holds.
            f.write(n.path.toUtf8());
            f.close();
            // Set after the file exists, since the mode that open gives is cut by the umask.
            ASSERT_EQ(::chmod(p.constData(), n.mode), 0);
            break;
        }
        case Node::Fifo:
            ASSERT_EQ(::mkfifo(p.constData(), 0600), 0) << path.toStdString();
            ASSERT_EQ(::chmod(p.constData(), n.mode), 0);
            break;
        case Node::SymLink:
            // The link text is only expanded, never resolved: "%b/real" becomes an absolute
            // target, while "real" stays relative.
            ASSERT_EQ(::symlink(Native(Expand(n.target, base)).constData(), p.constData()), 0) << path.toStdString();
            break;
        case Node::HardLink:
            // A hard link shares the entry at target below the root, so both names then have two
            // links.
            ASSERT_EQ(::link(Native(QDir::cleanPath(root + QLatin1Char('/') + n.target)).constData(), p.constData()), 0)
                << path.toStdString();
            break;
        }
    }
    // This second pass runs through the list backwards, so an entry listed earlier gets its mode
    // and owner after the entries listed later. A folder set to 0700 or given away here then
    // cannot hinder work on entries handled before it.
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it) {
        const QByteArray p = Native(at(*it));
        if (it->kind == Node::Folder || it->kind == Node::GroupWritable) {
            ASSERT_EQ(::chmod(p.constData(), it->mode), 0);
        }
        if (it->kind == Node::GroupWritable) {
            // Owned by root and of the group "staff".
            ASSERT_EQ(::chown(p.constData(), 0, StaffGroup()), 0) << std::strerror(errno);
        }
        if (it->kind == Node::OpenByAccessList) {
            // The access list of setfacl -m u:<other>:rwx on a 0755 folder.
            struct Entry {
                quint16 tag, perm;
                quint32 id;
            };
            const quint32 none = 0xffffffffu;
            const Entry entries[] = {{0x01, 7, none}, {0x02, 7, quint32(OtherUser())}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}};
            // The attribute value as it is stored: a 4-byte header, then each entry's bytes as
            // laid out in memory. setxattr fails where the file system has no access lists.
            QByteArray value("\x02\x00\x00\x00", 4);
            for (const Entry &e : entries)
                value.append(reinterpret_cast<const char *>(&e), sizeof e);
            ASSERT_EQ(::setxattr(p.constData(), "system.posix_acl_access", value.constData(), size_t(value.size()), 0), 0)
                << std::strerror(errno);
        }
        if (it->owner != uid_t(-1)) {
            // lchown changes a link itself, not what it points to; the group stays as it is.
            ASSERT_EQ(::lchown(p.constData(), it->owner, gid_t(-1)), 0) << std::strerror(errno);
        }
    }
}

// The row's tree made below `root`; false when the row is left out for this user (or failed).
bool Prepared(const char *what, bool needsRoot, const QString &root, const QString &base, const QList<Node> &tree)
{
    if (Skips(what, needsRoot, tree))
        return false;
    Build(root, base, tree);
    // Build reports failure only through gtest, so HasFatalFailure tells whether it finished.
    return !::testing::Test::HasFatalFailure();
}

// What `body` printed on stdout (the descriptor, as the mode repair prints).
QString Printed(const std::function<void()> &body)
{
    // Output already buffered in stdio is written out first, so it is not taken as the body's.
    std::fflush(stdout);
    // An anonymous in-memory file catches the descriptor-level output; the saved descriptor puts
    // stdout back afterwards.
    const int sink = ::memfd_create("printed", MFD_CLOEXEC);
    const int saved = ::dup(STDOUT_FILENO);
    // When the redirect cannot be made, body does not run and a marker text that matches no
    // expected line is returned.
    if (sink < 0 || saved < 0 || ::dup2(sink, STDOUT_FILENO) < 0)
        return QStringLiteral("(stdout could not be caught)");
    body();
    // Flushed again before stdout is put back, so all of body's stdio output lands in the sink.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    ::lseek(sink, 0, SEEK_SET);
    // The offset was moved back to the start just above, since the writes had left it at the end.
    while ((n = ::read(sink, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(sink);
    // Decoded in the local encoding, the one the messages were printed in.
    return QString::fromLocal8Bit(out);
}

// ---- The walk

struct WalkRow {
    const char *what;
    QList<Node> tree; // below the base
    QString path;
    QString reaches;  // the folder it opens; empty when refused, or closed (missing, IfThere)
    QString refusal;  // a fragment of the failure
    bool needsRoot;
    // Open calls OpenFolder, IfThere calls OpenFolderIfThere, and Make calls OpenFolder with make
    // set.
    enum Call { Open, IfThere, Make } call;
    // The rows show what ownedBelow changes: below it, a folder open to others' writes is
    // accepted, but one owned by another user is still refused. ownedBelow itself is judged whole.
    QString ownedBelow;
    QStringList made; // with Make: the folders it made, outermost first

    WalkRow asRoot() const { return with([](WalkRow &r) { r.needsRoot = true; }); }
    // The comma operator lets one lambda set both fields.
    WalkRow ifThere(const QString &below = {}) const { return with([&](WalkRow &r) { r.call = IfThere, r.ownedBelow = below; }); }
    WalkRow making(const QStringList &folders) const { return with([&](WalkRow &r) { r.call = Make, r.made = folders; }); }
    // Copies the row and applies change, so the builders can be chained without altering the
    // original.
    WalkRow with(const std::function<void(WalkRow &)> &change) const
    {
        WalkRow r = *this;
        change(r);
        return r;
    }
};
// A row that must open path and land on the folder named by reaches.
WalkRow Opens(const char *what, const QList<Node> &tree, const QString &path, const QString &reaches)
{
    return {what, tree, path, reaches, {}, false, WalkRow::Open, {}, {}};
}
// A row whose failure text must contain refusal after expansion.
WalkRow Refuses(const char *what, const QList<Node> &tree, const QString &path, const QString &refusal)
{
    return {what, tree, path, {}, refusal, false, WalkRow::Open, {}, {}};
}

TEST(Walk, OpensTheFolderAPathNamesOrRefusesItWithTheReason)
{
    const QList<WalkRow> rows = {
        Opens("a folder", {Dir("a")}, "%b/a", "%b/a"),
        Refuses("a relative path", {}, "tmp", "tmp: not an absolute path"),
        Refuses("a missing folder", {}, "%b/none", "%b/none: " + SystemText(ENOENT)),
        Opens("a missing folder, if there", {}, "%b/none/deeper", {}).ifThere(),
        Refuses("a file on the way", {File("f")}, "%b/f/x", "%b/f: " + SystemText(ENOTDIR)),
        // An absolute target starts again at "/", not at the link's folder.
        Opens("an absolute link", {Dir("real"), Sym("l", "%b/real")}, "%b/l", "%b/real"),
        Opens("a relative link", {Dir("real"), Sym("l", "real")}, "%b/l", "%b/real"),
        Opens("..", {Dir("a"), Dir("b")}, "%b/a/../b", "%b/b"),
        Opens("a link to ../b", {Dir("a"), Dir("b"), Sym("a/l", "../b")}, "%b/a/l", "%b/b"),
        // ".." after a link goes up from where the link led, as the kernel's look-up does.
        Opens(".. after a link", {Dir("a/deep"), Sym("la", "a/deep")}, "%b/la/..", "%b/a"),
        Opens("our link in a sticky folder", {Dir("real"), Dir("sticky", 01777), Sym("sticky/l", "%b/real")}, "%b/sticky/l", "%b/real"),
        Refuses("another user's link in a sticky folder", {Dir("real"), Dir("sticky", 01777), Sym("sticky/l", "%b/real").by(kNobody)},
                "%b/sticky/l", "%b/sticky/l: owned by uid 65534")
            .asRoot(),
        Refuses("a folder anyone may write", {Dir("w/in"), Dir("w", 0777)}, "%b/w/in", "%b/w: writable by others"),
        Refuses("a folder a shared group may write", {StaffDir("g")}, "%b/g", "%b/g: writable by its group"),
        Refuses("a folder another user may write by its access list", {AclDir("acl")}, "%b/acl",
                QStringLiteral("%b/acl: writable by user %1 through its access list").arg(OtherUser())),
        Opens("a folder anyone may write, below ownedBelow", {Dir("m/w", 0777)}, "%b/m/w", "%b/m/w").ifThere("%b/m"),
        Refuses("ownedBelow itself is judged whole", {Dir("m", 0777)}, "%b/m", "%b/m: writable by others").ifThere("%b/m"),
        Refuses("another user's folder, below ownedBelow", {Dir("m/o").by(kNobody)}, "%b/m/o", "%b/m/o: owned by uid 65534")
            .ifThere("%b/m")
            .asRoot(),
        Refuses("a loop of links", {Sym("x", "y"), Sym("y", "x")}, "%b/x", "%b/x: " + SystemText(ELOOP)),
        Opens("missing folders made", {Dir("e")}, "%b/e/n1/n2", "%b/e/n1/n2").making({"%b/e/n1", "%b/e/n1/n2"}),
    };
    // Each row gets its own Base, so no row sees another row's tree.
    for (const WalkRow &r : rows) {
        SCOPED_TRACE(r.what);
        const Base base;
        if (!Prepared(r.what, r.needsRoot, base.path, base.path, r.tree))
            continue;
        // Row texts here only use "%b".
        const auto x = [&](const QString &text) { return Expand(text, base.path); };
        // A walk that never ends fails here instead of holding the run.
        RunWithDeadline(10, [&] {
            const ScopedUmask mask(077); // made folders are 0755 whatever the umask
            // Filled through options.made with the folders the walk created.
            QStringList made;
            try {
                inst::WalkOptions options;
                options.make = r.call == WalkRow::Make;
                options.made = &made;
                options.ownedBelow = x(r.ownedBelow);
                const inst::Folder folder = r.call == WalkRow::IfThere ? inst::OpenFolderIfThere(x(r.path), x(r.ownedBelow))
                                                                       : inst::OpenFolder(x(r.path), options);
                // An ASSERT here returns from the lambda only; the row has failed and the loop
                // goes on.
                ASSERT_TRUE(r.refusal.isEmpty()) << "opened, not refused";
                // IfThere returns a closed folder, not a failure, when the path is missing.
                ASSERT_EQ(folder.isOpen(), !r.reaches.isEmpty());
                if (folder.isOpen()) {
                    // Compared by device and inode, so landing on another folder fails even if the
                    // text of its path would match.
                    EXPECT_TRUE(SameFile(folder.fd(), x(r.reaches))) << "opened another folder than " << x(r.reaches).toStdString();
                }
            } catch (const inst::Failure &f) {
                ASSERT_FALSE(r.refusal.isEmpty()) << f.text().toStdString();
                EXPECT_TRUE(f.text().contains(x(r.refusal))) << f.text().toStdString();
            }
            QStringList expected;
            for (const QString &dir : r.made)
                expected.append(x(dir));
            // A row that makes nothing expects an empty list.
            EXPECT_EQ(made, expected);
            // Under umask 077, a mode of 0755 shows that the walk set the mode itself.
            for (const QString &dir : made)
                EXPECT_EQ(LMode(dir), 0755u) << dir.toStdString();
        });
    }
}

// ---- The atomic writes

// The events inotify gives for `name` in the folder `dir` while `body` runs.
QStringList EventsOf(const QString &dir, const QString &name, const std::function<void()> &body)
{
    // Non-blocking, so the reads after body stop once the queue is empty instead of waiting.
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0 || ::inotify_add_watch(in, Native(dir).constData(),
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE) < 0)
        return {QStringLiteral("(no watch)")};
    // The events queue up in the kernel while body runs, and are read afterwards.
    body();
    const struct {
        uint32_t mask;
        const char *text;
    } kinds[] = {{IN_CREATE, "created"},       {IN_DELETE, "deleted"},   {IN_MOVED_FROM, "moved away"}, {IN_MOVED_TO, "moved in"},
                 {IN_MODIFY, "written"},       {IN_ATTRIB, "mode set"},  {IN_CLOSE_WRITE, "closed"}};
    QStringList events;
    // Aligned for the inotify_event records read into it.
    alignas(struct inotify_event) char buffer[65536];
    ssize_t n;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(p);
            // Only events on the final name count; those on scratch files with other names are
            // passed over.
            if (e->len > 0 && QFile::decodeName(e->name) == name) {
                for (const auto &k : kinds)
                    if (e->mask & k.mask)
                        events.append(QString::fromLatin1(k.text));
            }
            // Records vary in length: a fixed header followed by len bytes of name.
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    ::close(in);
    return events;
}

// Whatever had the name is replaced in one rename: no one ever sees the name missing, a half
// written file, or the old file written over.
TEST(AtomicWrites, TheNameIsOnlyEverRenamedIntoPlace)
{
    // Link puts a symbolic link, Data writes bytes and Copy copies a file; each must replace d/e.
    enum class Put { Link, Data, Copy };
    const struct {
        const char *what;
        QList<Node> before; // below the base; the entry is d/e
        Put put;
    } rows[] = {
        {"a link over a link", {Sym("d/e", "old")}, Put::Link},
        {"a link over a file", {File("d/e")}, Put::Link},
        {"data over a file", {File("d/e", 0600)}, Put::Data},
        {"data over a link to a file outside", {File("out", 0600), Sym("d/e", "%b/out")}, Put::Data},
        {"a copy over a file", {File("d/e", 0600), File("source", 0600)}, Put::Copy},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const Base base;
        const QString entry = base.path + "/d/e";
        ASSERT_NO_FATAL_FAILURE(Build(base.path, base.path, r.before));
        const inst::Folder d = inst::OpenFolder(base.path + "/d");
        const QStringList events = EventsOf(d.path(), "e", [&] {
            try {
                switch (r.put) {
                // The put calls return void, so return here just ends the lambda.
                case Put::Link: return inst::PutLink(d, "e", "new");
                case Put::Data: return inst::PutData(d, "e", "new", 0644);
                case Put::Copy: return inst::PutFile(d, "e", base.path + "/source", 0755);
                }
            } catch (const inst::Failure &f) {
                ADD_FAILURE() << f.text().toStdString();
            }
        });
        // The only event on the name is "moved in": it was never created, written, deleted or
        // given a mode in place.
        EXPECT_EQ(events, QStringList{"moved in"});
        if (r.put == Put::Link) {
            // PutLink wrote the relative text "new"; symLinkTarget resolves it inside d.
            EXPECT_EQ(QFile::symLinkTarget(entry), base.path + "/d/new");
        } else {
            EXPECT_FALSE(QFileInfo(entry).isSymLink());
            EXPECT_EQ(Content(entry), r.put == Put::Data ? "new" : "source");
            // The mode is the one asked for, not the old file's 0600.
            EXPECT_EQ(LMode(entry), r.put == Put::Data ? 0644u : 0755u);
        }
        // The file the old link pointed to is neither written nor changed in mode.
        if (QFileInfo::exists(base.path + "/out")) {
            EXPECT_EQ(Content(base.path + "/out"), "out");
            EXPECT_EQ(LMode(base.path + "/out"), 0600u);
        }
        // Afterwards the folder holds only the name, so no scratch file is left.
        EXPECT_EQ(QDir(d.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"e"})
            << "a scratch file was left";
    }
}

// ---- The scratch files of an interrupted write

TEST(RemoveScratch, RemovesExactlyTheScratchFilesAndLinksOfTheName)
{
    // From the rows: a scratch entry of this name is "." + name + "." + exactly 16 lower-case hex
    // digits, and only a file or a symbolic link of that shape is removed. Folders and FIFOs of
    // that shape stay.
    const QString name = QStringLiteral("orvane-uninstall.list");
    const struct {
        const char *what;
        Node entry; // in the folder d
        bool removed;
    } rows[] = {
        {"its scratch file", File(".orvane-uninstall.list.0123456789abcdef"), true},
        {"its scratch link", Sym(".orvane-uninstall.list.fedcba9876543210", "nowhere"), true},
        {"the name itself", File("orvane-uninstall.list"), false},
        {"15 hex digits", File(".orvane-uninstall.list.0123456789abcde"), false},
        {"17 hex digits", File(".orvane-uninstall.list.0123456789abcdef0"), false},
        {"upper-case hex digits", File(".orvane-uninstall.list.0123456789ABCDEF"), false},
        {"not a hex digit", File(".orvane-uninstall.list.0123456789abcdeg"), false},
        {"no leading dot", File("xorvane-uninstall.list.0123456789abcdef"), false},
        {"another separator", File(".orvane-uninstall.list-0123456789abcdef"), false},
        {"another name's scratch", File(".orvane-uninstall.0123456789abcdef"), false},
        {"a longer name's scratch", File(".orvane-uninstall.lists.0123456789abcdef"), false},
        {"a folder of that shape", Dir(".orvane-uninstall.list.0123456789abcdef"), false},
        {"a FIFO of that shape", Fifo(".orvane-uninstall.list.0123456789abcdef"), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const Base base;
        Node entry = r.entry;
        entry.path = QStringLiteral("d/") + entry.path;
        ASSERT_NO_FATAL_FAILURE(Build(base.path, base.path, {entry}));
        const inst::Folder d = inst::OpenFolder(base.path + "/d");
        try {
            const QStringList removed = inst::RemoveScratch(d, name);
            // The full paths of what was removed; a row whose entry stays expects an empty list.
            EXPECT_EQ(removed, r.removed ? QStringList{base.path + "/" + entry.path} : QStringList());
        } catch (const inst::Failure &f) {
            ADD_FAILURE() << f.text().toStdString();
        }
        // Checked on disk as well: the entry is gone exactly when it was reported as removed.
        EXPECT_EQ(LMode(base.path + "/" + entry.path) == kGone, r.removed);
    }
}

// ---- The mode repair of the machine data

const QString kThumb = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString kThumb2 = QStringLiteral("FEDCBA9876543210FEDCBA9876543210FEDCBA98");
const QString kNote = QStringLiteral("0123456789abcdef0123456789abcdef");

using Modes = QList<QPair<QString, mode_t>>;

// One case of the mode repair.
struct MendRow {
    const char *what;
    QList<Node> before; // below the machine folder
    Modes after;        // each entry's mode afterwards, kGone for none
    QStringList lines;  // every line it prints; "%m" is the machine folder
    QString refusal;    // a fragment of the failure; empty when it mends
    bool needsRoot;

    MendRow asRoot() const
    {
        MendRow r = *this;
        r.needsRoot = true;
        return r;
    }
};
MendRow Mends(const char *what, const QList<Node> &before, const Modes &after, const QStringList &lines = {})
{
    return {what, before, after, lines, {}, false};
}
MendRow MendRefuses(const char *what, const QList<Node> &before, const Modes &after, const QString &refusal)
{
    return {what, before, after, {}, refusal, false};
}

// From the rows: known entries lose write bits for group and others, lock files become 0200, and
// folders that were open to others' writes are named with a warning. No bit is ever added, and
// modes that keep others out are only noted. Unknown names and anything inside unknown folders are
// left untouched. A link, a FIFO, another user's entry or a sticky machine folder is refused.
TEST(MendModes, BringsWhatItKnowsByNameToItsModeAndLeavesTheRest)
{
    const QString key = "certstore/MY/" + kThumb + ".key";
    const QString cer = "certstore/MY/" + kThumb + ".cer";
    const QString root = QStringLiteral("certstore/Root");
    const QString rootCer = root + "/" + kThumb + ".cer";
    const QString rootCer2 = root + "/" + kThumb2 + ".cer";
    const QString hkcr = QStringLiteral("registry/HKEY_CLASSES_ROOT.reg");
    const QString hklm = QStringLiteral("registry/HKEY_LOCAL_MACHINE.reg");
    // Both sticky rows expect this refusal.
    const QString sticky = QStringLiteral("%m: a sticky folder other users share");
    // Builds the line printed for a changed mode; "%m" is expanded later.
    const auto changed = [](const QString &path, const char *from, const char *to) {
        return QStringLiteral("-- Mode of %m/%1: %2, now %3").arg(path, QLatin1String(from), QLatin1String(to));
    };
    const auto opened = [](const QString &path) {
        return "-- Warning: %m/" + path + " was open to other users' writes: another user may have changed what it holds "
               "(a certificate planted in Root, a renamed key); check it";
    };
    const auto note = [](const QString &path, const char *mode, const char *cannot, const char *bits) {
        return QStringLiteral("-- Note: %m/%1 is %2, so users other than its owner %3; it is left as it is (chmod o+%4 %m/%1 gives it to them)")
            .arg(path, QLatin1String(mode), QLatin1String(cannot), QLatin1String(bits));
    };
    const char *registryHidden = "cannot read the registry below it and do not get the context-menu entry";
    const char *hiveHidden = "cannot read this hive of the registry and may not get the context-menu entry";
    const char *storesHidden = "cannot read the machine's Root certificates below it and their checks do not trust them";
    const char *rootHidden = "cannot list the machine's Root certificates in it and their checks do not trust them";
    const char *rootCerHidden = "cannot read this Root certificate and their checks do not trust it";
    // Worked examples from the rows: 0666 becomes 0644, 0622 becomes 0600 and 0770 becomes 0750,
    // each losing only group and other write. A lock file at 04777 becomes 0200, losing its setuid
    // bit as well.
    const QList<MendRow> rows = {
        Mends("a private key keeps 0600", {File(key, 0600)}, {{key, 0600}}),
        Mends("a private key keeps 0640", {File(key, 0640)}, {{key, 0640}}),
        Mends("a private key loses others' write", {File(key, 0666)}, {{key, 0644}}, {"-- Mode of %m/" + key + ": 0666, now 0644"}),
        Mends("an interrupted import's key stays", {File(key + ".AbC123", 0600)}, {{key + ".AbC123", 0600}}),
        Mends("an interrupted hive write stays", {File(hkcr + ".Xy12Zq", 0600)}, {{hkcr + ".Xy12Zq", 0600}}),
        Mends("an administrator's copies keep their modes",
              {File(hklm + ".backup", 0600), File(hkcr + ".241214", 0666), File(key + ".backup", 0600), File(cer + ".old", 0640)},
              {{hklm + ".backup", 0600}, {hkcr + ".241214", 0666}, {key + ".backup", 0600}, {cer + ".old", 0640}}),
        Mends("unknown names are left exactly as they are", {File("installs/notes.bak", 0666), File("registry/whatever", 0600)},
              {{"installs/notes.bak", 0666}, {"registry/whatever", 0600}}),
        Mends("what it does not know is not looked into, whatever it is",
              {Fifo("registry/pipe"), File("../outside", 0600), Sym("certstore/MY/latest", "%b/outside"), Dir("certstore/MY/old", 0777),
               File("certstore/MY/old/" + kThumb + ".cer", 0666), Dir("installs/old", 0777), File("installs/old/" + kNote, 0666)},
              {{"registry/pipe", 0666}, {"../outside", 0600}, {"certstore/MY/old", 0777}, {"certstore/MY/old/" + kThumb + ".cer", 0666},
               {"installs/old", 0777}, {"installs/old/" + kNote, 0666}}),
        Mends("another user's entry it does not know is left alone", {File("registry/theirs", 0666).by(kNobody)},
              {{"registry/theirs", 0666}})
            .asRoot(),
        Mends("known names lose bits but never gain one, and what keeps other users out is noted",
              {Dir("registry", 0700), Dir("certstore", 0700), Dir("certstore/MY", 0700), Dir("installs", 0700), File(hkcr, 0600),
               File(hklm, 0600), File(cer, 0600), File("installs/" + kNote, 0600), File("registry/install.lock", 0600),
               File(hklm + ".lock", 0644)},
              {{"registry", 0700}, {"certstore", 0700}, {"certstore/MY", 0700}, {"installs", 0700}, {hkcr, 0600}, {hklm, 0600},
               {cer, 0600}, {"installs/" + kNote, 0600}, {"registry/install.lock", 0200}, {hklm + ".lock", 0200}},
              {note("registry", "0700", registryHidden, "x"), note("certstore", "0700", storesHidden, "x"),
               note(hkcr, "0600", hiveHidden, "r"), note(hklm, "0600", hiveHidden, "r"),
               changed("registry/install.lock", "0600", "0200"), changed(hklm + ".lock", "0644", "0200")}),
        Mends("known names open to other users' writes lose them, and such folders are named",
              {Dir("registry", 0777), Dir("certstore", 0775), Dir("certstore/MY", 0777), Dir(root, 0757), Dir("installs", 0770),
               File(hkcr, 0666), File(hklm, 0664), File(key, 0666), File(cer, 0622), File(rootCer, 0666), File("installs/" + kNote, 0666),
               File("registry/install.lock", 0666), File(hkcr + ".lock", 04777)},
              {{"registry", 0755}, {"certstore", 0755}, {"certstore/MY", 0755}, {root, 0755}, {"installs", 0750}, {hkcr, 0644},
               {hklm, 0644}, {key, 0644}, {cer, 0600}, {rootCer, 0644}, {"installs/" + kNote, 0644}, {"registry/install.lock", 0200},
               {hkcr + ".lock", 0200}},
              {changed("registry", "0777", "0755"), opened("registry"), changed("certstore", "0775", "0755"), opened("certstore"),
               changed("certstore/MY", "0777", "0755"), opened("certstore/MY"), changed(root, "0757", "0755"), opened(root),
               changed("installs", "0770", "0750"), opened("installs"), changed(hkcr, "0666", "0644"), changed(hklm, "0664", "0644"),
               changed(key, "0666", "0644"), changed(cer, "0622", "0600"), changed(rootCer, "0666", "0644"),
               changed("installs/" + kNote, "0666", "0644"), changed("registry/install.lock", "0666", "0200"),
               changed(hkcr + ".lock", "4777", "0200")}),
        Mends("a private key renamed to a certificate's or a hive's name keeps 0600",
              {File(cer, 0600), File(rootCer, 0600), File(hklm, 0600)}, {{cer, 0600}, {rootCer, 0600}, {hklm, 0600}},
              {note(rootCer, "0600", rootCerHidden, "r"), note(hklm, "0600", hiveHidden, "r")}),
        Mends("another program's private folders stay private, the certificates noted once a store",
              {Dir("registry", 0700), Dir("certstore", 0700), Dir(root, 0700), File(rootCer, 0600), File(rootCer2, 0640),
               File(root + "/" + kThumb + ".key", 0600)},
              {{"registry", 0700}, {"certstore", 0700}, {root, 0700}, {rootCer, 0600}, {rootCer2, 0640}},
              {note("registry", "0700", registryHidden, "x"), note("certstore", "0700", storesHidden, "x"),
               note(root, "0700", rootHidden, "rx"),
               "-- Note: 2 certificates of %m/" + root + " cannot be read by users other than their owner (the first, %m/" + rootCer +
                   ", is 0600), so their checks do not trust them; they are left as they are (chmod o+r %m/" + root +
                   "/*.cer gives them to them)"}),
        Mends("a Root store others may enter but not list", {Dir(root, 0711)}, {{root, 0711}}, {note(root, "0711", rootHidden, "r")}),
        Mends("a folder it did not make keeps its mode", {Dir("registry/sub", 0700)}, {{"registry/sub", 0700}}),
        Mends("a folder it did not make that anyone may write is left as it is", {Dir("registry/sub", 0777)},
              {{"registry/sub", 0777}}),
        Mends("the machine folder keeps its mode", {Dir("", 0700), Dir("registry")}, {{"", 0700}}),
        MendRefuses("a sticky machine folder open to all", {Dir("", 01777), Dir("registry", 0700)}, {{"", 01777}, {"registry", 0700}},
                    sticky),
        MendRefuses("a sticky machine folder", {Dir("", 01755), Dir("registry", 0700)}, {{"", 01755}, {"registry", 0700}}, sticky),
        Mends("a lock file with a second link is named and left", {File("../elsewhere", 0640), Hard("registry/install.lock", "../elsewhere")},
              {{"registry/install.lock", 0640}, {"../elsewhere", 0640}},
              {"-- Left as it is: %m/registry/install.lock has 2 links, so its mode is not the install's to change"}),
        Mends("a leftover with a second link stays", {File("../keep", 0600), Hard(hkcr + ".Xy12Zq", "../keep")},
              {{hkcr + ".Xy12Zq", 0600}, {"../keep", 0600}}),
        MendRefuses("a link, not followed", {Dir("registry", 0700), File("../outside", 0600), Sym(hkcr, "%b/outside")},
                    {{"registry", 0700}, {"../outside", 0600}}, "%m/" + hkcr + ": a symbolic link, not the machine's data"),
        MendRefuses("a FIFO at a hive's name", {Dir("registry", 0777), Fifo(hklm)}, {{"registry", 0777}, {hklm, 0666}},
                    "%m/" + hklm + ": neither a regular file nor a folder"),
        MendRefuses("another user's entry, changing nothing",
                    {Dir("registry", 0700), Dir("installs", 0700), File(hkcr, 0600), File(hklm, 0600).by(kNobody)},
                    {{"registry", 0700}, {"installs", 0700}, {hkcr, 0600}, {hklm, 0600}}, "%m/" + hklm + ": owned by uid 65534")
            .asRoot(),
    };
    for (const MendRow &r : rows) {
        SCOPED_TRACE(r.what);
        const Base base;
        // The machine folder sits one level below the base, so "../outside" in a row lands in the
        // base.
        const QString machine = base.path + "/machine";
        if (!Prepared(r.what, r.needsRoot, machine, base.path, r.before))
            continue;
        // Row texts use "%m" for the machine folder and "%b" for the base.
        const auto x = [&](const QString &text) { return Expand(text, base.path, machine); };
        QString refusal;
        const QString printed = Printed([&] {
            try {
                // A refusal is caught inside the body, so Printed always gets to put stdout back.
                inst::MendModes(inst::OpenFolder(machine));
            } catch (const inst::Failure &f) {
                refusal = f.text();
            }
        });
        // A row without a refusal must mend without any failure.
        if (r.refusal.isEmpty())
            EXPECT_EQ(refusal, QString());
        else
            EXPECT_TRUE(refusal.contains(x(r.refusal))) << "refused with: " << refusal.toStdString();
        QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected;
        for (const QString &line : r.lines)
            expected.append(x(line));
        // Both sides are sorted, so the test checks which lines are printed, not their order.
        lines.sort();
        expected.sort();
        EXPECT_EQ(lines, expected);
        // Modes are checked after refusals too; the refused rows expect everything as it was made.
        for (const auto &[path, mode] : r.after)
            EXPECT_EQ(LMode(QDir::cleanPath(machine + "/" + path)), mode) << path.toStdString() << " (octal " << std::oct << mode << ')';
    }
}

// The mode of whichever of `paths` is a FIFO; 0666 when none is one at the moment.
mode_t FifoMode(const QStringList &paths)
{
    // Looks at each name in turn with lstat and stops at the first FIFO.
    for (const QString &path : paths) {
        struct stat st {};
        if (::lstat(Native(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            return st.st_mode & 07777;
    }
    // 0666 is also the mode the FIFO must keep, so the loop below goes on until some FIFO shows
    // another mode.
    return 0666;
}

// An entry swapped between its check and its opening is refused, never changed as what it
// was checked as: a FIFO swapped in for a file keeps its mode.
TEST(MendModes, EntrySwappedBetweenItsCheckAndItsOpeningIsLeftAlone)
{
    const Base base;
    const QString machine = base.path + "/machine";
    const QString file = machine + "/registry/HKEY_CLASSES_ROOT.reg";
    const QStringList both = {file, file + ".fifo"};
    ASSERT_NO_FATAL_FAILURE(Build(machine, base.path, {File("registry/HKEY_CLASSES_ROOT.reg", 0666)}));
    const inst::Folder folder = inst::OpenFolder(machine);
    // A few seconds; a swap that slips past the check shows within a few thousand, on one core too.
    constexpr int kRounds = 20000;
    int round = 0;
    int swaps = 0;
    Printed([&] {
        // Kept for the whole loop; its swap count is read while it still exists.
        const FifoSwapper swapper({file}, 0666);
        // Stops early as soon as a FIFO's mode differs from 0666, since that is the failure this
        // test looks for.
        for (; round < kRounds && FifoMode(both) == 0666; ++round) {
            try {
                inst::MendModes(folder);
            } catch (const inst::Failure &) {
                // refused: what it met changed under it
            }
        }
        swaps = swapper.swaps();
    });
    // Passing means no round changed the FIFO's mode.
    EXPECT_EQ(FifoMode(both), 0666u) << "the FIFO's mode was changed by round " << round;
    // At least one swap happened, so the race was actually exercised.
    EXPECT_GT(swaps, 0);
}

// A store of a few hundred certificates is mended with 64 descriptors, far fewer than its entries;
// running out of descriptors is refused for what it is, never blamed on another user.
TEST(MendModes, ManyCertificatesAreMendedWithAFewDescriptors)
{
    constexpr int kCertificates = 300;
    const Base base;
    const QString machine = base.path + "/machine";
    const QString root = machine + "/certstore/Root";
    QStringList certificates;
    // The store starts at 0777 and each certificate at 0666, so mending has something to change in
    // every entry.
    QList<Node> tree = {Dir("certstore/Root", 0777)};
    for (int i = 0; i < kCertificates; ++i) {
        // Names are the number in upper-case hex, padded to 40 characters: 255 gives 38 zeros
        // followed by "FF".
        certificates.append(root + QStringLiteral("/%1.cer").arg(QString::number(i, 16).toUpper().rightJustified(40, QLatin1Char('0'))));
        tree.append(File(certificates.last().mid(machine.size() + 1), 0666));
    }
    ASSERT_NO_FATAL_FAILURE(Build(machine, base.path, tree));
    const struct {
        const char *what;
        bool spare; // 64 descriptors in all, or none beyond those open
        mode_t store, certificate;
    } rows[] = {
        {"none to spare: refused, nothing changed", false, 0777, 0666},
        {"64 in all: mended", true, 0755, 0644},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        RunWithDeadline(60, [&] {
            // Stdout goes to /dev/null, so the hundreds of mode lines are not printed.
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(quiet, 0);
            ASSERT_EQ(::dup2(quiet, STDOUT_FILENO), STDOUT_FILENO);
            ::close(quiet);
            const inst::Folder folder = inst::OpenFolder(machine);
            // F_DUPFD returns the lowest free descriptor. With the limit set to that number (e.g.
            // 7 when 0 to 6 are open), no further open can succeed.
            const int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0); // every lower one is open
            ASSERT_GE(lowest, 0);
            ::close(lowest);
            // With spare, 64 descriptors in all; without, exactly the ones already open.
            const rlim_t limit = r.spare ? 64 : rlim_t(lowest);
            const struct rlimit bound {limit, limit};
            // Soft and hard limit alike.
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &bound), 0);
            try {
                inst::MendModes(folder);
                EXPECT_TRUE(r.spare) << "mended without a descriptor to spare";
            } catch (const inst::Failure &f) {
                EXPECT_FALSE(r.spare) << f.text().toStdString();
                // The failure carries EMFILE and the cause Other, not a cause that blames another
                // user.
                EXPECT_EQ(f.code(), EMFILE) << f.text().toStdString();
                EXPECT_EQ(f.cause(), inst::Cause::Other) << f.text().toStdString();
            }
        });
        // Refused: the store stays 0777 and the files 0666; mended: 0755 and 0644.
        EXPECT_EQ(LMode(root), r.store);
        // The ASSERT stops at the first wrong certificate instead of reporting all 300.
        for (const QString &certificate : certificates)
            ASSERT_EQ(LMode(certificate), r.certificate) << certificate.toStdString();
    }
}

// ---- The lock of the machine data

TEST(LockMachine, TakesItsOwnLockFileAndHoldsIt)
{
    const QString lock = QStringLiteral("%m/install.lock");
    const struct {
        const char *what;
        QList<Node> before; // below the registry folder
        QString refusal;
        bool needsRoot = false;
        bool reader = false; // a reader holds the FIFO open
    } rows[] = {
        {"a fresh lock file", {}, {}},
        {"a lock file of ours", {File("install.lock", 0200)}, {}},
        {"a link in its place", {File("../target", 0644), Sym("install.lock", "%b/target")}, lock + ": a symbolic link, not a lock file"},
        {"a FIFO no one reads in its place", {Fifo("install.lock", 0600)}, lock + ": Not a regular file"},
        {"a FIFO someone reads in its place", {Fifo("install.lock", 0600)}, lock + ": Not a regular file", false, true},
        {"another user's lock file", {File("install.lock", 0200).by(kNobody)}, lock + ": owned by uid 65534", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const Base base;
        const QString registry = base.path + "/registry";
        const QString path = registry + "/install.lock";
        if (!Prepared(r.what, r.needsRoot, registry, base.path, r.before))
            continue;
        // Only the link row makes a target; its content and mode are compared afterwards.
        const bool target = QFileInfo::exists(base.path + "/target");
        const QByteArray targetBefore = Content(base.path + "/target");
        // A lock file that is no file (a FIFO) must be refused at once, not waited on.
        RunWithDeadline(10, [&] {
            const ScopedUmask mask(0); // the mode the lock file is made with, unmasked
            // O_NONBLOCK lets the open of a FIFO for reading return at once, without waiting for a
            // writer.
            const int reader = r.reader ? ::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            const inst::Folder folder = inst::OpenFolder(registry);
            int fd = -1;
            try {
                // LockMachine returns the descriptor that holds the lock.
                fd = inst::LockMachine(folder);
            } catch (const inst::Failure &f) {
                ASSERT_FALSE(r.refusal.isEmpty()) << f.text().toStdString();
                EXPECT_TRUE(f.text().contains(Expand(r.refusal, base.path, registry))) << f.text().toStdString();
                return;
            }
            ASSERT_TRUE(r.refusal.isEmpty()) << "locked, not refused";
            struct stat st {};
            ASSERT_EQ(::lstat(Native(path).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // Writable by its owner only.
            EXPECT_EQ(st.st_mode & 07777, 0200u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            // Another process that opens the file cannot take the lock while the descriptor is open.
            const auto othersLock = [&] {
                // The child opens the file anew, so its flock is on another open file description
                // and conflicts with the one held here.
                return RunInChild([&](QByteArray &) {
                    // Write-only, as mode 0200 allows; O_NOFOLLOW keeps the child on the file
                    // itself.
                    const int other = ::open(Native(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                    if (other < 0)
                        return 2;
                    // 0 means the child took the lock, 1 that it is held elsewhere, 2 that the
                    // open failed, 3 any other error.
                    return ::flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? 1 : 3;
                });
            };
            const ChildOutcome held = othersLock();
            EXPECT_TRUE(held.exited && held.code == 1) << "another process's flock ended with " << held.code << " (0: it got the lock)";
            ::close(fd);
            // After the only descriptor is closed, the child must get the lock.
            const ChildOutcome free = othersLock();
            EXPECT_TRUE(free.exited && free.code == 0) << "the lock outlived its descriptor: " << free.code;
            if (reader >= 0)
                ::close(reader);
        });
        if (target) {
            // A link in the lock file's place must not lead to its target being written or its
            // mode changed.
            EXPECT_EQ(Content(base.path + "/target"), targetBefore);
            EXPECT_EQ(LMode(base.path + "/target"), 0644u);
        }
    }
}

// ---- The registry work

QByteArray Strings(const QStringList &texts)
{
    // Builds REG_MULTI_SZ data: each string's data in turn, then two zero bytes that end the list.
    QByteArray data;
    for (const QString &t : texts)
        data += reg::StringToRegData(t);
    return data + QByteArray(2, '\0');
}

// "HKLM" means HKEY_LOCAL_MACHINE; any other root is taken as HKEY_CLASSES_ROOT.
bool KeyExists(const QString &root, const QString &key)
{
    reg::HKEY handle = nullptr;
    if (reg::RegOpenKeyEx(root == QLatin1String("HKLM") ? reg::HKEY_LOCAL_MACHINE : reg::HKEY_CLASSES_ROOT, key, 0, reg::KEY_READ, &handle)
        != reg::ERROR_SUCCESS)
        return false;
    reg::RegCloseKey(handle);
    return true;
}

QString Text(const QString &root, const QString &key, const QString &name)
{
    // "(none)" when the value does not exist.
    return inst::QueryText(root, key, name).value_or(QStringLiteral("(none)"));
}

TEST(InstallRegistry, RelocateMovesThePathAndWhatIsInsideItOnly)
{
    const TempHives hives;
    ASSERT_NO_THROW(inst::WriteValues({
        {"HKCR", "A", "", reg::REG_SZ, reg::StringToRegData("/a/build")},
        {"HKCR", "A", "lib", reg::REG_EXPAND_SZ, reg::StringToRegData("/a/build/lib/x.so")},
        {"HKCR", "A", "sibling", reg::REG_SZ, reg::StringToRegData("/a/build2/lib")},
        {"HKCR", "A\\Sub", "middle", reg::REG_SZ, reg::StringToRegData("see /a/build/lib")},
        {"HKCR", "A\\Sub", "list", reg::REG_MULTI_SZ, Strings({"/a/build2", "/a/build/x"})},
        {"HKLM", "A", "", reg::REG_SZ, reg::StringToRegData("/a/build")},
    }));
    // Three values change: A's default, A's "lib" and one element of "list". The old path counts
    // only at the start and followed by "/" or nothing, so "/a/build2/lib" and "see /a/build/lib"
    // stay; HKLM is not looked at.
    EXPECT_EQ(inst::Relocate("HKCR", "/a/build", "/b/inst"), 3);
    EXPECT_EQ(Text("HKCR", "A", ""), "/b/inst");
    EXPECT_EQ(Text("HKCR", "A", "lib"), "/b/inst/lib/x.so");
    EXPECT_EQ(Text("HKCR", "A", "sibling"), "/a/build2/lib");
    EXPECT_EQ(Text("HKCR", "A\\Sub", "middle"), "see /a/build/lib");
    EXPECT_EQ(Text("HKLM", "A", ""), "/a/build") << "another root was changed";
    // The multi-string value is read from the snapshot, since Text only gives text values.
    const QList<inst::RegValue> all = inst::RegistrySnapshot();
    const auto list = std::find_if(all.cbegin(), all.cend(), [](const inst::RegValue &v) { return v.name == "list"; });
    ASSERT_NE(list, all.cend());
    EXPECT_EQ(list->data, Strings({"/a/build2", "/b/inst/x"}));
}

TEST(InstallRegistry, DeleteValueDeletesTheKeyOnlyOnceNothingIsLeftInIt)
{
    const TempHives hives;
    const QByteArray text = reg::StringToRegData("x");
    ASSERT_NO_THROW(inst::WriteValues({
        {"HKCR", "Lone", "v", reg::REG_SZ, text},
        {"HKCR", "Parent", "v", reg::REG_SZ, text},
        {"HKCR", "Parent\\Child", "w", reg::REG_SZ, text},
        {"HKCR", "Shared", "v", reg::REG_SZ, text},
        {"HKCR", "Shared", "w", reg::REG_SZ, text},
    }));
    const struct {
        const char *key;
        bool keyStays;
    } rows[] = {{"Lone", false}, {"Parent", true}, {"Shared", true}, {"Missing", false}};
    // Lone goes with its last value; Parent stays for its subkey and Shared for its other value;
    // deleting from Missing is no failure.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.key);
        ASSERT_NO_THROW(inst::DeleteValue("HKCR", r.key, "v"));
        EXPECT_EQ(Text("HKCR", r.key, "v"), "(none)");
        EXPECT_EQ(KeyExists("HKCR", r.key), r.keyStays);
    }
    EXPECT_EQ(Text("HKCR", "Parent\\Child", "w"), "x");
    EXPECT_EQ(Text("HKCR", "Shared", "w"), "x");
}

// ---- The uninstall's record

inst::Record FullRecord()
{
    inst::Record r;
    r.programDir = "/opt/orvane/lib/orvane";
    r.machine = "/var/lib/orvane";
    r.library = "libOrvaneLib64.so";
    r.serverKey = "CLSID\\{1}\\InprocServer32";
    r.note = kNote;
    // The second value is REG_NONE with empty data, so empty data takes part in the round trip
    // too.
    r.values = {{"HKCR", "CLSID\\{1}", "", reg::REG_SZ, reg::StringToRegData("Orvane")},
                {"HKCR", "CLSID\\{1}\\Empty", "", reg::REG_NONE, {}},
                {"HKLM", "SOFTWARE\\Tolvex", "InstallPath", reg::REG_SZ, reg::StringToRegData(r.programDir)}};
    r.files = {"/opt/orvane/lib/orvane/Orvane", "/opt/orvane/bin/Orvane"};
    r.extensions = {"/usr/lib/nautilus/extensions-4/liborvane-nautilus.so"};
    r.folders = {"/opt/orvane/lib/orvane", "/opt/orvane/lib"};
    return r;
}

void ExpectSameRecord(const inst::Record &got, const inst::Record &want)
{
    EXPECT_EQ(got.programDir, want.programDir);
    EXPECT_EQ(got.machine, want.machine);
    EXPECT_EQ(got.library, want.library);
    EXPECT_EQ(got.serverKey, want.serverKey);
    EXPECT_EQ(got.note, want.note);
    EXPECT_TRUE(got.values == want.values);
    // valuesKnown tells whether the registry values' data was kept.
    EXPECT_EQ(got.valuesKnown, want.valuesKnown);
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.extensions, want.extensions);
    EXPECT_EQ(got.folders, want.folders);
}

TEST(UninstallRecord, KeepsEveryFieldAndRefusesWhatIsNoRecord)
{
    const inst::Record record = FullRecord();
    // After encoding and decoding, every field must come back unchanged.
    const QByteArray data = inst::EncodeRecord(record);
    ExpectSameRecord(inst::DecodeRecord(data), record);
    QByteArray otherMagic = data;
    // Only the first byte of the magic number is changed.
    otherMagic[0] = 'X';
    const struct {
        const char *what;
        QByteArray data;
    } damaged[] = {
        {"nothing", {}},
        {"garbage", "not a record at all"},
        {"another magic number", otherMagic},
        {"truncated", data.left(data.size() - 3)},
        {"cut after its header", data.left(8)},
        {"trailing bytes", data + "x"},
    };
    // Each damaged form must throw inst::Failure, even the one that is a whole record plus one
    // byte.
    for (const auto &d : damaged) {
        SCOPED_TRACE(d.what);
        EXPECT_THROW(inst::DecodeRecord(d.data), inst::Failure);
    }
}

// Records of the first two versions are still read: the first named no machine folder, neither
// named the registry values' data.
TEST(UninstallRecord, OlderVersionsDecodeWithoutWhatTheyDidNotHold)
{
    const inst::Record r = FullRecord();
    // Each old version is written here by hand with QDataStream, in its own layout.
    for (const quint32 version : {1u, 2u}) {
        SCOPED_TRACE(version);
        QList<QStringList> named;
        for (const inst::RegValue &v : r.values)
            named.append({v.root, v.key, v.name});
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        // A fixed stream version, so the layout does not depend on the Qt version in use.
        out.setVersion(QDataStream::Qt_6_4);
        // Magic number, version, then the program folder; only version 2 adds the machine folder.
        out << quint32(0x4f52564e) << version << r.programDir;
        if (version == 2)
            out << r.machine;
        // The registry values are written by name only, each as a list of root, key and name.
        out << r.library << r.serverKey << r.note << named << r.files << r.extensions << r.folders;
        inst::Record want = r;
        if (version == 1)
            want.machine.clear();
        // What must come back: valuesKnown false, and each value with type 0 and no data.
        want.valuesKnown = false;
        for (inst::RegValue &v : want.values)
            v = {v.root, v.key, v.name, 0, {}};
        try {
            ExpectSameRecord(inst::DecodeRecord(data), want);
        } catch (const inst::Failure &f) {
            ADD_FAILURE() << f.text().toStdString();
        }
    }
}

} // namespace
