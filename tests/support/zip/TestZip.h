#pragma once
// ZIP archives written byte by byte for tests, so each header field is what the test says:
// stored or deflated entries, names with or without the UTF-8 flag or in CP866, external
// attributes of either system, a stated size other than the data's, and entries of zeros far
// larger than the archive (deflated without ever being held in memory).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testzip {

enum class Method { Stored, Deflated };

enum class Names {
    Utf8Flagged,   // UTF-8 bytes with the UTF-8 flag (general purpose bit 11)
    Utf8Unflagged, // UTF-8 bytes without it, as Linux and macOS tools write them
    Cp866,         // DOS Cyrillic code page, no flag, as the Windows archiver of a Russian system writes them
};

// Host system in "version made by", which says how the external attributes are read.
constexpr quint8 MadeByDos = 0;
constexpr quint8 MadeByUnix = 3;

struct Entry {
    QString name;
    QByteArray data;
    Method method = Method::Stored;
    Names names = Names::Utf8Flagged;
    // Zero bytes after `data`; a deflated entry of zeros costs about 1 KiB per MiB in the archive.
    qint64 zeros = 0;
    // Uncompressed size written into both headers; -1: the true size.
    qint64 statedSize = -1;
    // -1: Unix mode 0100644 for a file, 040755 plus the DOS folder bit for a name ending in "/".
    quint8 madeBy = MadeByUnix;
    qint64 externalAttributes = -1;

    static Entry stored(const QString &name, const QByteArray &data, Names names = Names::Utf8Flagged)
    {
        return Entry{name, data, Method::Stored, names};
    }
    static Entry deflated(const QString &name, const QByteArray &data, Names names = Names::Utf8Flagged)
    {
        return Entry{name, data, Method::Deflated, names};
    }
};

// External attributes that call an entry a folder in each system.
constexpr quint32 DosFolderAttributes = 0x10;
constexpr quint32 UnixFolderAttributes = quint32(040755) << 16;

// Writes the archive (no ZIP64: every size below 4 GiB); throws std::runtime_error on failure.
void WriteZip(const QString &path, const QList<Entry> &entries);

// Runs the system's `zip` command in `folder` with `arguments`; false when it is not installed
// (then nothing is written), throws std::runtime_error when it fails.
bool RunZipTool(const QString &folder, const QStringList &arguments);

// What unpacking costs, for tests and benchmarks of archive bombs: this process's resident memory
// in KiB, and the bytes of the files under `folder`, also of those this process holds open there
// unnamed (O_TMPFILE, or deleted after opening), which a listing of the folder does not show.
qint64 ResidentKiB();
qint64 FileBytesUnder(const QString &folder);

} // namespace testzip
