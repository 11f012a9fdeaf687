/*
 * Exercises ZipReader on archives that testzip::WriteZip builds in a per-test temporary folder or
 * that the zip command makes. It covers how entry names are decoded and looked up, how entries are
 * extracted whole or streamed, and which broken, oversized, encrypted or non-regular archives
 * raise EZipException. Each test builds an archive with the fixture's build(), opens a reader on
 * its path, then checks results by entry index; extractAll and zipErrorOf wrap extraction and the
 * capture of exceptions. Tests that could block on a FIFO run the reader in a forked child under
 * BoundChild limits, so a hang ends that child and not the run.
 */
#include "platform/zip/ZipReader.h"

#include "platform/base/qvException.h"
#include "support/zip/TestZip.h"
#include "qvBoundedChild.h"
#include "qvForkedChild.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

using qv::EZipException;
using qv::zip::ZipReader;
using ::testing::HasSubstr;

namespace {

using testzip::Entry;
using testzip::Method;
using testzip::Names;

// Uses EXPECT because gtest's ASSERT macros need a void function; a failed open is recorded and an
// empty array comes back.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// An ASSERT here returns only from this helper, so the caller keeps running after a failed write,
// though the test is already marked failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The whole entry through the reader's bounded extraction.
QByteArray extractAll(const ZipReader &reader, int index, qint64 maxSize = ZipReader::NoLimit)
{
    // The bytes collect in memory; any EZipException from extractToStream passes straight through
    // to the caller, which is how zipErrorOf sees it.
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    reader.extractToStream(index, target, maxSize);
    return target.data();
}

// Any exception other than EZipException escapes. A call that throws nothing records a failure and
// returns an empty string, so the HasSubstr checks that follow fail as well.
template <typename F>
QString zipErrorOf(F &&f)
{
    try {
        f();
    } catch (const EZipException &e) {
        return e.message();
    }
    ADD_FAILURE() << "no EZipException";
    return QString();
}

// Each test gets a fresh QTemporaryDir, removed with the fixture, so the default name a.zip never
// clashes between tests.
class ZipReaderTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Entries are written in list order, so list position i is reader index i; every test below
    // relies on that.
    QString build(const QList<Entry> &entries, const QString &name = QStringLiteral("a.zip"))
    {
        const QString p = path(name);
        testzip::WriteZip(p, entries);
        return p;
    }

    QTemporaryDir m_dir;
};

TEST_F(ZipReaderTest, NamesAndFolderFlags)
{
    // Takes the Entry by value and returns the changed copy, so it can wrap an Entry::stored
    // temporary inside the initializer list.
    auto attributes = [](Entry e, quint8 madeBy, quint32 value) {
        e.madeBy = madeBy;
        e.externalAttributes = value;
        return e;
    };
    struct Case {
        Entry entry;
        QString name;
        bool folder;
    };
    // The last case stores a Unix regular-file mode (octal 0100644) in the high 16 bits of the
    // external attributes, and it still counts as a folder. The "dosdir" and "unixdir" cases claim
    // folder attributes, yet they count as files.
    const std::vector<Case> cases = {
        {Entry::stored("doc.txt", "x"), u("doc.txt"), false},
        {Entry::stored(u("Документ.txt"), "x"), u("Документ.txt"), false},
        // Linux and macOS tools leave the flag off; valid UTF-8 with letters past ASCII is UTF-8.
        {Entry::stored(u("Сведения.txt"), "x", Names::Utf8Unflagged), u("Сведения.txt"), false},
        {Entry::stored(u("Приказ №5.txt"), "x", Names::Cp866), u("Приказ №5.txt"), false},
        {Entry::stored(u("Папка/ёжик.TXT"), "x", Names::Cp866), u("Папка/ёжик.TXT"), false},
        {Entry::stored("dir/", ""), u("dir/"), true},
        {Entry::stored("dir/doc.txt", "x"), u("dir/doc.txt"), false},
        // Only an empty entry whose name ends in "/" is a folder, whatever its attributes say.
        {attributes(Entry::stored("dosdir", "hidden"), testzip::MadeByDos, testzip::DosFolderAttributes), u("dosdir"), false},
        {attributes(Entry::stored("unixdir", "hidden"), testzip::MadeByUnix, testzip::UnixFolderAttributes), u("unixdir"), false},
        {attributes(Entry::stored("emptydir", ""), testzip::MadeByDos, testzip::DosFolderAttributes), u("emptydir"), false},
        {Entry::stored("full/", "data under a folder's name"), u("full/"), false},
        {attributes(Entry::stored("plain/", ""), testzip::MadeByUnix, quint32(0100644) << 16), u("plain/"), true},
    };
    QList<Entry> entries;
    for (const Case &c : cases)
        entries.append(c.entry);
    // The cases are appended in order, so cases[i] describes reader index i.
    ZipReader reader(build(entries));

    // ASSERT first so the loop never indexes past the end of cases.
    ASSERT_EQ(reader.count(), int(cases.size()));
    for (int i = 0; i < reader.count(); ++i) {
        EXPECT_EQ(reader.fileName(i), cases[i].name) << i;
        EXPECT_EQ(reader.isFolder(i), cases[i].folder) << i;
    }
}

