/*
 * Builds ZIP archives byte by byte for tests, and offers helpers that measure what unpacking
 * costs. WriteZip writes each entry as a local header with CRC and sizes set to zero, then the
 * data through writeData, then seeks back to fill in those 12 bytes; meanwhile the matching
 * central directory record grows in memory. The directory and the end record follow the last
 * entry. writeData gets the CRC-32 of the data plus its trailing zeros with crc32_combine, one 1
 * MiB chunk at a time; for deflate it compresses that chunk once and writes the block again for
 * each further MiB, so zeros are never all held in memory.
 */
#include "support/zip/TestZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>

#include <sys/stat.h>
#include <zlib.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace testzip {

namespace {

// Zeros are written and checksummed in pieces of this size, 1 MiB.
constexpr qint64 ZeroChunk = qint64(1) << 20;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("testzip: " + what);
}

// Little-endian, low byte first: 0x1234 is written as 34 12.
void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

// Also little-endian; a value that does not fit in 32 bits throws rather than being cut.
void put32(QByteArray &out, quint64 v)
{
    if (v > std::numeric_limits<quint32>::max())
        fail("size over 4 GiB needs ZIP64, which is not written");
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// Both UTF-8 kinds give the same bytes; only the flag in WriteZip tells them apart. CP866 goes
// through QStringEncoder, whose hasError() reports a character the code page lacks.
QByteArray encodeName(const Entry &e)
{
    if (e.names != Names::Cp866)
        return e.name.toUtf8();
    QStringEncoder cp866("IBM866");
    const QByteArray bytes = cp866.encode(e.name);
    if (cp866.hasError())
        fail("name not representable in CP866: " + e.name.toStdString());
    return bytes;
}

// Raw deflate of the entry's data followed by its zeros. After a full flush the compressor starts
// afresh, so one compressed MiB of zeros stands for every further MiB.
class Deflater {
public:
    // Negative window bits (-15) select raw deflate with no zlib header or trailer, the form
    // stored by ZIP method 8; level 9, memory level 9.
    Deflater()
    {
        if (deflateInit2(&m_z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            fail("deflateInit2");
    }
    ~Deflater() { deflateEnd(&m_z); }

    // Feeds all of input to deflate with the requested flush and collects everything it gives
    // back.
    QByteArray run(const QByteArray &input, int flush)
    {
        QByteArray out;
        // zlib's next_in is not const, hence the cast; deflate only reads through it.
        m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        m_z.avail_in = uInt(input.size());
        char buffer[64 * 1024];
        int rc;
        // Another round is needed while the buffer comes back full, since more output may be
        // pending, and with Z_FINISH until the stream end is reached.
        do {
            m_z.next_out = reinterpret_cast<Bytef *>(buffer);
            m_z.avail_out = sizeof buffer;
            rc = deflate(&m_z, flush);
            if (rc == Z_STREAM_ERROR)
                fail("deflate");
            out.append(buffer, int(sizeof buffer - m_z.avail_out));
        } while (m_z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return out;
    }

private:
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocator.
    z_stream m_z{};
};

class Writer {
public:
    // Truncate, so an earlier file at the path leaves no bytes past the new archive.
    explicit Writer(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write " + path.toStdString() + ": " + m_file.errorString().toStdString());
    }

    void write(const QByteArray &bytes)
    {
        // A short write throws, so the offsets taken from pos() stay exact.
        if (m_file.write(bytes) != bytes.size())
            fail("write: " + m_file.errorString().toStdString());
    }
    qint64 pos() const { return m_file.pos(); }
    bool seek(qint64 at) { return m_file.seek(at); }
    void finish()
    {
        if (!m_file.flush())
            fail("flush: " + m_file.errorString().toStdString());
        m_file.close();
    }

private:
    QFile m_file;
};

struct Written {
    quint32 crc = 0;
    qint64 size = 0;
    qint64 compressedSize = 0;
};

// Writes the entry's data as the method stores it; returns its CRC-32 and sizes.
Written writeData(Writer &out, const Entry &e)
{
    // Example: 10 bytes of data and 2.5 MiB of zeros give a size of 2.5 MiB + 10, a 1 MiB zero
    // chunk, fullChunks 2 and rest 0.5 MiB.
    Written w;
    w.size = e.data.size() + e.zeros;
    w.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
    // Empty when there are no zeros; fullChunks and rest are then set to 0 instead of dividing by
    // the empty size.
    const QByteArray zeroChunk(int(qMin(e.zeros, ZeroChunk)), '\0');
    const uLong zeroChunkCrc = crc32(0, reinterpret_cast<const Bytef *>(zeroChunk.constData()), uInt(zeroChunk.size()));
    const qint64 fullChunks = zeroChunk.isEmpty() ? 0 : e.zeros / zeroChunk.size();
    const qint64 rest = zeroChunk.isEmpty() ? 0 : e.zeros % zeroChunk.size();
    // Extends the CRC by one chunk of zeros per round without reading them, using the chunk's own
    // CRC and its length.
    for (qint64 i = 0; i < fullChunks; ++i)
        w.crc = quint32(crc32_combine(w.crc, zeroChunkCrc, z_off_t(zeroChunk.size())));
    if (rest > 0) {
        // The rest is a prefix of the zero chunk, so its CRC is taken from that prefix.
        const uLong restCrc = crc32(0, reinterpret_cast<const Bytef *>(zeroChunk.constData()), uInt(rest));
        w.crc = quint32(crc32_combine(w.crc, restCrc, z_off_t(rest)));
    }

    const qint64 start = out.pos();
    // Stored entries are the data and the zeros, written out as they are.
    if (e.method == Method::Stored) {
        out.write(e.data);
        for (qint64 i = 0; i < fullChunks; ++i)
            out.write(zeroChunk);
        out.write(zeroChunk.left(int(rest)));
    } else {
        Deflater z;
        // The data is fully flushed first, so the compressor starts the zeros from a clean state.
        out.write(z.run(e.data, Z_FULL_FLUSH));
        if (fullChunks > 0) {
            // Compressed only once: because of the full flush after each chunk, the same bytes
            // stand for every MiB and are written fullChunks times.
            const QByteArray block = z.run(zeroChunk, Z_FULL_FLUSH);
            for (qint64 i = 0; i < fullChunks; ++i)
                out.write(block);
        }
        if (rest > 0)
            out.write(z.run(zeroChunk.left(int(rest)), Z_FULL_FLUSH));
        // An empty Z_FINISH closes the stream with its final block.
        out.write(z.run(QByteArray(), Z_FINISH));
    }
    // Whatever reached the file between the two positions; the header is not included.
    w.compressedSize = out.pos() - start;
    return w;
}

} // namespace

void WriteZip(const QString &path, const QList<Entry> &entries)
{
    Writer out(path);
    QByteArray directory;
    for (const Entry &e : entries) {
        const QByteArray name = encodeName(e);
        // Bit 11 of the general purpose flags is set only for Utf8Flagged; Utf8Unflagged writes
        // the same bytes without it.
        const quint32 flags = e.names == Names::Utf8Flagged ? 0x0800 : 0;
        const quint32 method = e.method == Method::Stored ? 0 : 8;
        const quint32 dosTime = 0, dosDate = (1 << 5) | 1; // 1980-01-01 00:00
        const bool folderName = e.name.endsWith(QLatin1Char('/'));
        // An explicit value wins. Otherwise a name ending in "/" gets both the Unix and the DOS
        // folder attributes, and any other name gets Unix mode 0100644 in the upper 16 bits.
        const quint64 attributes = e.externalAttributes >= 0 ? quint64(e.externalAttributes)
                                   : folderName ? (UnixFolderAttributes | DosFolderAttributes)
                                                : quint64(0100644) << 16;
        // The offset is needed twice: to patch this local header, and for the central directory.
        const qint64 offset = out.pos();

        // Local header with the sizes left open, written again once the data is out.
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, flags);
        put16(local, method);
        put16(local, dosTime);
        put16(local, dosDate);
        // CRC, compressed size and uncompressed size, all zero until the data is out.
        put32(local, 0);
        put32(local, 0);
        put32(local, 0);
        put16(local, quint32(name.size()));
        // No extra field, so the name follows right after this.
        put16(local, 0);
        local.append(name);
        out.write(local);
        const Written w = writeData(out, e);
        // statedSize lets a test write an uncompressed size that differs from the data actually
        // written.
        const quint64 stated = e.statedSize >= 0 ? quint64(e.statedSize) : quint64(w.size);
        QByteArray sizes;
        put32(sizes, w.crc);
        put32(sizes, quint64(w.compressedSize));
        put32(sizes, stated);
        const qint64 end = out.pos();
        // The CRC sits 14 bytes into the local header: 4 bytes of signature, then five 2-byte
        // fields (version, flags, method, time, date).
        if (!out.seek(offset + 14))
            fail("seek");
        out.write(sizes);
        if (!out.seek(end))
            fail("seek");

        put32(directory, 0x02014b50);
        // The high byte is the host system from madeBy, which says how the external attributes are
        // read; the low byte is version 20.
        put16(directory, (quint32(e.madeBy) << 8) | 20);
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, dosTime);
        put16(directory, dosDate);
        // The same 12 bytes that were patched into the local header, so both headers agree.
        directory.append(sizes);
        put16(directory, quint32(name.size()));
        put16(directory, 0); // extra field
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, attributes);
        put32(directory, quint64(offset));
        directory.append(name);
    }
    // The directory starts where the last entry ended.
    const qint64 directoryOffset = out.pos();
    out.write(directory);
    QByteArray end;
    put32(end, 0x06054b50);
    // Disk numbers 0 and 0, then the entry count twice: on this disk and in all.
    put16(end, 0);
    put16(end, 0);
    put16(end, quint32(entries.size()));
    put16(end, quint32(entries.size()));
    put32(end, quint64(directory.size()));
    put32(end, quint64(directoryOffset));
    put16(end, 0);
    out.write(end);
    out.finish();
}

