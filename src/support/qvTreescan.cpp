#include "support/qvTreescan.h"

#include "support/qvCommon.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace qv {

struct TqvTreeScanner::Walk {
    std::set<std::pair<dev_t, ino_t>> entered;  // folders already walked
    QCollator collator;
};

namespace {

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

void sortPaths(std::vector<QString> &paths, const QCollator &collator)
{
    // Names equal but for case both stay; code order keeps their order fixed.
    std::sort(paths.begin(), paths.end(), [&](const QString &a, const QString &b) {
        const int c = collator.compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
}

} // namespace

bool TqvTreeScanner::MatchesMask(const QString &name, const QString &mask)
{
    if (mask.isEmpty())
        return false;
    if (matchFrom(name, 0, mask, 0))
        return true;
    return mask.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.'))
           && matchFrom(name, 0, mask.left(mask.size() - 2), 0);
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

    FFoundObject.clear();
    if (FInitialDirectory.isEmpty())
        FInitialDirectory = QDir::currentPath();
    if (!FInitialDirectory.endsWith(QLatin1Char('/')))
        FInitialDirectory += QLatin1Char('/');
    // Drop the last "/" unless another one precedes it ("/" stays), then make sure of one.
    if (FInitialDirectory.size() > 1 && FInitialDirectory[FInitialDirectory.size() - 2] != QLatin1Char('/'))
        FInitialDirectory.chop(1);
    if (!FInitialDirectory.endsWith(QLatin1Char('/')))
        FInitialDirectory += QLatin1Char('/');

    Continue = true;
    Walk walk;
    walk.collator = QCollator(QLocale::system());
    walk.collator.setCaseSensitivity(Qt::CaseInsensitive);
    ScanFolder(FInitialDirectory, walk);
}

void TqvTreeScanner::ScanFolder(const QString &folder, Walk &walk)
{
    ProcessMessages();
    if (!Continue)
        return;
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat self;
    if (::stat(encoded.constData(), &self) == 0 && !walk.entered.insert({self.st_dev, self.st_ino}).second)
        return;  // reached again through a link: walked already

    FFoundObject = folder;
    if (FOnDirectoryFound)
        FOnDirectoryFound(this);

    std::vector<QString> subfolders;
    std::vector<QString> files;
    if (DIR *dir = ::opendir(encoded.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray raw(e->d_name);
            if (raw == "." || raw == "..")
                continue;
            const QString name = QFile::decodeName(raw);
            // A name that is no valid text has no path of its own: its text names another
            // entry or none at all.
            if (QFile::encodeName(name) != raw)
                continue;
            struct stat st;
            if (::stat((encoded + raw).constData(), &st) != 0)
                continue;  // a dangling link or an entry gone meanwhile
            if (S_ISDIR(st.st_mode))
                subfolders.push_back(folder + name + QLatin1Char('/'));
            else if (S_ISREG(st.st_mode) && MatchesMask(name, FFileMask))
                files.push_back(folder + name);
        }
        ::closedir(dir);
    }
    sortPaths(subfolders, walk.collator);
    sortPaths(files, walk.collator);

    for (const QString &file : files) {
        FFoundObject = file;
        if (FOnFileFound)
            FOnFileFound(this);
    }
    if (FScanSubFolders)
        for (const QString &sub : subfolders)
            ScanFolder(sub, walk);
    if (FOnDirectoryDone)
        FOnDirectoryDone(this);
}

} // namespace qv