TEST_F(ZipReaderTest, NamesWrittenByTheZipCommandReadAsUtf8)
{
    // Info-ZIP on Linux stores the UTF-8 bytes of the file system without the flag.
    writeFile(path(u("Приказ №5.txt")), "x");
    writeFile(path(u("ПРИКАЗ №5.TXT.SIG")), "s");
    // A false return from RunZipTool means the tool is unavailable, and the test skips instead of
    // failing.
    if (!testzip::RunZipTool(m_dir.path(), {"-q", "-X", "b.zip", u("Приказ №5.txt"), u("ПРИКАЗ №5.TXT.SIG")}))
        GTEST_SKIP() << "zip command not installed";

    ZipReader reader(path("b.zip"));
    ASSERT_EQ(reader.count(), 2);
    EXPECT_EQ(reader.fileName(0), u("Приказ №5.txt"));
    // The lookup differs in case from the stored "ПРИКАЗ №5.TXT.SIG", so this also shows that
    // Cyrillic letters fold case once the unflagged name is read as UTF-8.
    EXPECT_EQ(reader.indexOf(u("Приказ №5.txt.sig")), 1);
}

TEST_F(ZipReaderTest, FindsSignatureEntryIgnoringCase)
{
    ZipReader reader(build({
        Entry::stored("doc.txt", "a"),
        Entry::stored("DOC.TXT.SIG", "b"),
        Entry::stored(u("Отчёт.pdf"), "c"),
        Entry::stored(u("ОТЧЁТ.PDF.Sig"), "d"),
        Entry::stored(u("Акт.doc"), "e", Names::Cp866),
        Entry::stored(u("акт.DOC.sig"), "f", Names::Cp866),
        Entry::stored("dir/img.png", "g"),
        Entry::stored("img.png.sig", "h"),
    }));

    struct Case {
        QString name;
        int index;
    };
    // Lookups compare whole names, folder part included: "dir/img.png.sig" finds nothing because
    // only "img.png.sig" (index 7) exists. An empty name finds nothing either.
    const std::vector<Case> cases = {
        {u("doc.txt.sig"), 1},
        {u("Doc.Txt.Sig"), 1},
        {u("отчёт.pdf.sig"), 3},
        {u("АКТ.DOC.SIG"), 5},
        {u("dir/img.png.sig"), -1},
        {u("img.png.sig"), 7},
        {u("missing.sig"), -1},
        {QString(), -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reader.indexOf(c.name), c.index) << c.name.toStdString();
}

TEST_F(ZipReaderTest, FirstMatchInDirectoryOrderWins)
{
    ZipReader reader(build({Entry::stored("a.txt", "1"), Entry::stored("b.sig", "2"), Entry::stored("B.SIG", "3"),
                            Entry::stored("b.Sig", "4")}));
    // None of the three stored names has the query's exact case; index 1 wins as the earliest, not
    // as the closest match.
    EXPECT_EQ(reader.indexOf("b.SIG"), 1);
}

TEST_F(ZipReaderTest, LooksUpEveryEntryOfALargeArchive)
{
    QList<Entry> entries;
    // 10000 pairs make 20000 entries. Each lookup turns "f5.txt" into "f5.txt.sig", which must
    // find "F5.TXT.SIG" at the next index. ASSERT stops at the first miss instead of printing
    // thousands.
    const int n = 10000;
    entries.reserve(2 * n);
    for (int i = 0; i < n; ++i) {
        entries.append(Entry::stored(QString("f%1.txt").arg(i), QByteArray()));
        entries.append(Entry::stored(QString("F%1.TXT.SIG").arg(i), QByteArray()));
    }
    ZipReader reader(build(entries));
    ASSERT_EQ(reader.count(), 2 * n);
    for (int i = 0; i < reader.count(); i += 2)
        ASSERT_EQ(reader.indexOf(reader.fileName(i) + ".sig"), i + 1) << i;
}

TEST_F(ZipReaderTest, ExtractsStoredAndDeflatedEntries)
{
    // 3 << 20 is 3 MiB, filled with a pattern that changes along the buffer.
    QByteArray big(3 << 20, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 7) ^ (i >> 9));
    Entry zeros = Entry::deflated("zeros.bin", "head");
    // 5 MiB plus 3 zero bytes follow "head", so size(3) must be 4 + 5242883 = 5242887.
    zeros.zeros = (qint64(5) << 20) + 3;
    ZipReader reader(build({Entry::stored("stored.bin", "hello"), Entry::deflated("deflated.bin", big),
                            Entry::stored("empty", ""), zeros}));

    EXPECT_EQ(extractAll(reader, 0), QByteArray("hello"));
    EXPECT_EQ(extractAll(reader, 1), big);
    EXPECT_EQ(extractAll(reader, 2), QByteArray());
    EXPECT_EQ(extractAll(reader, 3), QByteArray("head") + QByteArray(int(zeros.zeros), '\0'));
    EXPECT_EQ(reader.size(3), 4 + zeros.zeros);

    // extractToStream writes at the target's current position, after "prefix:", and does not
    // truncate what was already there.
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    target.write("prefix:");
    reader.extractToStream(0, target);
    EXPECT_EQ(target.data(), QByteArray("prefix:hello"));
}

