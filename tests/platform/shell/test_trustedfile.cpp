// Who could have written a library or program before it is loaded or started: trees planted
// under a temporary folder, judged by an unprivileged user (uid 65534) so that ownership counts.
#include "platform/shell/qvProgramFolder.h"
#include "platform/shell/qvTrustedFile.h"

#include "qvBoundedChild.h"
#include "qvGtestPrint.h"
#include "qvTestEnv.h"
#include "qvForkedChild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace shell = qv::shell;

namespace {

constexpr uid_t kStranger = 4242; // neither root nor the judging user
// gid_t(-1) is the value chown reads as "leave the group unchanged", so it cannot name a real
// group here; the helpers below replace it with the owner's own number before calling chown.
constexpr gid_t kSameAsOwner = gid_t(-1);

// One entry of an access list: a named user or group (tags as the kernel numbers them) and its rwx bits.
struct AclEntry {
    quint16 tag;
    quint32 id;
    quint16 perm;
};
// Only the two named-entry tags are needed by callers; SetAccessList adds the owner, owning-group,
// mask and other entries itself, with their tags written inline.
constexpr quint16 kAclUser = 0x02, kAclGroup = 0x08;

// Gives `file` an access list naming `named`, with `mask`, the rest taken from its mode, in the
// form the kernel keeps it (as setfacl would, which Debian does not install). 0 or the errno.
int SetAccessList(const QByteArray &file, std::vector<AclEntry> named, quint16 mask)
{
    // stat follows links, so the base entries take their bits from the mode of the entry the name
    // finally reaches.
    struct stat st {};
    if (::stat(file.constData(), &st) != 0)
        return errno;
    // The base entries name no one, so they all carry this id.
    constexpr quint32 kNoId = quint32(-1);
    // The mode's three bit groups fill the owner, owning-group and other entries, and the mask
    // entry takes `mask`: for mode 0644 and mask 7 the four entries carry 6, 4, 7 and 4.
    for (const AclEntry &base : {AclEntry{0x01, kNoId, quint16(st.st_mode >> 6 & 7)}, AclEntry{0x04, kNoId, quint16(st.st_mode >> 3 & 7)},
                                 AclEntry{0x10, kNoId, mask}, AclEntry{0x20, kNoId, quint16(st.st_mode & 7)}})
        named.push_back(base);
    // Sorting by tag, then id, places named users (tag 0x02) between the owner and owning-group
    // entries and named groups (0x08) between the owning group and the mask, in ascending id
    // within each tag.
    std::sort(named.begin(), named.end(), [](const AclEntry &a, const AclEntry &b) { return a.tag < b.tag || (a.tag == b.tag && a.id < b.id); });
    QByteArray list;
    // Bytes go low first, so put(0x0102, 2) appends 0x02 and then 0x01.
    const auto put = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            list.append(char(value >> (8 * i) & 0xff));
    };
    // A four-byte header comes before the 8-byte entries (2 tag, 2 perm, 4 id), so one named user
    // gives 4 + 5 * 8 = 44 bytes.
    put(2, 4);
    for (const AclEntry &e : named) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    // Setting this attribute replaces the whole list at once. A filesystem without access lists
    // answers with an errno such as ENOTSUP, which the caller turns into a skip.
    return ::setxattr(file.constData(), "system.posix_acl_access", list.constData(), std::size_t(list.size()), 0) == 0 ? 0 : errno;
}