// Looks for zip on the PATH; when it is missing, nothing runs and false is returned.
bool RunZipTool(const QString &folder, const QStringList &arguments)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (tool.isEmpty())
        return false;
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start(tool, arguments);
    // Waits up to 60000 ms; a timeout, a crash or a non-zero exit throws, with the tool's merged
    // output in the message.
    if (!zip.waitForFinished(60000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        fail("zip " + arguments.join(' ').toStdString() + " failed: " + zip.readAll().toStdString());
    return true;
}

// Reads the VmRSS line of /proc/self/status, e.g. "VmRSS:    5120 kB", and returns the first
// number after the label; 0 when the file or the line is missing.
qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

qint64 FileBytesUnder(const QString &folder)
{
    qint64 total = 0;
    // Sizes of every file in the folder and below it, hidden and system ones included.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    // Then the descriptors this process holds open: a file that no longer has a name shows a link
    // target ending in " (deleted)".
    const QFileInfoList open = QDir(QStringLiteral("/proc/self/fd"))
                                   .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fd : open) {
        const QString target = fd.symLinkTarget();
        struct stat st;
        // Targets are compared as text, so only those starting with folder plus "/" count. stat on
        // the /proc entry follows the link to the open file itself, and only regular files add
        // their size. Files that still have a name are not added here, so nothing is counted
        // twice.
        if (target.startsWith(folder + QLatin1Char('/')) && target.endsWith(QLatin1String(" (deleted)")) &&
            stat(QFile::encodeName(fd.filePath()).constData(), &st) == 0 && S_ISREG(st.st_mode))
            total += st.st_size;
    }
    return total;
}

} // namespace testzip