TEST_F(ZipReaderTest, StreamOpensTheEntryOnlyWhenRead)
{
    // An encrypted entry fails to open; a stream nobody reads never finds out.
    writeFile(path("secret.txt"), "top secret");
    if (!testzip::RunZipTool(m_dir.path(), {"-q", "-P", "pw", "enc.zip", "secret.txt"}))
        GTEST_SKIP() << "zip command not installed";
    ZipReader reader(path("enc.zip"));
    // Opening neither reads nor decrypts: failed() and atEnd() stay false until the first read,
    // which returns -1 and sets errorString.
    auto stream = reader.openEntry(0);
    EXPECT_FALSE(stream->failed());
    EXPECT_FALSE(stream->atEnd());
    char byte;
    EXPECT_EQ(stream->read(&byte, 1), -1);
    EXPECT_THAT(stream->errorString().toStdString(), HasSubstr("No password provided"));
}

TEST_F(ZipReaderTest, ReadHookSeesEveryReadAndCanStopIt)
{
    Entry zeros = Entry::deflated("zeros.bin", QByteArray());
    // 64 MiB of zeros, so the entry is far from its end after three 64 KiB reads and only the hook
    // can stop it.
    zeros.zeros = qint64(64) << 20;
    ZipReader reader(build({zeros}));
    auto stream = reader.openEntry(0);
    int calls = 0;
    // The hook runs before each read and allows calls 1 to 3. On the fourth read calls becomes 4
    // and the read fails. The fifth read fails without calling the hook, so calls stays 4.
    stream->setReadHook([&] { return ++calls <= 3; });
    QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(stream->read(chunk.data(), chunk.size()), chunk.size());
    EXPECT_EQ(chunk, QByteArray(chunk.size(), '\0'));
    EXPECT_EQ(stream->read(chunk.data(), chunk.size()), -1);
    EXPECT_TRUE(stream->failed());
    EXPECT_THROW(stream->check(), EZipException);
    EXPECT_EQ(stream->read(chunk.data(), chunk.size()), -1);
    EXPECT_EQ(calls, 4);

    // A hook that throws stops the read too, without the exception leaving read().
    auto throwing = reader.openEntry(0);
    // The explicit bool return type gives the lambda the hook's signature even though it only
    // throws.
    throwing->setReadHook([]() -> bool { throw std::runtime_error("no"); });
    EXPECT_EQ(throwing->read(chunk.data(), chunk.size()), -1);
    EXPECT_TRUE(throwing->failed());
}

