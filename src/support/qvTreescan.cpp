/*
 * ScanTree normalises the start folder, builds one Walk (the set of device and inode pairs already
 * entered and a case-insensitive collator for the system locale) and hands it to ScanFolder, which
 * recurses depth first. Each ScanFolder call opens the folder through a descriptor, skips it when
 * its identity was entered before, reports it, and reads its entries with fstatat relative to that
 * descriptor. Entries are split into subfolders and matching regular files, and both lists are
 * sorted before any is reported, so the order does not depend on readdir. Every name passes
 * through DecodeName, whose verdict picks the file handler, and files also pass through
 * MatchesMask, built on the recursive matchFrom.
 */
#include "support/qvTreescan.h"

#include "support/qvCommon.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv {

// State of one ScanTree call, passed by reference to every ScanFolder; entered grows over the
// whole walk, so a folder reached a second time through a bind mount is skipped.
struct TqvTreeScanner::Walk {
    std::set<std::pair<dev_t, ino_t>> entered;  // folders already walked
    QCollator collator;
};

namespace {

// Matches name from index n against mask from index m. A run of stars is collapsed; a trailing run
// matches the rest; otherwise every start i up to name.size() (an empty tail too) is tried
// recursively. Example: "ab.txt" with "*.txt": i=0 and i=1 fail at '.', i=2 matches.
bool matchFrom(const QString &name, qsizetype n, const QString &mask, qsizetype m)
{
    while (m < mask.size()) {
        const QChar c = mask[m];
        if (c == QLatin1Char('*')) {
            while (m < mask.size() && mask[m] == QLatin1Char('*'))
                ++m;
            if (m == mask.size())
                return true;
            for (qsizetype i = n; i <= name.size(); ++i)
                if (matchFrom(name, i, mask, m))
                    return true;
            return false;
        }
        if (n >= name.size())
            return false;
        if (c != QLatin1Char('?') && c.toCaseFolded() != name[n].toCaseFolded())
            return false;
        ++n;
        ++m;
    }
    return n == name.size();
}

// One listed entry; valid is false when its own name or the name of any folder above it failed
// DecodeName.
struct Found {
    QByteArray raw;   // the whole path
    QString shown;    // its text, or its display form when not valid
    bool valid;
};

void sortFound(std::vector<Found> &found, const QCollator &collator)
{
    // Names equal but for case both stay; code order keeps their order fixed.
    std::sort(found.begin(), found.end(), [&](const Found &a, const Found &b) {
        const int c = collator.compare(a.shown, b.shown);
        if (c != 0)
            return c < 0;
        // A name spelled "\x80" in ASCII and a name holding the byte 0x80 show the same text, so
        // the bytes decide last.
        return a.shown != b.shown ? a.shown < b.shown : a.raw < b.raw;
    });
}

// Length of the well-formed UTF-8 sequence at p (no overlong forms, no surrogates, at most
// U+10FFFF), 0 when there is none.
int utf8Sequence(const unsigned char *p, qsizetype left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0x80 to 0xC1 fall to return 0. lo and hi narrow the second byte: after E0 at
    // least A0, after ED at most 9F, after F0 at least 90, after F4 at most 8F.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // left < n also keeps the reads of p[1] to p[n-1] inside the buffer.
    if (left < n || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

} // namespace

bool TqvTreeScanner::MatchesMask(const QString &name, const QString &mask)
{
    // With no FileMask set, no file is ever reported.
    if (mask.isEmpty())
        return false;
    if (matchFrom(name, 0, mask, 0))
        return true;
    // Example: "*.*" fails on "README" at the dot; "README" has no dot and matches the "*" left
    // after dropping ".*".
    return mask.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.'))
           && matchFrom(name, 0, mask.left(mask.size() - 2), 0);
}

bool TqvTreeScanner::DecodeName(const QByteArray &raw, QString *shown)
{
    static const char hex[] = "0123456789ABCDEF";
    const auto *p = reinterpret_cast<const unsigned char *>(raw.constData());
    const qsizetype size = raw.size();
    bool valid = true;
    QByteArray text;
    text.reserve(size);
    // A byte that starts no well-formed sequence becomes four ASCII characters and the scan
    // resumes at the next byte: bytes 41 FF 42 show as "A\xFFB".
    for (qsizetype i = 0; i < size;) {
        const int n = utf8Sequence(p + i, size - i);
        if (n > 0) {
            text.append(raw.constData() + i, n);
            i += n;
            continue;
        }
        valid = false;
        text += "\\x";
        text += hex[p[i] >> 4];
        text += hex[p[i] & 15];
        ++i;
    }
    QString decoded = QString::fromUtf8(text);
    // What Qt would make of the bytes must be the same path, or it names another file.
    if (valid && QFile::encodeName(decoded) != raw)
        valid = false;
    // shown may be null when only the verdict is wanted.
    if (shown)
        *shown = std::move(decoded);
    return valid;
}

TqvTreeScanner::TqvTreeScanner(QObject *AOwner) : QObject(AOwner)
{
}

void TqvTreeScanner::ScanTree()
{
    FSearchInProgress = true;
    // Also when a handler's exception ends the walk.
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{FSearchInProgress};

    // Cleared first, so a handler never reads a path from an earlier walk.
    FFoundObject.clear();
    FFoundRaw.clear();
    if (FInitialDirectory.isEmpty())
        FInitialDirectory = QDir::currentPath();
    if (!FInitialDirectory.endsWith(QLatin1Char('/')))
        FInitialDirectory += QLatin1Char('/');
    // Drop the last "/" unless another one precedes it ("/" stays), then make sure of one.
    if (FInitialDirectory.size() > 1 && FInitialDirectory[FInitialDirectory.size() - 2] != QLatin1Char('/'))
        FInitialDirectory.chop(1);
    if (!FInitialDirectory.endsWith(QLatin1Char('/')))
        FInitialDirectory += QLatin1Char('/');

    // Reset on each call, so a walk stopped before does not stop this one.
    Continue = true;
    Walk walk;
    walk.collator = QCollator(QLocale::system());
    walk.collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The start folder counts as valid, and isStart lets open follow it when it is a link.
    ScanFolder(QFile::encodeName(FInitialDirectory), FInitialDirectory, true, true, walk);
}

void TqvTreeScanner::ScanFolder(const QByteArray &raw, const QString &shown, bool valid, bool isStart, Walk &walk)
{
    // Messages run before Continue is read, so clearing it while they are processed stops this
    // folder before it is opened or reported.
    ProcessMessages();
    if (!Continue)
        return;
    // A subfolder is opened without following a link put in its place since it was listed.
    const int fd = ::open(raw.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isStart ? 0 : O_NOFOLLOW));
    // Once fdopendir succeeds, the descriptor belongs to dir and closedir releases it. A folder
    // that cannot be opened is still reported, with no entries.
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !dir)
        ::close(fd);
    struct stat self;
    // fstat on the descriptor gives the identity of what was opened rather than of the name;
    // insert returns false in second when that pair is already in entered.
    if (dir && ::fstat(fd, &self) == 0 && !walk.entered.insert({self.st_dev, self.st_ino}).second) {
        ::closedir(dir);
        return;  // a bind mount of a folder walked already
    }

