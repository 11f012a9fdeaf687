#include "platform/zip/ZipReader.h"

#include "platform/base/qvBoundedFile.h"
#include "platform/base/qvException.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringDecoder>

#include <zip.h>

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace qv::zip {

namespace {

QString zipReason(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

QString zipReason(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString reason = zipReason(&error);
    zip_error_fini(&error);
    return reason;
}

QString entryError(int index, const QString &name, const QString &reason)
{
    return QStringLiteral("Ошибка извлечения элемента №%1 \"%2\": %3").arg(index).arg(name, reason);
}

[[noreturn]] void raiseOpen(const QString &fileName, const QString &reason)
{
    throw EZipException(QStringLiteral("Ошибка открытия архива \"%1\": %2").arg(fileName, reason));
}

// The UTF-8 flag decides when it is set. Without it, a name that is valid UTF-8 is UTF-8 (Linux
// and macOS tools write such names unflagged); anything else was written in the DOS code page of a
// Russian system. libzip has no call for the flag, but its strict mode converts every unflagged
// name with a byte above 0x7F from CP437, so the strict name equals the raw one exactly when the
// name is flagged (or plain ASCII, which reads the same either way).
QString decodeName(::zip *archive, zip_uint64_t index, QStringDecoder &cp866)
{
    const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    const char *strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (raw == nullptr || strict == nullptr)
        return QString();
    if (qstrcmp(raw, strict) == 0)
        return QString::fromUtf8(raw);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString asUtf8 = utf8.decode(QByteArrayView(raw));
    if (!utf8.hasError())
        return asUtf8;
    return cp866.decode(QByteArrayView(raw));
}

} // namespace

ZipReader::ZipReader() = default;

ZipReader::ZipReader(const QString &fileName)
{
    loadFromFile(fileName);
}

ZipReader::~ZipReader() = default;

void ZipReader::loadFromFile(const QString &fileName)
{
    m_zip.reset();
    m_archiveName = fileName;
    m_entries.clear();
    m_byFoldedName.clear();

    // libzip is handed a descriptor checked to be a regular file: by name it would wait on a FIFO.
    BoundedFile failure;
    qint64 size = 0;
    const int fd = OpenRegularFile(fileName, failure, &size);
    if (fd < 0) {
        if (failure.status == BoundedFile::NotRegular)
            raiseOpen(fileName, failure.reason(0));
        zip_error_t error;
        zip_error_init(&error);
        if (failure.error == ENOENT)
            zip_error_set(&error, ZIP_ER_NOENT, 0);
        else
            zip_error_set(&error, ZIP_ER_OPEN, failure.error);
        const QString reason = zipReason(&error);
        zip_error_fini(&error);
        raiseOpen(fileName, reason);
    }
    // libzip takes an empty file for an empty archive; it is no archive at all.
    int code = ZIP_ER_NOZIP;
    ::zip *archive = size == 0 ? nullptr : zip_fdopen(fd, ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        ::close(fd);  // zip_fdopen takes the descriptor only when it succeeds
        raiseOpen(fileName, zipReason(code));
    }
    m_zip.reset(archive, zip_discard);

    const zip_int64_t total = zip_get_num_entries(archive, 0);
    if (total < 0 || total > std::numeric_limits<int>::max())
        raiseOpen(fileName, zipReason(ZIP_ER_INCONS));
    m_entries.reserve(int(total));
    m_byFoldedName.reserve(int(total));
    QStringDecoder cp866("IBM866", QStringConverter::Flag::Stateless);
    for (zip_int64_t i = 0; i < total; ++i) {
        Entry e;
        e.name = decodeName(archive, zip_uint64_t(i), cp866);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0)
            throw EZipException(entryError(int(i), e.name, zipReason(zip_get_error(archive))));
        e.size = (st.valid & ZIP_STAT_SIZE) ? qint64(qMin<zip_uint64_t>(st.size, std::numeric_limits<qint64>::max())) : 0;
        // External attributes are not trusted: an entry they call a folder may still hold data
        // that any unpacker writes out as a file.
        e.folder = e.name.endsWith(u'/') && e.size == 0;
        // The first entry in directory order wins over later ones that differ only in case.
        const QString folded = e.name.toCaseFolded();
        if (!m_byFoldedName.contains(folded))
            m_byFoldedName.insert(folded, int(i));
        m_entries.append(std::move(e));
    }
}

const ZipReader::Entry &ZipReader::entry(int index) const
{
    if (index < 0 || index >= m_entries.size())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_entries[index];
}

QString ZipReader::fileName(int index) const
{
    return entry(index).name;
}

bool ZipReader::isFolder(int index) const
{
    return entry(index).folder;
}

qint64 ZipReader::size(int index) const
{
    return entry(index).size;
}

int ZipReader::indexOf(const QString &name) const
{
    return m_byFoldedName.value(name.toCaseFolded(), -1);
}

std::unique_ptr<ZipEntryStream> ZipReader::openEntry(int index, qint64 maxSize) const
{
    const Entry &e = entry(index);
    if (maxSize >= 0 && e.size > maxSize)
        throw EZipException(entryError(index, e.name,
                                       QStringLiteral("размер %1 байт больше допустимого (%2 байт)").arg(e.size).arg(maxSize)));
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(m_zip, index, e.name, e.size));
}