TEST_F(ZipReaderTest, StreamReadsEntryToItsEnd)
{
    // 10000 bytes read in 7-byte chunks: 1428 full reads and then a short one of 4 bytes, after
    // which atEnd turns true.
    const QByteArray data = QByteArray("0123456789").repeated(1000);
    ZipReader reader(build({Entry::deflated("a.txt", data)}));
    auto stream = reader.openEntry(0);
    EXPECT_TRUE(stream->isSequential());
    QByteArray got;
    char chunk[7];
    while (!stream->atEnd()) {
        const qint64 n = stream->read(chunk, sizeof chunk);
        ASSERT_GE(n, 0);
        got.append(chunk, n);
    }
    EXPECT_EQ(got, data);
    EXPECT_FALSE(stream->failed());
    EXPECT_NO_THROW(stream->check());
}

TEST_F(ZipReaderTest, StreamOutlivesItsReader)
{
    // The reader is destroyed in the inner scope before readAll, so the stream must not depend on
    // it staying alive.
    std::unique_ptr<qv::zip::ZipEntryStream> stream;
    {
        ZipReader reader(build({Entry::stored("a.txt", "payload")}));
        stream = reader.openEntry(0);
    }
    EXPECT_EQ(stream->readAll(), QByteArray("payload"));
}

// Flips one byte of a stored entry's data in the archive file.
void corrupt(const QString &archive, const QByteArray &data)
{
    // Works only for a stored entry, whose data appears verbatim in the file. For the 750-byte
    // data below, the low bit of the byte at offset at + 375 is flipped.
    QByteArray bytes = readFile(archive);
    const qsizetype at = bytes.indexOf(data);
    ASSERT_GE(at, 0);
    bytes[at + data.size() / 2] = char(bytes[at + data.size() / 2] ^ 0x01);
    writeFile(archive, bytes);
}

TEST_F(ZipReaderTest, CrcMismatchRaisesWithEntryNumberAndName)
{
    const QByteArray data = QByteArray("signed content ").repeated(50);
    const QString archive = build({Entry::stored("ok.txt", "fine"), Entry::stored(u("Данные.txt"), data)});
    corrupt(archive, data);
    ZipReader reader(archive);

    // The message names the entry by "№" and index and quotes its name. Entry 0 still extracts
    // afterwards, so the failure leaves the reader usable.
    const QString message = zipErrorOf([&] { extractAll(reader, 1); });
    EXPECT_THAT(message.toStdString(), HasSubstr("№1"));
    EXPECT_THAT(message.toStdString(), HasSubstr("\"Данные.txt\""));
    EXPECT_THAT(message.toStdString(), HasSubstr("CRC error"));
    EXPECT_EQ(extractAll(reader, 0), QByteArray("fine"));

    // Whatever the reader's chunk size, the failure is reported, never a clean end.
    for (qint64 chunkSize : {qint64(1), qint64(7), qint64(4096), qint64(1) << 20}) {
        auto stream = reader.openEntry(1);
        QByteArray chunk(int(chunkSize), '\0');
        qint64 n = 0;
        while ((n = stream->read(chunk.data(), chunkSize)) > 0) {
        }
        EXPECT_EQ(n, -1) << chunkSize;
        EXPECT_TRUE(stream->failed()) << chunkSize;
        EXPECT_THAT(stream->errorString().toStdString(), HasSubstr("CRC error"));
        EXPECT_THROW(stream->check(), EZipException);
    }
}