// Refuses every read of `file` but the first after each opening, until the caller closes the
// returned descriptor: a list that fails part-way through, as on a failing disk or share. Call as
// root in a child that waits for `*listener` afterwards; -1 when this machine has no fanotify
// permission events.
int FailLaterReads(const QByteArray &file, pid_t *listener)
{
    // Permission events need FAN_CLASS_CONTENT, and fanotify_init needs privilege, which is why
    // this must run as root.
    const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    int done[2];
    // A mark on a path without FAN_MARK_MOUNT watches that inode. Reads through a bind mount of
    // the file, such as /etc/passwd, therefore count too. Any failing step returns -1, which the
    // caller reports as NoFanotify.
    if (fan < 0 || ::fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD, file.constData()) != 0
        || ::pipe2(done, O_CLOEXEC) != 0 || (*listener = ::fork()) < 0)
        return -1;
    // The forked listener answers every event; the caller keeps only the write end of the pipe,
    // and the listener keeps `fan`.
    if (*listener == 0) {
        ::close(done[1]);
        ::alarm(kChildSeconds);
        // Counts reads since the latest opening of the file.
        int reads = 0;
        struct pollfd waits[2] = {{fan, POLLIN, 0}, {done[0], POLLIN, 0}};
        // Runs until poll fails or done[0] becomes readable or hung up. The child closed its own
        // write end first, so that happens once the caller closes the returned descriptor. The
        // alarm ends it if the caller never does.
        while (::poll(waits, 2, -1) > 0 && !waits[1].revents) {
            alignas(struct fanotify_event_metadata) char events[4096];
            ssize_t n = ::read(fan, events, sizeof events);
            for (auto *e = reinterpret_cast<struct fanotify_event_metadata *>(events); FAN_EVENT_OK(e, n); e = FAN_EVENT_NEXT(e, n)) {
                // An opening resets the count and each read adds one. For open, read, read the
                // counts are 0, 1 and 2, so only the second read is refused.
                reads = (e->mask & FAN_OPEN_PERM) ? 0 : reads + 1;
                // Every permission event must get an answer, or the process touching the file
                // stays blocked. A failed write ends the listener with code 1.
                const struct fanotify_response answer {e->fd, __u32(reads > 1 ? FAN_DENY : FAN_ALLOW)};
                if (::write(fan, &answer, sizeof answer) < 0)
                    ::_exit(1);
                ::close(e->fd);
            }
        }
        ::_exit(0);
    }
    ::close(fan);
    ::close(done[0]);
    // Closing this write end is what stops the listener; the caller then reaps it with waitpid.
    return done[1];
}

// Each test plants its tree as root inside a fresh temporary folder. It then has a child that has
// dropped to the judging user call the checks.
class TrustedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CanDropPrivileges())
            GTEST_SKIP() << "ownership is judged by another user: needs root to drop to uid 65534";
        ASSERT_TRUE(m_tmp.isValid());
        // QTemporaryDir creates its folder 0700, which would keep the unprivileged judge from
        // walking into it at all.
        ASSERT_EQ(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755), 0);
    }

    // Joins `name` below the temporary folder as given; `name` may itself hold slashes and `..`.
    QString path(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }

    // Entries belong to `owner` and, unless `group` names another, to the group of the same number.
    void folder(const QString &name, mode_t mode, uid_t owner = 0, gid_t group = kSameAsOwner)
    {
        const QByteArray p = QFile::encodeName(path(name));
        // mkdir's mode is filtered by the umask, so the exact mode, including a sticky bit such as
        // 01777, is set by the chmod that follows.
        ASSERT_EQ(::mkdir(p.constData(), 0700), 0) << name.toStdString();
        ASSERT_EQ(::chmod(p.constData(), mode), 0);
        // With no group given, the folder's group number equals the owner's, e.g. owner 0 gives
        // group 0.
        ASSERT_EQ(::chown(p.constData(), owner, group == kSameAsOwner ? owner : group), 0);
    }
    void file(const QString &name, mode_t mode = 0644, uid_t owner = 0, gid_t group = kSameAsOwner)
    {
        QFile f(path(name));
        // The file stays empty; only its mode, owner and group matter to the checks.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.close();
        const QByteArray p = QFile::encodeName(path(name));
        ASSERT_EQ(::chmod(p.constData(), mode), 0);
        ASSERT_EQ(::chown(p.constData(), owner, group == kSameAsOwner ? owner : group), 0);
    }
    void link(const QString &target, const QString &name, uid_t owner = 0)
    {
        const QByteArray p = QFile::encodeName(path(name));
        // The target is stored as given, so a relative one such as "sub/../root.so" is resolved
        // from the link's own folder.
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), p.constData()), 0) << name.toStdString();
        // lchown gives the link itself an owner and leaves the file it points to untouched.
        ASSERT_EQ(::lchown(p.constData(), owner, owner), 0);
    }

    QTemporaryDir m_tmp;
};

