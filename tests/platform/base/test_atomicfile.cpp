#include "platform/base/qvAtomicFile.h"

#include "qvFailingAtomicStep.h"
#include "qvFileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void Write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

const QString FileTooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));

// A write that runs out of room part-way, in its several forms: the old file stays byte for
// byte, no temporary file is left, and the system's text is reported.
struct PartWayCase {
    const char *name;
    rlim_t limit;
    QList<qsizetype> chunks;  // sizes of the successive write() calls; one chunk: WriteFileAtomic
};
void PrintTo(const PartWayCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class AtomicFilePartWay : public ::testing::TestWithParam<PartWayCase> {};

TEST_P(AtomicFilePartWay, OldFileStaysWholeAndTheSystemsTextIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Orvane.ini");
    const QByteArray old = QByteArray("[Main]\r\nFormPos=1,2,3,4,1\r\n").repeated(300);  // larger than the limit
    Write(path, old);
    const PartWayCase &c = GetParam();

    const ChildOutcome child = RunWithFileSizeLimit(c.limit, [&](QByteArray &report) {
        bool ok;
        QString error;
        if (c.chunks.size() == 1) {
            ok = qv::WriteFileAtomic(path, QByteArray(c.chunks[0], 'n'), &error);
            report = error.toUtf8();
        } else {
            qv::AtomicFile file(path);
            ok = file.open();
            for (qsizetype size : c.chunks)
                ok = ok && file.write(QByteArray(size, 'n'));
            ok = ok && file.commit();
            report = file.errorString().toUtf8();
        }
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(child.exited) << "the child must not die of SIGXFSZ";
    EXPECT_EQ(child.code, 1) << "the failure is reported";
    EXPECT_EQ(QString::fromUtf8(child.report), FileTooLarge);
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(Entries(dir.path()), QStringList{"Orvane.ini"}) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFilePartWay,
    ::testing::Values(PartWayCase{"whole_buffer", 4096, {100000}},
                      PartWayCase{"second_write_crosses_the_limit", 4096, {3000, 3000}},
                      PartWayCase{"later_write_after_the_limit", 4096, {4096, 1, 10}},
                      PartWayCase{"first_byte", 0, {1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AtomicFile, SucceedsUnderTheLimitInTheSameChild)
{
    // The same child set-up lets a write that fits through, so the failures above are the limit's.
    QTemporaryDir dir;
    const QString path = dir.filePath("a.sig");
    Write(path, "old");
    const ChildOutcome child = RunWithFileSizeLimit(4096, [&](QByteArray &report) {
        QString error;
        const bool ok = qv::WriteFileAtomic(path, QByteArray(4096, 'n'), &error);
        report = error.toUtf8();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.code, 0) << child.report.toStdString();
    EXPECT_EQ(Read(path), QByteArray(4096, 'n'));
    EXPECT_EQ(Entries(dir.path()), QStringList{"a.sig"});
}

// Each step of the write failing as the system would make it fail. Up to the rename the old file
// stays byte for byte, no temporary file is left and the system's text is reported; syncing the
// folder only makes a rename that happened durable, so the new file stays.
struct StepCase {
    FailingAtomicStep::Step step;
    bool written;  // the new file is in place and success reported
};
void PrintTo(const StepCase &c, std::ostream *os) { *os << StepName(c.step); }

class AtomicFileStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(AtomicFileStep, FailureLeavesTheOldFileOrTheNewOneWhole)
{
    const StepCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Orvane.ini");
    Write(path, "old");
    QString error;
    bool ok;
    {
        FailingAtomicStep failing(c.step, EIO);
        ok = qv::WriteFileAtomic(path, "new", &error);
        const auto &ran = FailingAtomicStep::ran();
        ASSERT_TRUE(std::find(ran.begin(), ran.end(), c.step) != ran.end()) << "the step never ran";
    }
    EXPECT_EQ(ok, c.written);
    EXPECT_EQ(error, c.written ? QString() : QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(Read(path), QByteArray(c.written ? "new" : "old"));
    EXPECT_EQ(Entries(dir.path()), QStringList{"Orvane.ini"}) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicFileStep,
    ::testing::Values(StepCase{FailingAtomicStep::Step::CreateTemporary, false},
                      StepCase{FailingAtomicStep::Step::Write, false},
                      StepCase{FailingAtomicStep::Step::Sync, false},
                      StepCase{FailingAtomicStep::Step::Close, false},
                      StepCase{FailingAtomicStep::Step::Rename, false},
                      StepCase{FailingAtomicStep::Step::SyncFolder, true}),
    [](const auto &info) { return std::string(StepName(info.param.step)); });

// Modes under umask 077: a new file gets 0666 less the umask, a replaced one keeps its own mode,
// a mode asked for holds either way.
struct ModeCase {
    const char *name;
    int existingMode;  // -1: no file yet
    int asked;         // AtomicFile's mode argument
    mode_t expected;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class AtomicFileModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AtomicFileModes, Umask077)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt.sig");
    const ModeCase &c = GetParam();
    if (c.existingMode >= 0) {
        Write(path, "old");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existingMode)), 0);
    }
    ScopedUmask mask(077);
    QString error;
    ASSERT_TRUE(qv::WriteFileAtomic(path, "new", &error, c.asked)) << error.toStdString();
    EXPECT_EQ(ModeOf(path), c.expected);
    EXPECT_EQ(Read(path), QByteArray("new"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileModes,
                         ::testing::Values(ModeCase{"new_file", -1, -1, 0600},
                                           ModeCase{"replaced_0644", 0644, -1, 0644},
                                           ModeCase{"replaced_0664", 0664, -1, 0664},
                                           ModeCase{"replaced_0600", 0600, -1, 0600},
                                           ModeCase{"asked_for_new", -1, 0640, 0640},
                                           ModeCase{"asked_for_replaced", 0644, 0600, 0600}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AtomicFile, NewFileModeFollowsAMildUmask)
{
    QTemporaryDir dir;
    ScopedUmask mask(002);
    ASSERT_TRUE(qv::WriteFileAtomic(dir.filePath("x"), "data"));
    EXPECT_EQ(ModeOf(dir.filePath("x")), mode_t(0664));
}

TEST(AtomicFile, LinkAtThePathIsReplacedNotWrittenThrough)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.txt");
    Write(target, "untouched");
    ASSERT_TRUE(QFile::link(target, dir.filePath("a.sig")));
    ASSERT_TRUE(qv::WriteFileAtomic(dir.filePath("a.sig"), "signature"));
    EXPECT_EQ(Read(target), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(dir.filePath("a.sig")).isSymLink());
    EXPECT_EQ(Read(dir.filePath("a.sig")), QByteArray("signature"));
}

TEST(AtomicFile, TargetWithTheLongestNameAllowed)
{
    // The temporary name must not outgrow the limit the target's own name already reaches.
    QTemporaryDir dir;
    const QString path = dir.filePath(QString(251, 'n') + ".sig");
    QString error;
    ASSERT_TRUE(qv::WriteFileAtomic(path, "signature", &error)) << error.toStdString();
    EXPECT_EQ(Read(path), QByteArray("signature"));
    EXPECT_EQ(Entries(dir.path()).size(), 1);
}

TEST(AtomicFile, FailuresBeforeAnyWrite)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(qv::WriteFileAtomic(dir.filePath("missing/x.sig"), "data", &error));
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOENT)));

    // A file where the folder belongs: a fault root cannot pass either.
    Write(dir.filePath("file"), "x");
    EXPECT_FALSE(qv::WriteFileAtomic(dir.filePath("file/x.sig"), "data", &error));
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOTDIR)));

    qv::AtomicFile notOpened(dir.filePath("y"));
    EXPECT_FALSE(notOpened.write("data"));
    EXPECT_FALSE(notOpened.commit());
    EXPECT_FALSE(QFile::exists(dir.filePath("y")));

    qv::AtomicFile discarded(dir.filePath("z"));
    ASSERT_TRUE(discarded.open());
    ASSERT_TRUE(discarded.write("data"));
    discarded.discard();
    EXPECT_FALSE(discarded.commit());
    EXPECT_EQ(Entries(dir.path()), QStringList{"file"});
}

TEST(AtomicFile, ReadOnlyFileIsNotReplaced)
{
    // Root may write any file: the write runs as an unprivileged user who owns the folder.
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.sig");
    Write(path, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    RunAsUnprivileged({dir.path()}, [&] {
        QString error;
        EXPECT_FALSE(qv::WriteFileAtomic(path, "new", &error));
        EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(EACCES)));
    });
    EXPECT_EQ(Read(path), QByteArray("old"));
    EXPECT_EQ(Entries(dir.path()), QStringList{"kept.sig"});
}

} // namespace