TEST_F(ZipReaderTest, EntryInflatingPastItsStatedSizeIsRefused)
{
    // The directory claims 1000 bytes, but the data inflates to 8 MiB of zeros.
    Entry bomb = Entry::deflated("bomb.bin", QByteArray());
    bomb.zeros = qint64(8) << 20;
    bomb.statedSize = 1000;
    ZipReader reader(build({bomb}));
    ASSERT_EQ(reader.size(0), 1000);

    const QString message = zipErrorOf([&] { extractAll(reader, 0); });
    EXPECT_THAT(message.toStdString(), HasSubstr("\"bomb.bin\""));
    EXPECT_THAT(message.toStdString(), HasSubstr("1000"));

    auto stream = reader.openEntry(0);
    // readAll hands back at most the stated 1000 bytes, and the stream is then marked failed.
    const QByteArray got = stream->readAll();
    EXPECT_LE(got.size(), 1000);
    EXPECT_TRUE(stream->failed());
}

TEST_F(ZipReaderTest, SignatureEntryOverOneMebibyteIsRefused)
{
    const qint64 limit = ZipReader::MaxSignatureSize;
    Entry understated = Entry::deflated("understated.sig", QByteArray());
    understated.zeros = limit + 1;
    understated.statedSize = 100;
    // "at.sig" holds exactly the limit and is accepted. "over.sig" holds one byte more.
    // "understated.sig" claims 100 bytes but inflates to one byte past the limit.
    ZipReader reader(build({Entry::deflated("at.sig", QByteArray(int(limit), 's')),
                            Entry::deflated("over.sig", QByteArray(int(limit) + 1, 's')), understated}));

    const auto at = reader.extractSignature(0);
    // The signature comes back positioned at its start, holding exactly the limit's worth of
    // bytes.
    EXPECT_EQ(at->pos(), 0);
    EXPECT_EQ(at->size(), limit);
    // Refused by its stated size before reading, or by its data once past the stated size.
    const std::pair<int, const char *> refused[] = {{1, "\"over.sig\""}, {2, "\"understated.sig\""}};
    for (const auto &[index, name] : refused) {
        const QString message = zipErrorOf([&, i = index] { reader.extractSignature(i); });
        EXPECT_THAT(message.toStdString(), HasSubstr(name));
    }
    // The limit applies only to extractSignature: unbounded extraction of "over.sig" still
    // succeeds.
    EXPECT_EQ(extractAll(reader, 1).size(), limit + 1);
}

TEST_F(ZipReaderTest, EncryptedEntriesRaise)
{
    writeFile(path("secret.txt"), "top secret");
    if (!testzip::RunZipTool(m_dir.path(), {"-q", "-P", "pw", "enc.zip", "secret.txt"}))
        GTEST_SKIP() << "zip command not installed";

    ZipReader reader(path("enc.zip"));
    ASSERT_EQ(reader.count(), 1);
    const QString message = zipErrorOf([&] { extractAll(reader, 0); });
    EXPECT_THAT(message.toStdString(), HasSubstr("№0 \"secret.txt\""));
    EXPECT_THAT(message.toStdString(), HasSubstr("No password provided"));
}

TEST_F(ZipReaderTest, ArchivesThatCannotBeOpenedRaise)
{
    const QString good = build({Entry::stored("a.txt", QByteArray("content ").repeated(100)), Entry::stored("b.txt", "more")});
    const QByteArray whole = readFile(good);
    // Half of the file keeps the start of the archive but not the directory records at its end, so
    // it is refused as not a zip archive.
    writeFile(path("truncated.zip"), whole.left(whole.size() / 2));
    writeFile(path("text.zip"), "this is not an archive at all, just words.\n");
    writeFile(path("empty.zip"), QByteArray());

    struct Case {
        QString file;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {path("truncated.zip"), "Not a zip archive"},
        {path("text.zip"), "Not a zip archive"},
        {path("empty.zip"), "Not a zip archive"},
        {path("missing.zip"), "No such file"},   // libzip's own text, in any locale
    };
    for (const Case &c : cases) {
        // Constructing the reader alone must throw, and the message must contain the archive's
        // path.
        const QString message = zipErrorOf([&] { ZipReader reader(c.file); });
        EXPECT_THAT(message.toStdString(), HasSubstr(c.reason)) << c.file.toStdString();
        EXPECT_THAT(message.toStdString(), HasSubstr(c.file.toStdString()));
    }
}

