#include "platform/base/qvBoundedFile.h"

#include "qvForkedChild.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <iterator>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
void PrintTo(BoundedFile::Status status, std::ostream *os)
{
    static const char *const names[] = {"Ok", "OpenFailed", "NotRegular", "TooLarge", "ReadFailed"};
    *os << (size_t(status) < std::size(names) ? names[status] : "?");
}
} // namespace qv

namespace {

using qv::BoundedFile;
using qv::ReadBoundedFile;

// What may be put at a path that an outside file is read from: each is read whole or refused at
// once, never waited for and never read past the cap.
void ReadsSmallRegularFilesOnlyAndRefusesTheRestAtOnce()
{
    QTemporaryDir dir;
    const auto at = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto put = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), data.size());
    };
    put(at("small"), "abc");
    put(at("empty"), {});
    put(at("exact"), QByteArray(4096, 'x'));
    put(at("over"), QByteArray(4097, 'x'));
    put(at("sparse"), "begins like anything");
    ASSERT_EQ(::truncate(QFile::encodeName(at("sparse")).constData(), qint64(3) << 30), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(at("zero")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(at("small")).constData(), QFile::encodeName(at("link")).constData()), 0);

    const struct {
        const char *name;
        QString path;
        BoundedFile::Status status;
        QByteArray data;
        QString reason;
    } cases[] = {
        {"small file", at("small"), BoundedFile::Ok, "abc", {}},
        {"link to a small file", at("link"), BoundedFile::Ok, "abc", {}},
        {"empty file", at("empty"), BoundedFile::Ok, {}, {}},
        {"path through a file", "/dev/null/x", BoundedFile::OpenFailed, {}, {}},
        {"exactly the cap", at("exact"), BoundedFile::Ok, QByteArray(4096, 'x'), {}},
        {"one byte over the cap", at("over"), BoundedFile::TooLarge, {}, "Размер файла больше допустимого (4096 байт)"},
        {"sparse 3 GiB", at("sparse"), BoundedFile::TooLarge, {}, "Размер файла больше допустимого (4096 байт)"},
        {"FIFO without a writer", at("fifo"), BoundedFile::NotRegular, {}, "Это не обычный файл"},
        {"link to /dev/zero", at("zero"), BoundedFile::NotRegular, {}, "Это не обычный файл"},
        {"folder", dir.path(), BoundedFile::NotRegular, {}, "Это не обычный файл"},
        {"missing", at("none"), BoundedFile::OpenFailed, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedFile file = ReadBoundedFile(c.path, 4096);
        EXPECT_EQ(file.status, c.status);
        EXPECT_EQ(file.ok(), c.status == BoundedFile::Ok);
        EXPECT_EQ(file.data, c.data);
        // A failed open keeps errno (a missing file is no error to some callers); its text is the system's.
        if (c.status == BoundedFile::OpenFailed) {
            EXPECT_EQ(file.error, c.path.endsWith("none") ? ENOENT : ENOTDIR);
        } else {
            EXPECT_EQ(file.reason(4096), c.reason);
        }
    }
    EXPECT_EQ(ReadBoundedFile(at("sparse"), qv::MiB).reason(qv::MiB), "Размер файла больше допустимого (1 МиБ)");
    EXPECT_EQ(ReadBoundedFile(at("sparse"), 64 * qv::MiB).reason(64 * qv::MiB), "Размер файла больше допустимого (64 МиБ)");
}

// In a child with a deadline: an open that waits for a FIFO's writer fails this test instead of
// holding the run.
TEST(BoundedFile, ReadsSmallRegularFilesOnlyAndRefusesTheRestAtOnce)
{
    RunWithDeadline(10, ReadsSmallRegularFilesOnlyAndRefusesTheRestAtOnce);
}

// A file that holds more than its size says (a /proc file says 0; a file appended to while it is
// read is the same to the reader) is measured by what is read: past the cap it is refused, never
// returned with a byte more.
TEST(BoundedFile, FileHoldingMoreThanItsSizeIsMeasuredByWhatIsRead)
{
    const QString path = QStringLiteral("/proc/self/cmdline");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.size(), 0) << "the kernel tells no size of this file";
    // This process's command line: the same whenever it is read.
    const QByteArray whole = file.readAll();
    ASSERT_GT(whole.size(), 1);
    const qint64 size = whole.size();
    const struct {
        const char *name;
        qint64 cap;
        BoundedFile::Status status;
    } cases[] = {
        {"cap 0", 0, BoundedFile::TooLarge},
        {"one byte under", size - 1, BoundedFile::TooLarge},
        {"exactly the cap", size, BoundedFile::Ok},
        {"far under the cap", size + 65536 * 3, BoundedFile::Ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedFile read = ReadBoundedFile(path, c.cap);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.data, c.status == BoundedFile::Ok ? whole : QByteArray()) << "cap " << c.cap;
    }
}

} // namespace
