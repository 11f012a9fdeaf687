// The ZIP reader as the archive check uses it: the directory (raw names, attributes, sizes),
// lookups of each entry's signature entry, and each signed entry streamed to its end. The
// archive is handed over in memory (a memfd reached by its /proc path).
#include "platform/base/qvException.h"
#include "platform/zip/ZipReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

using qv::zip::ZipReader;

namespace {

// Bounds one input's reading, so a small bomb does not stall the run.
constexpr qint64 ReadBudget = qint64(8) << 20;

void drain(const ZipReader &reader, int index, qint64 maxSize, qint64 &budget)
{
    const auto stream = reader.openEntry(index, maxSize);
    char buffer[65536];
    qint64 n;
    while (budget > 0 && (n = stream->read(buffer, qMin<qint64>(sizeof buffer, budget))) > 0)
        budget -= n;
    if (budget > 0)
        stream->check();
}

bool isSignatureName(const QString &name)
{
    return name.endsWith(QLatin1String(".sig"), Qt::CaseInsensitive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = ::memfd_create("orvane-fuzz.zip", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    try {
        ZipReader reader;
        reader.loadFromFile(QStringLiteral("/proc/self/fd/%1").arg(fd));
        qint64 budget = ReadBudget;
        for (int i = 0; i < reader.count(); ++i) {
            const QString name = reader.fileName(i);
            const qint64 stated = reader.size(i);
            if (stated < 0) {
                std::fprintf(stderr, "negative size of entry %d\n", i);
                std::abort();
            }
            const int self = reader.indexOf(name);
            if (self < 0 || self > i) {
                std::fprintf(stderr, "entry %d is not found by its own name\n", i);
                std::abort();
            }
            if (reader.isFolder(i) || isSignatureName(name))
                continue;
            const int sig = reader.indexOf(name + QLatin1String(".sig"));
            if (sig < 0)
                continue;
            try {
                drain(reader, sig, ZipReader::MaxSignatureSize, budget);
                drain(reader, i, ZipReader::NoLimit, budget);
            } catch (const qv::Exception &) {
                // The entry's row shows the reader's error; the next entry is read all the same.
            }
        }
    } catch (const qv::Exception &) {
        // Not an archive, or a directory the reader refuses: the archive's row says so.
    }
    ::close(fd);
    return 0;
}