// An archive that is no regular file raises its open error at once, also when it becomes one
// between a look and the open; a FIFO without a writer would hold the open for good (so in a
// child with a deadline).
TEST_F(ZipReaderTest, ArchiveThatIsNoRegularFileRaisesAtOnce)
{
    const QString fifo = path("pipe.zip");
    // A FIFO, a folder and /dev/zero: three paths that are no regular file, each tried in its own
    // child.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = path("folder.zip");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &file : {fifo, folder, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(file.toStdString());
        // The child returns 0 only for an EZipException and 1 for any other outcome. If exited is
        // false, the child was killed while waiting, here by BoundChild's 10-second alarm.
        const ChildOutcome child = RunInChild([&](QByteArray &report) {
            BoundChild();
            try {
                ZipReader reader(file);
            } catch (const EZipException &e) {
                report = e.message().toUtf8();
                return 0;
            } catch (...) {
            }
            return 1;
        });
        ASSERT_TRUE(child.exited) << "waited on the archive";
        EXPECT_EQ(child.code, 0);
        EXPECT_THAT(child.report.toStdString(), HasSubstr(file.toStdString()));
    }

    // Swapped for a FIFO again and again while it is opened: every open ends at once, however the
    // swaps fall between a look at the file and its opening.
    const QString archive = build({Entry::stored("a.txt", "content")});
    const ChildOutcome child = RunInChild([&](QByteArray &report) {
        // The 20-second alarm leaves room for the 3-second loop. Each construction either opens
        // the real archive, counting its one entry, or raises. Any other exception returns 2.
        BoundChild(20);
        int opened = 0, refused = 0;
        FifoSwapper swapper({archive});
        QElapsedTimer clock;
        clock.start();
        while (!clock.hasExpired(3000)) {
            try {
                ZipReader reader(archive);
                opened += reader.count();
            } catch (const EZipException &) {
                ++refused;
            } catch (...) {
                return 2;
            }
        }
        report = QByteArray::number(opened) + " opened, " + QByteArray::number(refused) + " refused, "
            + QByteArray::number(swapper.swaps()) + " swaps";
        // With no swap at all, the loop tested nothing, so the child reports 1.
        return swapper.swaps() > 0 ? 0 : 1;
    });
    EXPECT_TRUE(child.exited) << "an open waited for a FIFO's writer";
    EXPECT_EQ(child.code, 0) << child.report.toStdString();
}

TEST_F(ZipReaderTest, InconsistentHeadersRaiseOnOpen)
{
    const QString archive = build({Entry::stored("a.txt", "12345")});
    QByteArray bytes = readFile(archive);
    bytes[14] = char(bytes[14] ^ 0x5a);  // CRC-32 in the local header no longer matches the directory
    writeFile(archive, bytes);
    // The mismatch must already surface when the reader is constructed, before any extraction.
    const QString message = zipErrorOf([&] { ZipReader reader(archive); });
    EXPECT_THAT(message.toStdString(), HasSubstr("inconsistent"));
}

TEST_F(ZipReaderTest, IndexOutOfRangeRaisesListError)
{
    ZipReader reader(build({Entry::stored("a.txt", "1")}));
    // Index 1 with a single entry, and -1, both raise EListError, not EZipException.
    EXPECT_THROW(reader.fileName(1), qv::EListError);
    EXPECT_THROW(reader.openEntry(-1), qv::EListError);
}

TEST_F(ZipReaderTest, EmptyArchiveHasNoEntries)
{
    // libzip writes no file for an archive without entries; make the 22-byte one by hand.
    ZipReader reader;
    writeFile(path("a.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    reader.loadFromFile(path("a.zip"));
    EXPECT_EQ(reader.count(), 0);
    // A lookup in an archive without entries returns -1, as for a name that is missing.
    EXPECT_EQ(reader.indexOf("x.sig"), -1);
}

} // namespace