TEST_F(TrustedFileTest, OnlyFilesNoOtherUserCouldHaveWrittenPass)
{
    // A result of kSameAsOwner is read here as there being no group of that name.
    const gid_t staff = StaffGroup();
    ASSERT_NE(staff, kSameAsOwner) << "no group staff";
    // The planted tree, in creation order.
    enum class Kind { Folder, File, Link };
    // Rows are created in this order, so every folder comes before what it holds. Links may point
    // at names made later: lib/through-open.so points at open/relay.so before that link exists. A
    // link's mode is unused, and its group always follows its owner.
    const struct {
        Kind kind;
        const char *name;
        mode_t mode;
        uid_t owner;
        QString linkTarget;
        gid_t group = kSameAsOwner;
    } tree[] = {
        {Kind::Folder, "lib", 0755, 0, {}},
        {Kind::File, "lib/root.so", 0644, 0, {}},
        {Kind::File, "lib/mine.so", 0755, kNobody, {}},
        {Kind::File, "lib/stranger.so", 0644, kStranger, {}},
        {Kind::File, "lib/strangers-in-my-group.so", 0644, kStranger, {}, kNobody},
        {Kind::File, "lib/group-writable.so", 0664, 0, {}, staff},
        {Kind::File, "lib/root-group.so", 0664, 0, {}, 0},
        {Kind::File, "lib/world-writable.so", 0646, 0, {}},
        {Kind::Folder, "lib/sub", 0755, 0, {}},
        {Kind::File, "lib/sub/x.so", 0644, 0, {}},
        {Kind::Folder, "own", 0700, kNobody, {}},
        {Kind::File, "own/x.so", 0600, kNobody, {}},
        {Kind::Folder, "strangers", 0755, kStranger, {}},
        {Kind::File, "strangers/x.so", 0644, 0, {}},
        {Kind::Folder, "strangers-in-my-group", 0755, kStranger, {}, kNobody},
        {Kind::File, "strangers-in-my-group/x.so", 0644, 0, {}},
        {Kind::Folder, "group", 0775, 0, {}, staff},
        {Kind::File, "group/x.so", 0644, 0, {}},
        {Kind::Folder, "open", 0777, 0, {}},
        {Kind::File, "open/x.so", 0644, 0, {}},
        {Kind::Folder, "open/deeper", 0755, 0, {}},
        {Kind::File, "open/deeper/x.so", 0644, 0, {}},
        // Sticky folders, as /tmp: what is inside decides.
        {Kind::Folder, "sticky", 01777, 0, {}},
        {Kind::File, "sticky/root.so", 0644, 0, {}},
        {Kind::File, "sticky/mine.so", 0644, kNobody, {}},
        {Kind::File, "sticky/stranger.so", 0644, kStranger, {}},
        {Kind::Folder, "sticky/strangers", 0755, kStranger, {}},
        {Kind::File, "sticky/strangers/x.so", 0644, 0, {}},
        {Kind::Folder, "sticky-of-a-stranger", 01777, kStranger, {}},
        {Kind::File, "sticky-of-a-stranger/x.so", 0644, 0, {}},
        {Kind::Folder, "sticky-group", 01775, 0, {}},
        {Kind::File, "sticky-group/x.so", 0644, 0, {}},
        // Links: every folder met on the way counts, the link's own and its target's.
        {Kind::Link, "lib/to-root.so", 0, 0, path("lib/root.so")},
        {Kind::Link, "lib/relative-to-root.so", 0, 0, "sub/../root.so"},
        {Kind::Link, "lib/to-open.so", 0, 0, path("open/x.so")},
        {Kind::Link, "open/to-root.so", 0, 0, path("lib/root.so")},
        {Kind::Link, "lib/through-open.so", 0, 0, path("open/relay.so")},
        {Kind::Link, "open/relay.so", 0, 0, path("lib/root.so")},
        {Kind::Link, "sticky/strangers-link.so", 0, kStranger, path("lib/root.so")},
        {Kind::Link, "sticky/my-link.so", 0, kNobody, path("lib/root.so")},
        {Kind::Link, "lib/strangers-link.so", 0, kStranger, path("lib/root.so")},
        {Kind::Link, "lib/open-folder", 0, 0, path("open")},
        {Kind::Link, "lib/loop-a", 0, 0, "loop-b"},
        {Kind::Link, "lib/loop-b", 0, 0, "loop-a"},
    };
    // ASSERT failures inside the helpers only return from the helper, so HasFatalFailure stops the
    // loop at the first entry that could not be planted.
    for (const auto &t : tree) {
        SCOPED_TRACE(t.name);
        t.kind == Kind::Folder ? folder(t.name, t.mode, t.owner, t.group)
        : t.kind == Kind::File ? file(t.name, t.mode, t.owner, t.group)
                               : link(t.linkTarget, t.name, t.owner);
        ASSERT_FALSE(HasFatalFailure());
    }

    // Each case either passes, or fails naming one path and a reason expected somewhere in the
    // message.
    struct Case {
        const char *what;
        QString file;
        QString failing; // empty: trusted; else the path the reason names
        QString reason;
    };
    // "lib/root-group.so" (0664, group 0) and "sticky-group" (01775, group 0) pass because their
    // group has the owner's own number. "group" and "lib/group-writable.so" belong to staff and
    // fail.
    const QString owned = QStringLiteral("owned by uid %1").arg(kStranger);
    const QString group = QStringLiteral("writable by its group");
    const QString others = QStringLiteral("writable by others");
    // Example of a path through a linked folder: "lib/open-folder/../lib/root.so" first follows
    // the link into "open". The ".." then leads from "open" up to the temporary folder, and from
    // there to lib/root.so. Because "open" was passed on the way, the case fails naming "open".
    const Case cases[] = {
        {"root's file in root's folders", path("lib/root.so"), {}, {}},
        {"the user's own file", path("lib/mine.so"), {}, {}},
        {"the user's own private folder", path("own/x.so"), {}, {}},
        {"a deeper folder", path("lib/sub/x.so"), {}, {}},
        {"the build's own program", shell::ProgramFileName(), {}, {}},
        {"a file of another user", path("lib/stranger.so"), path("lib/stranger.so"), owned},
        {"a folder of another user", path("strangers/x.so"), path("strangers"), owned},
        // The owner decides, not the group the judge belongs to.
        {"another user's file in the judge's group", path("lib/strangers-in-my-group.so"),
         path("lib/strangers-in-my-group.so"), owned},
        {"another user's folder in the judge's group", path("strangers-in-my-group/x.so"), path("strangers-in-my-group"), owned},
        {"a file staff may write", path("lib/group-writable.so"), path("lib/group-writable.so"), group},
        {"root's file its private group may write", path("lib/root-group.so"), {}, {}},
        {"a file others may write", path("lib/world-writable.so"), path("lib/world-writable.so"), others},
        {"a folder staff may write", path("group/x.so"), path("group"), group},
        {"a folder others may write, not sticky", path("open/x.so"), path("open"), others},
        {"below a folder others may write", path("open/deeper/x.so"), path("open"), others},
        {"sticky folder, root's file", path("sticky/root.so"), {}, {}},
        {"sticky folder, the user's file", path("sticky/mine.so"), {}, {}},
        {"sticky folder, another user's file", path("sticky/stranger.so"), path("sticky/stranger.so"), owned},
        {"sticky folder, another user's folder", path("sticky/strangers/x.so"), path("sticky/strangers"), owned},
        {"sticky folder of another user", path("sticky-of-a-stranger/x.so"), path("sticky-of-a-stranger"), owned},
        {"sticky folder its group may write", path("sticky-group/x.so"), {}, {}},
        {"link to a trusted file", path("lib/to-root.so"), {}, {}},
        {"relative link through ..", path("lib/relative-to-root.so"), {}, {}},
        {"link to a file planted in an open folder", path("lib/to-open.so"), path("open"), others},
        {"link in an open folder to a trusted file", path("open/to-root.so"), path("open"), others},
        {"link relayed through an open folder", path("lib/through-open.so"), path("open"), others},
        {"another user's link in a sticky folder", path("sticky/strangers-link.so"), path("sticky/strangers-link.so"), owned},
        {"the user's link in a sticky folder", path("sticky/my-link.so"), {}, {}},
        {"another user's link in a trusted folder", path("lib/strangers-link.so"), path("lib/strangers-link.so"), owned},
        {"a linked folder others may write", path("lib/open-folder/x.so"), path("open"), others},
        {"a linked folder, back out with ..", path("lib/open-folder/../lib/root.so"), path("open"), others},
        {"a loop of links", path("lib/loop-a"), path("lib/loop-a"), QString::fromLocal8Bit(std::strerror(ELOOP))},
        {"a missing file", path("lib/missing.so"), path("lib/missing.so"), QString::fromLocal8Bit(std::strerror(ENOENT))},
        {"a file used as a folder", path("lib/root.so/x.so"), path("lib/root.so"), QString::fromLocal8Bit(std::strerror(ENOTDIR))},
        {"a folder", path("lib/sub"), path("lib/sub"), QStringLiteral("not a regular file")},
        {"a relative name", QStringLiteral("libc.so.6"), QStringLiteral("libc.so.6"), QStringLiteral("not an absolute path")},
    };
    // One child judges every case; a line per case comes back.
    const ChildOutcome outcome = RunUnprivileged([&](QByteArray &report) {
        // Lines come back in the order of `cases`, which is how the parent pairs them below.
        for (const Case &c : cases) {
            QString why;
            const bool trusted = shell::IsTrustedFile(c.file, &why);
            // A passing file leaves `why` empty here, so its line reads "1\t" alone.
            report += (trusted ? "1\t" : "0\t") + why.toUtf8() + '\n';
        }
        return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.code == 0) << outcome.code;
    const QList<QByteArray> lines = outcome.report.split('\n');
    // The report ends with a newline, so split leaves one empty element after the last case's
    // line.
    ASSERT_GT(lines.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const QString line = QString::fromUtf8(lines[qsizetype(i)]);
        if (c.failing.isEmpty()) {
            EXPECT_EQ(line, QStringLiteral("1\t"));
        } else {
            // A failing line must start with the expected path followed by ": ", and carry the
            // reason anywhere after it.
            EXPECT_TRUE(line.startsWith(QStringLiteral("0\t") + c.failing + QStringLiteral(": "))) << line.toStdString();
            EXPECT_TRUE(line.contains(c.reason)) << line.toStdString();
        }
    }
}

// An access list decides who may write whatever the group bits say (they show its mask): users
// and groups it names are others. Each entry is judged by path, and held open as a walk through
// descriptors holds it: by an O_PATH descriptor and by name alone.
TEST_F(TrustedFileTest, UsersAndGroupsAnAccessListLetsWriteAreOthers)
{
    constexpr quint16 rwx = 7, rx = 5, r = 4;
    const struct {
        const char *what;
        // An empty name puts the list on the folder itself rather than on the file, while the file
        // judged stays "aclN/x.so" in both cases.
        const char *entry; // the folder "aclN" or the file "aclN/x.so" in it
        std::vector<AclEntry> named;
        quint16 mask;
        // Examples: a named user's rwx under mask rx is left with read and execute only, so it
        // passes; mask rwx lets that user write, so the entry fails.
        QString reason; // empty: trusted
    } cases[] = {
        {"root's library another user may write", "x.so", {{kAclUser, kStranger, rwx}}, rwx,
         QStringLiteral("writable by user %1 through its access list").arg(kStranger)},
        {"root's folder another user may write", "", {{kAclUser, kStranger, rwx}}, rwx,
         QStringLiteral("writable by user %1 through its access list").arg(kStranger)},
        {"a group it names may write", "x.so", {{kAclGroup, 50, rwx}}, rwx, QStringLiteral("writable by group 50 through its access list")},
        {"a named user the mask keeps from writing", "x.so", {{kAclUser, kStranger, rwx}}, rx, {}},
        {"a named user who may only read", "", {{kAclUser, kStranger, r}, {kAclGroup, 50, rx}}, rx, {}},
        {"the owner named again", "x.so", {{kAclUser, 0, rwx}}, rwx, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case (acl1, acl2, ...) keeps one case's list from affecting the next.
        const QString name = QStringLiteral("acl%1").arg(++n);
        folder(name, 0755);
        file(name + QStringLiteral("/x.so"), 0644);
        ASSERT_FALSE(HasFatalFailure());
        const QString entry = path(name + (*c.entry ? QStringLiteral("/") + QLatin1String(c.entry) : QString()));
        const int error = SetAccessList(QFile::encodeName(entry), c.named, c.mask);
        // Skipping here also skips every case after this one.
        if (error == ENOTSUP)
            GTEST_SKIP() << "the temporary folder's filesystem keeps no access lists";
        ASSERT_EQ(error, 0) << std::strerror(error);
        const QString target = path(name + QStringLiteral("/x.so"));
        const ChildOutcome outcome = RunUnprivileged([&](QByteArray &report) {
            QString why;
            report += (shell::IsTrustedFile(target, &why) ? QByteArray("trusted") : why.toUtf8()) + '\n';
            // O_PATH gives a descriptor without read access, as a walk through descriptors holds
            // each step; fstat fills `st` for both calls below.
            const int fd = ::open(QFile::encodeName(entry).constData(), O_PATH | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0)
                return 2;
            // The same entry is judged first through the descriptor, then with -1 so that only
            // `entry` names it.
            for (const int held : {fd, -1})
                report += (shell::IsTrustedEntry(held, st, entry, &why) ? QByteArray("trusted") : why.toUtf8()) + '\n';
            return 0;
        });
        ASSERT_TRUE(outcome.exited && outcome.code == 0) << outcome.code;
        const QList<QByteArray> lines = outcome.report.split('\n');
        // Three answers (by path, by descriptor, by name) plus the empty element after the final
        // newline.
        ASSERT_EQ(lines.size(), 4) << outcome.report.constData();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i == 0 ? "by path" : i == 1 ? "held by an O_PATH descriptor" : "held by name");
            if (c.reason.isEmpty())
                EXPECT_EQ(lines[i], "trusted");
            else
                EXPECT_EQ(QString::fromUtf8(lines[i]), entry + QStringLiteral(": ") + c.reason);
        }
    }
    // An entry judged by name whose list can no longer be read is refused, not taken as having none.
    struct stat st {};
    // `st` describes a real file, so only reading the list by the name gone.so can fail.
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("acl1/x.so"))).constData(), &st), 0);
    QString why;
    EXPECT_FALSE(shell::IsTrustedEntry(-1, st, path(QStringLiteral("gone.so")), &why));
    EXPECT_TRUE(why.startsWith(path(QStringLiteral("gone.so")) + QStringLiteral(": its access list cannot be read"))) << why.toStdString();
}

