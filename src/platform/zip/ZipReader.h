#pragma once
// Reader of ZIP archives on libzip: directory, names, lookup by name without regard to case,
// and extraction with the CRC-32 check into bounded streams, never to disk. Failures raise
// qv::EZipException.
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

struct zip;
struct zip_file;

namespace qv::zip {

class ZipEntryStream;

class ZipReader {
public:
    static constexpr qint64 NoLimit = -1;
    // A detached signature is a few KiB; anything past this is not one.
    static constexpr qint64 MaxSignatureSize = qint64(1) << 20;

    ZipReader();
    explicit ZipReader(const QString &fileName);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // Opens the archive and reads its directory; the archive loaded before is let go.
    void loadFromFile(const QString &fileName);
    QString archiveName() const { return m_archiveName; }

    int count() const { return int(m_entries.size()); }
    // Path inside the archive, "/" between folders: UTF-8 when flagged or valid UTF-8, else CP866.
    QString fileName(int index) const;
    // A name ending in "/" that holds no data; the external attributes are not looked at.
    bool isFolder(int index) const;
    // Uncompressed size as the directory states it.
    qint64 size(int index) const;
    // First entry in directory order whose name equals `name` without regard to case; -1 if none.
    int indexOf(const QString &name) const;

    // Sequential stream of the entry's data; see ZipEntryStream. It keeps the archive open, so it
    // may outlive the reader. An entry whose stated size exceeds maxSize is refused at once; the
    // entry is opened by the stream's first read.
    std::unique_ptr<ZipEntryStream> openEntry(int index, qint64 maxSize = NoLimit) const;
    // Reads the whole entry (CRC-32 checked) and appends it to `target`, which must be writable.
    void extractToStream(int index, QIODevice &target, qint64 maxSize = NoLimit) const;
    // A signature entry, whole (CRC-32 checked) in memory, open for reading at position 0; one
    // larger than MaxSignatureSize is refused. Content is never held whole: it is streamed.
    std::unique_ptr<QIODevice> extractSignature(int index) const;

private:
    struct Entry {
        QString name;
        bool folder = false;
        qint64 size = 0;
    };
    const Entry &entry(int index) const;

    std::shared_ptr<::zip> m_zip;
    QString m_archiveName;
    QVector<Entry> m_entries;
    QHash<QString, int> m_byFoldedName;  // case-folded name -> first index
};

// Reads one entry front to back through libzip. libzip checks the CRC-32 only when the data is
// read to its end, so a reader must go on until read() gives 0 (end) or -1 (failure).
// On failure the device's errorString() holds the reader's message and check() raises it.
class ZipEntryStream : public QIODevice {
    Q_OBJECT
public:
    ~ZipEntryStream() override;

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    void close() override;

    int index() const { return m_index; }
    QString entryName() const { return m_name; }
    bool failed() const { return !m_failure.isEmpty(); }
    // Raises qv::EZipException when a read failed.
    void check() const;
    // Called before each read of the entry's data (e.g. to process window messages); returning
    // false stops the read: it fails, and so does every later one.
    void setReadHook(std::function<bool()> hook);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    friend class ZipReader;
    ZipEntryStream(std::shared_ptr<::zip> archive, int index, QString name, qint64 statedSize);
    qint64 fail(const QString &reason);

    std::shared_ptr<::zip> m_zip;
    ::zip_file *m_file = nullptr;
    int m_index;
    QString m_name;
    qint64 m_statedSize;
    qint64 m_read = 0;
    bool m_eof = false;
    bool m_closed = false;
    std::function<bool()> m_hook;
    QString m_failure;
};

} // namespace qv::zip
