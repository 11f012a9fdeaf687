#include "platform/zip/ZipReader.h"

#include "platform/base/qvException.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <vector>

using qv::EZipException;
using qv::zip::ZipReader;
using ::testing::HasSubstr;

namespace {

// One entry of an archive built for a test. Names are raw bytes: `cp866` writes them without
// the UTF-8 flag, otherwise they carry it.
struct Item {
    QByteArray name;
    QByteArray data;
    bool cp866 = false;
    bool deflate = false;
    bool dosFolder = false;  // directory bit in the DOS attributes, no trailing "/"
};

void writeArchive(const QString &path, const std::vector<Item> &items)
{
    int code = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(z, nullptr) << code;
    for (const Item &item : items) {
        // libzip copies the data only at zip_close, so each buffer must stay alive until then.
        zip_source_t *src = zip_source_buffer(z, item.data.constData(), zip_uint64_t(item.data.size()), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t i = zip_file_add(z, item.name.constData(), src, item.cp866 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << zip_strerror(z) << " " << item.name.constData();
        ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(i), item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
        if (item.dosFolder) {
            ASSERT_EQ(zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_DOS, 0x10), 0);
        }
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray cp866(const char *utf8)
{
    QStringEncoder enc("IBM866");
    return enc.encode(QString::fromUtf8(utf8));
}

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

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

class ZipReaderTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs Info-ZIP's zip in the test folder; false when it is not installed.
    bool runZipTool(const QStringList &arguments)
    {
        const QString tool = QStandardPaths::findExecutable("zip");
        if (tool.isEmpty())
            return false;
        QProcess zip;
        zip.setWorkingDirectory(m_dir.path());
        zip.start(tool, arguments);
        EXPECT_TRUE(zip.waitForFinished());
        EXPECT_EQ(zip.exitCode(), 0);
        return true;
    }

    QString build(const std::vector<Item> &items, const QString &name = QStringLiteral("a.zip"))
    {
        const QString p = path(name);
        writeArchive(p, items);
        return p;
    }

    QTemporaryDir m_dir;
};

TEST_F(ZipReaderTest, NamesAndFolderFlags)
{
    struct Case {
        Item item;
        QString name;
        bool folder;
    };
    const std::vector<Case> cases = {
        {{"doc.txt", "x"}, u("doc.txt"), false},
        {{"Документ.txt", "x"}, u("Документ.txt"), false},
        {{cp866("Приказ №5.txt"), "x", true}, u("Приказ №5.txt"), false},
        {{cp866("Папка/ёжик.TXT"), "x", true}, u("Папка/ёжик.TXT"), false},
        {{"dir/", ""}, u("dir/"), true},
        {{"dir/doc.txt", "x"}, u("dir/doc.txt"), false},
        {{"dosdir", "", false, false, true}, u("dosdir"), true},
    };
    std::vector<Item> items;
    for (const Case &c : cases)
        items.push_back(c.item);
    ZipReader reader(build(items));

    ASSERT_EQ(reader.count(), int(cases.size()));
    for (int i = 0; i < reader.count(); ++i) {
        EXPECT_EQ(reader.fileName(i), cases[i].name) << i;
        EXPECT_EQ(reader.isFolder(i), cases[i].folder) << i;
    }
}

TEST_F(ZipReaderTest, UnflaggedUtf8BytesReadAsCp866)
{
    // Info-ZIP on Linux stores UTF-8 bytes without the flag: the flag decides, so they read as CP866.
    const QByteArray utf8Bytes = QByteArray("Д.txt");
    writeFile(path("Д.txt"), "x");
    if (!runZipTool({"-q", "-X", "b.zip", "Д.txt"}))
        GTEST_SKIP() << "zip command not installed";

    ZipReader reader(path("b.zip"));
    ASSERT_EQ(reader.count(), 1);
    QStringDecoder dec("IBM866");
    EXPECT_EQ(reader.fileName(0), QString(dec.decode(utf8Bytes)));
}

TEST_F(ZipReaderTest, FindsSignatureEntryIgnoringCase)
{
    ZipReader reader(build({
        {"doc.txt", "a"},
        {"DOC.TXT.SIG", "b"},
        {"Отчёт.pdf", "c"},
        {"ОТЧЁТ.PDF.Sig", "d"},
        {cp866("Акт.doc"), "e", true},
        {cp866("акт.DOC.sig"), "f", true},
        {"dir/img.png", "g"},
        {"img.png.sig", "h"},
    }));

    struct Case {
        QString name;
        int index;
    };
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
    ZipReader reader(build({{"a.txt", "1"}, {"b.sig", "2"}, {"B.SIG", "3"}, {"b.Sig", "4"}}));
    EXPECT_EQ(reader.indexOf("b.SIG"), 1);
}

TEST_F(ZipReaderTest, LooksUpEveryEntryOfALargeArchive)
{
    std::vector<Item> items;
    const int n = 10000;
    items.reserve(2 * n);
    for (int i = 0; i < n; ++i) {
        items.push_back({QByteArray("f") + QByteArray::number(i) + ".txt", QByteArray()});
        items.push_back({QByteArray("F") + QByteArray::number(i) + ".TXT.SIG", QByteArray()});
    }
    ZipReader reader(build(items));
    ASSERT_EQ(reader.count(), 2 * n);
    for (int i = 0; i < reader.count(); i += 2)
        ASSERT_EQ(reader.indexOf(reader.fileName(i) + ".sig"), i + 1) << i;
}

TEST_F(ZipReaderTest, ExtractsStoredAndDeflatedEntries)
{
    QByteArray big(3 << 20, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 7) ^ (i >> 9));
    ZipReader reader(build({{"stored.bin", "hello", false, false}, {"deflated.bin", big, false, true}, {"empty", ""}}));

    EXPECT_EQ(reader.extract(0)->readAll(), QByteArray("hello"));
    const auto content = reader.extract(1);
    EXPECT_EQ(content->pos(), 0);
    EXPECT_EQ(content->size(), big.size());
    EXPECT_EQ(content->readAll(), big);
    EXPECT_EQ(reader.extract(2)->readAll(), QByteArray());

    QBuffer target;
    target.open(QIODevice::WriteOnly);
    target.write("prefix:");
    reader.extractToStream(0, target);
    EXPECT_EQ(target.data(), QByteArray("prefix:hello"));
}

TEST_F(ZipReaderTest, LargeEntrySpillsToAnAnonymousTemporaryFile)
{
    const QByteArray data(int(ZipReader::SpillThreshold) + 1000, 'z');
    ZipReader reader(build({{"../../big entry.bin", data, false, true}}));

    const auto content = reader.extract(0);
    const auto *file = qobject_cast<QTemporaryFile *>(content.get());
    ASSERT_NE(file, nullptr);
    EXPECT_THAT(file->fileName().toStdString(), ::testing::Not(HasSubstr("big entry")));
    EXPECT_EQ(content->pos(), 0);
    EXPECT_EQ(content->readAll(), data);
}

TEST_F(ZipReaderTest, StreamReadsEntryToItsEnd)
{
    const QByteArray data = QByteArray("0123456789").repeated(1000);
    ZipReader reader(build({{"a.txt", data, false, true}}));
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
    std::unique_ptr<qv::zip::ZipEntryStream> stream;
    {
        ZipReader reader(build({{"a.txt", "payload"}}));
        stream = reader.openEntry(0);
    }
    EXPECT_EQ(stream->readAll(), QByteArray("payload"));
}

// Flips one byte of a stored entry's data in the archive file.
void corrupt(const QString &archive, const QByteArray &data)
{
    QByteArray bytes = readFile(archive);
    const qsizetype at = bytes.indexOf(data);
    ASSERT_GE(at, 0);
    bytes[at + data.size() / 2] = char(bytes[at + data.size() / 2] ^ 0x01);
    writeFile(archive, bytes);
}

TEST_F(ZipReaderTest, CrcMismatchRaisesWithEntryNumberAndName)
{
    const QByteArray data = QByteArray("signed content ").repeated(50);
    const QString archive = build({{"ok.txt", "fine"}, {"Данные.txt", data}});
    corrupt(archive, data);
    ZipReader reader(archive);

    const QString message = zipErrorOf([&] { reader.extract(1); });
    EXPECT_THAT(message.toStdString(), HasSubstr("№1"));
    EXPECT_THAT(message.toStdString(), HasSubstr("\"Данные.txt\""));
    EXPECT_THAT(message.toStdString(), HasSubstr("CRC error"));
    EXPECT_EQ(reader.extract(0)->readAll(), QByteArray("fine"));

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

// Rewrites the uncompressed size of the archive's only entry in both of its headers.
void understateSize(const QString &archive, quint32 statedSize)
{
    QByteArray bytes = readFile(archive);
    auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xff);
    };
    const qsizetype local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_EQ(local, 0);
    ASSERT_GT(central, 0);
    put32(local + 22, statedSize);
    put32(central + 24, statedSize);
    writeFile(archive, bytes);
}

TEST_F(ZipReaderTest, EntryInflatingPastItsStatedSizeIsRefused)
{
    const QString archive = build({{"bomb.bin", QByteArray(8 << 20, '\0'), false, true}});
    understateSize(archive, 1000);
    ZipReader reader(archive);
    ASSERT_EQ(reader.size(0), 1000);

    const QString message = zipErrorOf([&] { reader.extract(0); });
    EXPECT_THAT(message.toStdString(), HasSubstr("\"bomb.bin\""));
    EXPECT_THAT(message.toStdString(), HasSubstr("1000"));

    auto stream = reader.openEntry(0);
    const QByteArray got = stream->readAll();
    EXPECT_LE(got.size(), 1000);
    EXPECT_TRUE(stream->failed());
}

TEST_F(ZipReaderTest, SignatureEntryOverOneMebibyteIsRefused)
{
    const qint64 limit = ZipReader::MaxSignatureSize;
    ZipReader reader(build({{"at.sig", QByteArray(int(limit), 's'), false, true},
                            {"over.sig", QByteArray(int(limit) + 1, 's'), false, true}}));

    EXPECT_EQ(reader.extractSignature(0)->size(), limit);
    const QString message = zipErrorOf([&] { reader.extractSignature(1); });
    EXPECT_THAT(message.toStdString(), HasSubstr("\"over.sig\""));
    EXPECT_EQ(reader.extract(1)->size(), limit + 1);
}

TEST_F(ZipReaderTest, EncryptedEntriesRaise)
{
    writeFile(path("secret.txt"), "top secret");
    if (!runZipTool({"-q", "-P", "pw", "enc.zip", "secret.txt"}))
        GTEST_SKIP() << "zip command not installed";

    ZipReader reader(path("enc.zip"));
    ASSERT_EQ(reader.count(), 1);
    const QString message = zipErrorOf([&] { reader.extract(0); });
    EXPECT_THAT(message.toStdString(), HasSubstr("№0 \"secret.txt\""));
    EXPECT_THAT(message.toStdString(), HasSubstr("No password provided"));
}

TEST_F(ZipReaderTest, ArchivesThatCannotBeOpenedRaise)
{
    const QString good = build({{"a.txt", QByteArray("content ").repeated(100)}, {"b.txt", "more"}});
    const QByteArray whole = readFile(good);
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
        {path("missing.zip"), "No such file"},
    };
    for (const Case &c : cases) {
        const QString message = zipErrorOf([&] { ZipReader reader(c.file); });
        EXPECT_THAT(message.toStdString(), HasSubstr(c.reason)) << c.file.toStdString();
        EXPECT_THAT(message.toStdString(), HasSubstr(c.file.toStdString()));
    }
}

TEST_F(ZipReaderTest, InconsistentHeadersRaiseOnOpen)
{
    const QString archive = build({{"a.txt", "12345"}});
    QByteArray bytes = readFile(archive);
    bytes[14] = char(bytes[14] ^ 0x5a);  // CRC-32 in the local header no longer matches the directory
    writeFile(archive, bytes);
    const QString message = zipErrorOf([&] { ZipReader reader(archive); });
    EXPECT_THAT(message.toStdString(), HasSubstr("inconsistent"));
}

TEST_F(ZipReaderTest, IndexOutOfRangeRaisesListError)
{
    ZipReader reader(build({{"a.txt", "1"}}));
    EXPECT_THROW(reader.fileName(1), qv::EListError);
    EXPECT_THROW(reader.extract(-1), qv::EListError);
}

TEST_F(ZipReaderTest, EmptyArchiveHasNoEntries)
{
    // libzip writes no file for an archive without entries; make the 22-byte one by hand.
    ZipReader reader;
    writeFile(path("a.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    reader.loadFromFile(path("a.zip"));
    EXPECT_EQ(reader.count(), 0);
    EXPECT_EQ(reader.indexOf("x.sig"), -1);
}

} // namespace