// Who may belong to the group of a group-writable entry, from account lists planted over
// /etc/passwd, /etc/group and /etc/nsswitch.conf in the judging child's own mount namespace. The
// judge, uid 65534, is "judge" there, with primary group 5000.
TEST_F(TrustedFileTest, GroupWritableEntriesPassOnlyWhenTheGroupHoldsNoOneButTheirOwner)
{
    constexpr gid_t kJudges = 5000;
    // The judge's account says its primary group is 5000, so group 5000 counts as its own group
    // unless someone else is in it.
    const QByteArray users = "root:x:0:0::/root:/bin/sh\njudge:x:65534:5000::/:/bin/sh\n";
    // Lists longer than one read, with someone in the judge's group at the end.
    QByteArray manyUsers = users;
    QByteArray manyGroups = "judges:x:5000:\n";
    // Each of the 400 extra users gets a group of its own number (6000 + i) naming only that user,
    // so neither list gives anyone group 5000 before its end.
    for (int i = 0; i < 400; ++i) {
        manyUsers += QStringLiteral("user%1:x:%2:%2::/:/bin/sh\n").arg(i).arg(6000 + i).toUtf8();
        manyGroups += QStringLiteral("group%1:x:%2:user%1\n").arg(i).arg(6000 + i).toUtf8();
    }
    // "mate" is last in both lists, so a judge that stopped reading early would never learn of it.
    // With reads failing, the cases below expect "cannot be read" rather than a pass.
    manyUsers += "mate:x:4343:5000::/:/bin/sh\n";
    manyGroups += "team:x:5000:mate\n";
    enum class Failing { None, Users, Groups }; // reads of that list after the first of each opening
    const struct {
        const char *what;
        uid_t owner; // of the file and its folder
        gid_t group;
        mode_t fileMode;
        mode_t folderMode;
        QByteArray passwd;
        QByteArray groups;
        QString reason; // empty: trusted
        // With "files" for both, only the planted lists are consulted; the last two cases switch
        // one of them to "compat".
        QByteArray nsswitch = "passwd: files\ngroup: files\n";
        Failing failing = Failing::None;
    } cases[] = {
        {"the owner's private group", kNobody, kJudges, 0664, 0755, users, "judges:x:5000:\n", {}},
        {"the owner's private group, naming the owner", kNobody, kJudges, 0664, 0755, users, "judges:x:5000:judge\n", {}},
        {"a folder of the owner's private group", kNobody, kJudges, 0644, 0775, users, "judges:x:5000:\n", {}},
        {"root's private group", 0, 0, 0664, 0775, users, "root:x:0:\n", {}},
        {"another member", kNobody, kJudges, 0664, 0755, users + "mate:x:4343:4343::/:/bin/sh\n",
         "judges:x:5000:judge,mate\n", "user mate is a member"},
        {"root's group with a member", 0, 0, 0664, 0755, users, "root:x:0:judge\n", "user judge is a member"},
        {"another user's primary group as well", kNobody, kJudges, 0664, 0755, users + "mate:x:4343:5000::/:/bin/sh\n",
         "judges:x:5000:\n", "the primary group of user mate"},
        {"a group that is not the owner's primary group", kNobody, 50, 0664, 0755, users, "staff:x:50:\njudges:x:5000:\n",
         "not its owner's own group"},
        {"root's file in another group", 0, kJudges, 0664, 0755, users, "judges:x:5000:\n", "not its owner's own group"},
        {"a group with no entry", kNobody, kJudges, 0664, 0755, users, "root:x:0:\n", "a group with no entry"},
        {"writable by others too", kNobody, kJudges, 0666, 0755, users, "judges:x:5000:\n", "writable by others"},
        // getgrgid answers with the first name of a number only.
        {"a second name for the owner's group, with a member", kNobody, kJudges, 0664, 0755,
         users + "mate:x:4343:4343::/:/bin/sh\n", "judges:x:5000:\nteam:x:5000:mate\n", "user mate is a member"},
        {"a second name for the owner's group, naming the owner", kNobody, kJudges, 0644, 0775, users,
         "judges:x:5000:\nteam:x:5000:judge\n", {}},
        // A numeric uid in a container, or a directory service that is down.
        {"an owner with no account", kNobody, kJudges, 0664, 0755, "root:x:0:0::/root:/bin/sh\n", "judges:x:5000:\n",
         "its owner has no account"},
        // The compat service answers a failed read with "buffer too small", again and again.
        {"a list of users that fails part-way through", kNobody, kJudges, 0664, 0755, manyUsers, "judges:x:5000:\n",
         "the list of users cannot be read", "passwd: compat\ngroup: files\n", Failing::Users},
        {"a list of groups that fails part-way through", kNobody, kJudges, 0664, 0755, users, manyGroups,
         "the list of groups cannot be read", "passwd: files\ngroup: compat\n", Failing::Groups},
    };
    // Exit codes the parent tells apart; 101 comes from a failed drop to the judging user.
    enum { Judged = 0, NoNamespace = 3, NoFanotify = 4, Threw = 5 };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("case%1").arg(++n);
        // File and folder share the case's owner and group, and the modes decide which of them is
        // group- or world-writable.
        folder(name, c.folderMode, c.owner, c.group);
        file(name + QStringLiteral("/x.so"), c.fileMode, c.owner, c.group);
        ASSERT_FALSE(HasFatalFailure());
        const QByteArray passwd = QFile::encodeName(path(name + QStringLiteral(".passwd")));
        const QByteArray groups = QFile::encodeName(path(name + QStringLiteral(".group")));
        const QByteArray nsswitch = QFile::encodeName(path(name + QStringLiteral(".nsswitch")));
        // The account lists are planted beside the case folder, as regular files in the temporary
        // folder, for bind-mounting below.
        for (const auto &[file, text] : {std::pair{passwd, c.passwd}, std::pair{groups, c.groups}, std::pair{nsswitch, c.nsswitch}}) {
            QFile f(QFile::decodeName(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        }
        const QString target = path(name + QStringLiteral("/x.so"));
        // This child stays root at first: mounting and fanotify need it, and it drops to the judge
        // only afterwards.
        const ChildOutcome outcome = RunInChild([&](QByteArray &report) {
            // A fault that keeps growing a buffer ends this child, not the machine.
            BoundChild();
            // Private, so that nothing planted here reaches the machine's own mounts.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(passwd.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0
                || ::mount(groups.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0
                || ::mount(nsswitch.constData(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
                return int(NoNamespace);
            pid_t listener = -1;
            // Marked through the planted file's own path, whose inode is the one /etc/passwd or
            // /etc/group now shows.
            const int failing = c.failing == Failing::None ? -1
                                : FailLaterReads(c.failing == Failing::Users ? passwd : groups, &listener);
            if (c.failing != Failing::None && failing < 0)
                return int(NoFanotify);
            if (!DropToUnprivileged())
                return 101;
            int code = Judged;
            try {
                QString why;
                // The report holds this one answer, not a line per case.
                report = shell::IsTrustedFile(target, &why) ? QByteArray("trusted") : why.toUtf8();
            } catch (...) {
                // A thrown exception gets its own code, so it shows as a failed assertion rather
                // than ending the whole test run.
                code = Threw;
            }
            // Closing the pipe lets the listener leave its loop, and waitpid reaps it before this
            // child exits.
            if (failing >= 0) {
                ::close(failing);
                ::waitpid(listener, nullptr, 0);
            }
            return code;
        });
        if (outcome.exited && outcome.code == NoNamespace)
            GTEST_SKIP() << "the account lists are planted in a mount namespace of its own, which this machine refuses";
        // Only this case goes unjudged; the following cases still run.
        if (outcome.exited && outcome.code == NoFanotify) {
            std::printf("not judged here (no fanotify permission events on this machine): %s\n", c.what);
            continue;
        }
        ASSERT_TRUE(outcome.exited && outcome.code == Judged) << outcome.code;
        if (c.reason.isEmpty()) {
            EXPECT_EQ(outcome.report, "trusted");
        } else {
            // The message must name the judged file, not its folder, followed by ": " and the
            // reason somewhere after it.
            EXPECT_TRUE(outcome.report.startsWith(QFile::encodeName(target) + ": ") && outcome.report.contains(c.reason.toUtf8()))
                << outcome.report.constData();
        }
    }
}

// Links are followed as far as the kernel follows them in one look-up, and no further.
TEST(TrustedFile, FollowsChainsOfLinksAsFarAsTheKernelDoes)
{
    // This test runs as whoever runs the tests, without the fixture or a dropped user.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString target = tmp.path() + QStringLiteral("/x.so");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    const struct {
        int links;
        bool followed;
    } cases[] = {{40, true}, {41, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.links);
        // <links>-1 -> <links>-2 -> ... -> <links>-<links> -> x.so
        QString next = target;
        // For 40 links this makes "40-40" point at x.so, "40-39" at "40-40", and so on up to
        // "40-1". The last link made, "40-1", is judged, and reaching the file from it follows all
        // 40.
        for (int i = c.links; i >= 1; --i) {
            const QString link = tmp.path() + QStringLiteral("/%1-%2").arg(c.links).arg(i);
            ASSERT_EQ(::symlink(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()), 0);
            next = link;
        }
        const int fd = ::open(QFile::encodeName(next).constData(), O_RDONLY);
        // Confirms the limit on this machine before the judge is held to it.
        EXPECT_EQ(fd >= 0, c.followed) << "the kernel's own limit";
        if (fd >= 0)
            ::close(fd);
        QString why;
        EXPECT_EQ(shell::IsTrustedFile(next, &why), c.followed) << why.toStdString();
        if (!c.followed) {
            // When the chain is too long, the failure names the start of the chain with the text
            // for ELOOP.
            EXPECT_EQ(why, next + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ELOOP)));
        }
    }
}

TEST(FindProgramInPath, FirstExecutableFileAsExecWouldFindIt)
{
    QTemporaryDir tmp;
    // Its "prog" is a folder, which a search for a program must pass over.
    const QString folderNamed = tmp.path() + QStringLiteral("/d");
    const QString plain = tmp.path() + QStringLiteral("/a");
    const QString first = tmp.path() + QStringLiteral("/b");
    const QString second = tmp.path() + QStringLiteral("/c");
    // The PATH order is d, a, b, c; only b and c hold a program that can run.
    for (const QString &d : {folderNamed + QStringLiteral("/prog"), plain, first, second})
        ASSERT_TRUE(QDir().mkpath(d));
    auto make = [](const QString &p, QFile::Permissions perms) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_TRUE(f.setPermissions(perms));
    };
    // No execute bit at all: not even root may run it.
    make(plain + QStringLiteral("/prog"), QFile::ReadOwner | QFile::WriteOwner);
    // b and c both hold a runnable "prog", and b comes first in PATH, so b's is the one expected.
    make(first + QStringLiteral("/prog"), QFile::ReadOwner | QFile::ExeOwner);
    make(second + QStringLiteral("/prog"), QFile::ReadOwner | QFile::ExeOwner);
    // The folders are joined with ':' in the order searched.
    const QByteArray list = QFile::encodeName(QStringList{folderNamed, plain, first, second}.join(QLatin1Char(':')));
    ScopedEnv path("PATH", list);
    EXPECT_EQ(shell::FindProgramInPath(QStringLiteral("prog")), first + QStringLiteral("/prog"));
    // A name found in no folder gives an empty string.
    EXPECT_EQ(shell::FindProgramInPath(QStringLiteral("none")), QString());
}

} // namespace