    FFoundObject = shown;
    FFoundRaw = raw;
    if (FOnDirectoryFound)
        FOnDirectoryFound(this);

    std::vector<Found> subfolders;
    std::vector<Found> files;
    if (dir) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat st;
            // Relative to fd and without following links, so the entry is looked at in the folder
            // actually opened.
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
            const bool link = S_ISLNK(st.st_mode);
            // The second fstatat follows the link, so st now describes its target: a link to a
            // regular file can be reported, a link to a folder is recognised and left out below.
            if (link && ::fstatat(fd, e->d_name, &st, 0) != 0)
                continue;  // a dangling link
            QString text;
            const bool nameValid = DecodeName(name, &text);
            if (S_ISDIR(st.st_mode)) {
                if (!link)
                    subfolders.push_back({raw + name + '/', shown + text + QLatin1Char('/'), valid && nameValid});
            } else if (S_ISREG(st.st_mode) && MatchesMask(text, FFileMask)) {
                files.push_back({raw + name, shown + text, valid && nameValid});
            }
        }
        ::closedir(dir);
    }
    sortFound(subfolders, walk.collator);
    sortFound(files, walk.collator);

    for (const Found &file : files) {
        FFoundObject = file.shown;
        FFoundRaw = file.raw;
        // The handler is copied, so a handler that replaces itself through its setter does not
        // destroy the function being run.
        const TNotifyEvent handler = file.valid ? FOnFileFound : FOnUndecodableNameFound;
        if (handler)
            handler(this);
    }
    // All files of a folder are reported before any subfolder is entered; Continue is only read
    // again at the start of each subfolder.
    if (FScanSubFolders)
        for (const Found &sub : subfolders)
            ScanFolder(sub.raw, sub.shown, sub.valid, false, walk);
    // A folder returned from at 266 or 276 gets neither event; one reported at 281 gets this one
    // unless a handler throws, even after Continue was cleared.
    if (FOnDirectoryDone)
        FOnDirectoryDone(this);
}

} // namespace qv