void ZipReader::extractToStream(int index, QIODevice &target, qint64 maxSize) const
{
    const auto source = openEntry(index, maxSize);
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = source->read(buffer, sizeof buffer);
        if (n < 0)
            source->check();
        if (n <= 0)
            break;
        if (target.write(buffer, n) != n)
            throw EZipException(entryError(index, source->entryName(), target.errorString()));
    }
    source->check();
}

std::unique_ptr<QIODevice> ZipReader::extractSignature(int index) const
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    extractToStream(index, *buffer, MaxSignatureSize);
    buffer->seek(0);
    return buffer;
}

ZipEntryStream::ZipEntryStream(std::shared_ptr<::zip> archive, int index, QString name, qint64 statedSize)
    : m_zip(std::move(archive)), m_index(index), m_name(std::move(name)), m_statedSize(statedSize)
{
    // The entry itself is opened by the first read: a stream that is never read costs nothing.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

ZipEntryStream::~ZipEntryStream()
{
    close();
}

void ZipEntryStream::close()
{
    if (m_file != nullptr) {
        zip_fclose(m_file);
        m_file = nullptr;
    }
    m_closed = true;
    QIODevice::close();
}

bool ZipEntryStream::atEnd() const
{
    return m_eof || failed() || m_closed;
}

void ZipEntryStream::setReadHook(std::function<bool()> hook)
{
    m_hook = std::move(hook);
}

void ZipEntryStream::check() const
{
    if (failed())
        throw EZipException(m_failure);
}

qint64 ZipEntryStream::fail(const QString &reason)
{
    if (m_failure.isEmpty()) {
        m_failure = entryError(m_index, m_name, reason);
        setErrorString(m_failure);
    }
    return -1;
}

qint64 ZipEntryStream::readData(char *data, qint64 maxSize)
{
    if (failed() || m_closed)
        return -1;
    if (m_eof || maxSize <= 0)
        return 0;
    if (m_hook) {
        // The hook runs inside whatever reads the stream (the CMS layer's C code): nothing may
        // be thrown through it.
        bool goOn = false;
        try {
            goOn = m_hook();
        } catch (...) {
        }
        if (!goOn)
            return fail(QStringLiteral("чтение прервано"));
    }
    if (m_file == nullptr) {
        // No password is ever set, so an encrypted entry fails here with libzip's reason.
        m_file = zip_fopen_index(m_zip.get(), zip_uint64_t(m_index), 0);
        if (m_file == nullptr)
            return fail(zipReason(zip_get_error(m_zip.get())));
    }
    // Never ask for more than one byte past the stated size: an entry that inflates further is
    // refused before it can fill memory or disk.
    const qint64 want = qMin(maxSize, m_statedSize - m_read + 1);
    const zip_int64_t n = zip_fread(m_file, data, zip_uint64_t(want));
    if (n < 0)
        return fail(zipReason(zip_file_get_error(m_file)));
    if (n == 0) {
        // libzip has checked the CRC-32 and the size by now.
        m_eof = true;
        return 0;
    }
    m_read += n;
    if (m_read > m_statedSize)
        return fail(QStringLiteral("распакованные данные больше размера, указанного в архиве (%1 байт)").arg(m_statedSize));
    return n;
}

} // namespace qv::zip
