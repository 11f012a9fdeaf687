// Who could have written a library or program before it is loaded or started: trees planted
// under a temporary folder, judged by an unprivileged user (uid 65534) so that ownership counts.
#include "platform/shell/qvProgramFolder.h"
#include "platform/shell/qvTrustedFile.h"

#include "qvGtestPrint.h"
#include "qvTestEnv.h"
#include "qvForkedChild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace shell = qv::shell;

namespace {

constexpr uid_t kStranger = 4242; // neither root nor the judging user

class TrustedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CanDropPrivileges())
            GTEST_SKIP() << "ownership is judged by another user: needs root to drop to uid 65534";
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755), 0);
    }

    QString path(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }

    void folder(const QString &name, mode_t mode, uid_t owner = 0)
    {
        const QByteArray p = QFile::encodeName(path(name));
        ASSERT_EQ(::mkdir(p.constData(), 0700), 0) << name.toStdString();
        ASSERT_EQ(::chmod(p.constData(), mode), 0);
        ASSERT_EQ(::chown(p.constData(), owner, owner), 0);
    }
    void file(const QString &name, mode_t mode = 0644, uid_t owner = 0)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.close();
        const QByteArray p = QFile::encodeName(path(name));
        ASSERT_EQ(::chmod(p.constData(), mode), 0);
        ASSERT_EQ(::chown(p.constData(), owner, owner), 0);
    }
    void link(const QString &target, const QString &name, uid_t owner = 0)
    {
        const QByteArray p = QFile::encodeName(path(name));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), p.constData()), 0) << name.toStdString();
        ASSERT_EQ(::lchown(p.constData(), owner, owner), 0);
    }

    QTemporaryDir m_tmp;
};

TEST_F(TrustedFileTest, OnlyFilesNoOtherUserCouldHaveWrittenPass)
{
    // The planted tree, in creation order.
    enum class Kind { Folder, File, Link };
    const struct {
        Kind kind;
        const char *name;
        mode_t mode;
        uid_t owner;
        QString linkTarget;
    } tree[] = {
        {Kind::Folder, "lib", 0755, 0, {}},
        {Kind::File, "lib/root.so", 0644, 0, {}},
        {Kind::File, "lib/mine.so", 0755, kNobody, {}},
        {Kind::File, "lib/stranger.so", 0644, kStranger, {}},
        {Kind::File, "lib/group-writable.so", 0664, 0, {}},
        {Kind::File, "lib/world-writable.so", 0646, 0, {}},
        {Kind::Folder, "lib/sub", 0755, 0, {}},
        {Kind::File, "lib/sub/x.so", 0644, 0, {}},
        {Kind::Folder, "own", 0700, kNobody, {}},
        {Kind::File, "own/x.so", 0600, kNobody, {}},
        {Kind::Folder, "strangers", 0755, kStranger, {}},
        {Kind::File, "strangers/x.so", 0644, 0, {}},
        {Kind::Folder, "group", 0775, 0, {}},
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
    for (const auto &t : tree) {
        SCOPED_TRACE(t.name);
        t.kind == Kind::Folder ? folder(t.name, t.mode, t.owner)
        : t.kind == Kind::File ? file(t.name, t.mode, t.owner)
                               : link(t.linkTarget, t.name, t.owner);
        ASSERT_FALSE(HasFatalFailure());
    }

    struct Case {
        const char *what;
        QString file;
        QString failing; // empty: trusted; else the path the reason names
        QString reason;
    };
    const QString owned = QStringLiteral("owned by uid %1").arg(kStranger);
    const QString group = QStringLiteral("writable by its group");
    const QString others = QStringLiteral("writable by others");
    const Case cases[] = {
        {"root's file in root's folders", path("lib/root.so"), {}, {}},
        {"the user's own file", path("lib/mine.so"), {}, {}},
        {"the user's own private folder", path("own/x.so"), {}, {}},
        {"a deeper folder", path("lib/sub/x.so"), {}, {}},
        {"the build's own program", shell::ProgramFileName(), {}, {}},
        {"a file of another user", path("lib/stranger.so"), path("lib/stranger.so"), owned},
        {"a folder of another user", path("strangers/x.so"), path("strangers"), owned},
        {"a file its group may write", path("lib/group-writable.so"), path("lib/group-writable.so"), group},
        {"a file others may write", path("lib/world-writable.so"), path("lib/world-writable.so"), others},
        {"a folder its group may write", path("group/x.so"), path("group"), group},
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
        for (const Case &c : cases) {
            QString why;
            const bool trusted = shell::IsTrustedFile(c.file, &why);
            report += (trusted ? "1\t" : "0\t") + why.toUtf8() + '\n';
        }
        return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.code == 0) << outcome.code;
    const QList<QByteArray> lines = outcome.report.split('\n');
    ASSERT_GT(lines.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const QString line = QString::fromUtf8(lines[qsizetype(i)]);
        if (c.failing.isEmpty()) {
            EXPECT_EQ(line, QStringLiteral("1\t"));
        } else {
            EXPECT_TRUE(line.startsWith(QStringLiteral("0\t") + c.failing + QStringLiteral(": "))) << line.toStdString();
            EXPECT_TRUE(line.contains(c.reason)) << line.toStdString();
        }
    }
}

TEST(FindProgramInPath, FirstExecutableFileAsExecWouldFindIt)
{
    QTemporaryDir tmp;
    const QString folderNamed = tmp.path() + QStringLiteral("/d");
    const QString plain = tmp.path() + QStringLiteral("/a");
    const QString first = tmp.path() + QStringLiteral("/b");
    const QString second = tmp.path() + QStringLiteral("/c");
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
    make(first + QStringLiteral("/prog"), QFile::ReadOwner | QFile::ExeOwner);
    make(second + QStringLiteral("/prog"), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray list = QFile::encodeName(QStringList{folderNamed, plain, first, second}.join(QLatin1Char(':')));
    ScopedEnv path("PATH", list);
    EXPECT_EQ(shell::FindProgramInPath(QStringLiteral("prog")), first + QStringLiteral("/prog"));
    EXPECT_EQ(shell::FindProgramInPath(QStringLiteral("none")), QString());
}

} // namespace
