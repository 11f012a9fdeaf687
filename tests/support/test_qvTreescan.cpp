/*
 * Runs qv::TqvTreeScanner over trees built in a QTemporaryDir and records every callback as one
 * string, so a whole walk can be compared with one expected list. The fixture points the scanner
 * at the temporary folder with mask "*.*" and makes each reported path relative to the root, with
 * "+" before a folder's start and "-" before its end, so the start folder itself shows as a bare
 * "+". Single tests swap handlers to stop the walk, throw, count message pumps or collect
 * undecodable names. They check sort order, masks, links, FIFOs, non-UTF-8 names and how the start
 * folder is normalised.
 */
#include "support/qvTreescan.h"

#include "support/qvCommon.h"

#include "qvForkedChild.h"
#include "qvGtestPrint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using qv::TqvTreeScanner;

namespace {

class TreeScan : public ::testing::Test {
protected:
    // Declared before root: members are initialised in declaration order, so root reads the path
    // of a folder that already exists.
    QTemporaryDir tmp;
    // The trailing slash lets rel() strip the root, so "root/S1/" becomes "S1/" and the root
    // itself becomes an empty string.
    QString root = tmp.path() + "/";
    TqvTreeScanner scanner;
    QStringList events;  // "+dir", "file", "-dir" (paths relative to root)

    void SetUp() override
    {
        scanner.SetInitialDirectory(tmp.path());
        scanner.SetFileMask("*.*");
        scanner.SetOnDirectoryFound([this](TqvTreeScanner *s) { events << "+" + rel(s->FileFound()); });
        // Also checks that SearchInProgress() is true while the walk runs; the Defaults and
        // exception tests check that it is false outside a walk.
        scanner.SetOnFileFound([this](TqvTreeScanner *s) {
            EXPECT_TRUE(s->SearchInProgress());
            events << rel(s->FileFound());
        });
        scanner.SetOnDirectoryDone([this](TqvTreeScanner *s) { events << "-" + rel(s->FileFound()); });
    }
    // Only paths under root are shortened; any other path comes back whole and so shows up in a
    // failed comparison.
    QString rel(const QString &path) const { return path.startsWith(root) ? path.mid(root.size()) : path; }
    void file(const QString &relPath)
    {
        // Parent folders are made first, so one call such as file("S1/deep/z.txt") builds the
        // whole chain; the file itself is left empty.
        QDir().mkpath(QFileInfo(root + relPath).path());
        QFile f(root + relPath);
        // An ASSERT here only returns from this helper; the test goes on but has already failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void folder(const QString &relPath) { ASSERT_TRUE(QDir().mkpath(root + relPath)); }
    // Keeps just the file events, in the order they came, for tests that only care which files
    // matched.
    QStringList filesOnly() const
    {
        QStringList out;
        for (const QString &e : events)
            if (!e.startsWith('+') && !e.startsWith('-'))
                out << e;
        return out;
    }
};

// Case is ignored for the order but not for identity: A.txt and a.txt are both reported, and the
// dot file sorts first like any other name.
TEST_F(TreeScan, SortedWithoutRegardToCaseAndBothCasesKept)
{
    for (const char *n : {"B.txt", "a.txt", "c.TXT", "A.txt", ".hidden"})
        file(n);
    scanner.SetScanSubFolders(false);
    scanner.ScanTree();
    // The last event is "-c.TXT", not "-": the done handler runs while FileFound() still holds the
    // last file reported.
    EXPECT_EQ(events, (QStringList{"+", ".hidden", "A.txt", "a.txt", "B.txt", "c.TXT", "-c.TXT"}));
    // InitialDirectory() comes back with a trailing slash, although SetUp gave tmp.path() without
    // one.
    EXPECT_EQ(scanner.InitialDirectory(), root);
    EXPECT_FALSE(scanner.SearchInProgress());
    // FileFound() keeps its last value after the walk has ended.
    EXPECT_EQ(scanner.FileFound(), root + "c.TXT");
}

// Within each folder the files come first, sorted without regard to case, then the subfolders in
// the same order, each walked fully before the next.
TEST_F(TreeScan, EventOrderDepthFirst)
{
    file("f2.txt");
    file("F1.txt");
    file("s2/x.txt");
    file("S1/b.txt");
    file("S1/deep/z.txt");
    folder("S1/empty");
    scanner.ScanTree();
    // Each done event repeats whatever FileFound() last held. The empty folder closes as
    // "-S1/empty/", and S1 then closes with the same text because nothing newer was found;
    // likewise s2 and the root both close as "-s2/x.txt".
    EXPECT_EQ(events, (QStringList{"+", "F1.txt", "f2.txt",
                                   "+S1/", "S1/b.txt", "+S1/deep/", "S1/deep/z.txt", "-S1/deep/z.txt",
                                   "+S1/empty/", "-S1/empty/", "-S1/empty/",
                                   "+s2/", "s2/x.txt", "-s2/x.txt", "-s2/x.txt"}));
}

// sub/ is neither reported nor entered, so its b.txt never shows up.
TEST_F(TreeScan, WithoutSubfoldersOnlyTheStartFolder)
{
    file("a.txt");
    file("sub/b.txt");
    scanner.SetScanSubFolders(false);
    scanner.ScanTree();
    EXPECT_EQ(events, (QStringList{"+", "a.txt", "-a.txt"}));
}

// Stopping takes effect at folder boundaries: all three root files are reported, a/ (sorted before
// sub/) is entered and finished, and sub/ is then refused.
TEST_F(TreeScan, StopFinishesTheFolderAndEntersNoOther)
{
    for (const char *n : {"1.txt", "2.txt", "3.txt", "sub/4.txt", "sub/deeper/5.txt"})
        file(n);
    file("a/0.txt");
    // Replaces the fixture's file handler; clearing Continue is how a handler makes the scanner
    // stop.
    scanner.SetOnFileFound([this](TqvTreeScanner *s) {
        events << rel(s->FileFound());
        if (s->FileFound().endsWith("a/0.txt"))
            s->Continue = false;
    });
    int pumps = 0;
    // Counts calls to the process-messages hook, and removes it after the scan because the lambda
    // refers to a local of this test.
    qv::SetProcessMessagesHandler([&] { ++pumps; });
    scanner.ScanTree();
    qv::SetProcessMessagesHandler(nullptr);
    EXPECT_EQ(events, (QStringList{"+", "1.txt", "2.txt", "3.txt", "+a/", "a/0.txt", "-a/0.txt", "-a/0.txt"}));
    // Three pumps: one for each folder the walk came to, the refused one included.
    EXPECT_EQ(pumps, 3) << "root, a/ and the refused sub/";
    // The scanner leaves Continue as the handler set it.
    EXPECT_FALSE(scanner.Continue);
}

// Even with Continue cleared at the first file, 2.txt and 3.txt of the same folder are still
// reported; only sub/ is skipped.
TEST_F(TreeScan, StopDuringTheFirstFileStillReportsTheOthers)
{
    for (const char *n : {"1.txt", "2.txt", "3.txt", "sub/4.txt"})
        file(n);
    scanner.SetOnFileFound([this](TqvTreeScanner *s) {
        events << rel(s->FileFound());
        s->Continue = false;
    });
    scanner.ScanTree();
    EXPECT_EQ(events, (QStringList{"+", "1.txt", "2.txt", "3.txt", "-3.txt"}));
}

// One mask and the files it should select; name becomes the suffix of the generated test's name.
struct MaskCase {
    const char *name;
    const char *mask;
    QStringList expected;
};
void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

// Reuses the fixture's set-up and helpers, with a MaskCase supplied as the parameter.
class TreeScanMask : public TreeScan, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(TreeScanMask, Filters)
{
    for (const char *n : {"README", "a.txt", "b.TXT", "ab.txt", "c.txt.sig", "d.sig", "sub/e.txt"})
        file(n);
    scanner.SetFileMask(GetParam().mask);
    scanner.ScanTree();
    // Expected lists follow the walk order: files sorted without regard to case, then those of
    // sub/.
    EXPECT_EQ(filesOnly(), GetParam().expected);
    EXPECT_TRUE(events.contains("+sub/")) << "folders are walked whatever the mask";
}

// The cases show that the mask ignores case ("*.txt" takes b.TXT), that "*.*" takes README
// although it has no dot, and that "?" stands for exactly one character (ab.txt is left out). An
// empty mask takes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeScanMask,
    ::testing::Values(
        MaskCase{"star_dot_star", "*.*", {"a.txt", "ab.txt", "b.TXT", "c.txt.sig", "d.sig", "README", "sub/e.txt"}},
        MaskCase{"star", "*", {"a.txt", "ab.txt", "b.TXT", "c.txt.sig", "d.sig", "README", "sub/e.txt"}},
        MaskCase{"extension_any_case", "*.txt", {"a.txt", "ab.txt", "b.TXT", "sub/e.txt"}},
        MaskCase{"question_mark", "?.txt", {"a.txt", "b.TXT", "sub/e.txt"}},
        MaskCase{"sig", "*.sig", {"c.txt.sig", "d.sig"}},
        MaskCase{"none", "*.zip", {}},
        MaskCase{"empty_mask", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Only regular files and links to them are reported, each link under its own name; the FIFO and
// the dangling link are passed over.
TEST_F(TreeScan, RegularFilesOnlyAndLinksToThem)
{
    file("plain.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root + "plain.txt", root + "link.txt"));
    ASSERT_TRUE(QFile::link(root + "gone", root + "dangling"));
    // Bounded by a deadline, so a scanner that opened the FIFO and waited for a writer fails the
    // test instead of holding up the run.
    RunWithDeadline(10, [this] {
        scanner.ScanTree();  // must not block on the FIFO either
        EXPECT_EQ(filesOnly(), (QStringList{"link.txt", "plain.txt"}));
    });
}

// a/loop and a/up point back into the tree and would make the walk endless if followed. b and c
// lead outside and must not be entered either, c even though its target ends in a slash. The link
// to a file outside is still reported inside a/.
TEST_F(TreeScan, LinksToFoldersAreNotEnteredLinksToFilesAreReported)
{
    file("a/x.txt");
    ASSERT_TRUE(QFile::link(root + "a", root + "a/loop"));   // a/loop -> a
    ASSERT_TRUE(QFile::link(root, root + "a/up"));            // a/up -> root
    QTemporaryDir outside;
    QFile(outside.path() + "/o.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside.path(), root + "b"));    // b -> a folder outside
    QTemporaryDir elsewhere;  // small, so that a walk entering links by mistake stays short
    QFile(elsewhere.path() + "/e.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/", root + "c"));  // written with a slash at its end
    ASSERT_TRUE(QFile::link(outside.path() + "/o.txt", root + "a/o-link.txt"));
    scanner.ScanTree();
    EXPECT_EQ(events, (QStringList{"+", "+a/", "a/o-link.txt", "a/x.txt", "-a/x.txt", "-a/x.txt"}));
}

// A start folder given through a link is entered, and every reported path keeps the link's name
// rather than the real folder's.
TEST_F(TreeScan, StartFolderReachedThroughALinkIsWalked)
{
    file("real/x.txt");
    ASSERT_TRUE(QFile::link(root + "real", root + "start"));
    scanner.SetInitialDirectory(root + "start");
    scanner.ScanTree();
    EXPECT_EQ(events, (QStringList{"+start/", "start/x.txt", "-start/x.txt"}));
}

// Names that are not valid UTF-8 reach their own handler with the raw bytes; their display form
// never names another file (here a real "a\uFFFD.txt" and one literally named "a\xFF.txt").
TEST_F(TreeScan, NamesThatAreNoUtf8AreReportedApartWithTheirBytes)
{
    // The root as raw bytes, so names can be built and created with POSIX calls that take bytes,
    // not text.
    const QByteArray base = QFile::encodeName(root);
    ASSERT_EQ(::mkdir(base + "bad\xff", 0700), 0);
    const char *const names[] = {"a\xff.txt", "a\xfe.txt", "a\xef\xbf\xbd.txt", "bad\xff/inner.txt", "a\\xFF.txt",
                                 "\x8f\xe0\xae\xa2\xa5\xe0\xaa\xa0.txt" /* "Проверка" in CP866 */,
                                 "over\xc0\xaf.txt", "sur\xed\xa0\x80.txt", "cut\xd0"};
    // Bytes that are no text are beyond QDir: the test removes them itself.
    struct RemoveRaw {
        // Holds references rather than copies; the destructor runs on every way out of the test,
        // including an ASSERT failure while the files are being created.
        const QByteArray &base;
        const char *const (&names)[9];
        ~RemoveRaw()
        {
            for (const char *name : names)
                ::unlink(base + name);
            ::rmdir(base + "bad\xff");
        }
    } removeRaw{base, names};
    // fopen takes the bytes as they are, so each name exists exactly as written.
    for (const char *name : names) {
        FILE *f = std::fopen(base + name, "w");
        ASSERT_TRUE(f) << name;
        std::fclose(f);
    }
    QList<QPair<QString, QByteArray>> bad;
    // Receives every name that fails to decode: its display form comes from FileFound() and its
    // exact bytes from FileFoundRaw().
    scanner.SetOnUndecodableNameFound([&](TqvTreeScanner *s) {
        EXPECT_TRUE(s->SearchInProgress());
        bad << qMakePair(rel(s->FileFound()), s->FileFoundRaw());
    });
    scanner.ScanTree();
    // Only the two names that are valid UTF-8 reach the file handler: the one literally spelled
    // with a backslash, and the one with a real replacement character.
    EXPECT_EQ(filesOnly(), (QStringList{"a\\xFF.txt", QString::fromUtf8("a\xef\xbf\xbd.txt")}));
    // E0 AE A2 and E0 AA A0 inside the CP866 name happen to be valid UTF-8: only the others are escaped.
    const QString cp866Shown = "\\x8F" + QString(QChar(0x0BA2)) + "\\xA5" + QString(QChar(0x0AA0)) + ".txt";
    // Each undecodable entry pairs its shown name, with every invalid byte written as \xHH in
    // upper case, with its full raw path; the file inside the undecodable folder is included too.
    QList<QPair<QString, QByteArray>> expected{
        {cp866Shown, base + "\x8f\xe0\xae\xa2\xa5\xe0\xaa\xa0.txt"},
        {"a\\xFE.txt", base + "a\xfe.txt"},
        {"a\\xFF.txt", base + "a\xff.txt"},
        {"cut\\xD0", base + "cut\xd0"},
        {"over\\xC0\\xAF.txt", base + "over\xc0\xaf.txt"},
        {"sur\\xED\\xA0\\x80.txt", base + "sur\xed\xa0\x80.txt"},
        {"bad\\xFF/inner.txt", base + "bad\xff/inner.txt"}};
    // Both lists are sorted by their raw bytes, so the comparison does not depend on the order in
    // which the handler was called.
    const auto byBytes = [](const auto &a, const auto &b) { return a.second < b.second; };
    std::sort(bad.begin(), bad.end(), byBytes);
    std::sort(expected.begin(), expected.end(), byBytes);
    EXPECT_EQ(bad, expected);
    // The folder with the undecodable name is still entered, and is reported under its escaped
    // form.
    EXPECT_TRUE(events.contains("+bad\\xFF/"));
}

// DecodeName returns true and the plain text for valid UTF-8. Otherwise it returns false, with
// each byte of every invalid sequence escaped as \xHH and the valid "|" separators kept.
TEST(TreeScanner, DecodeName)
{
    QString shown;
    EXPECT_TRUE(TqvTreeScanner::DecodeName("\xd0\x9f\xf0\x9f\x98\x80.txt", &shown));
    EXPECT_EQ(shown, QString::fromUtf8("\xd0\x9f\xf0\x9f\x98\x80.txt"));
    EXPECT_FALSE(TqvTreeScanner::DecodeName("\xf4\x90\x80\x80|\xe0\x80\x80|\x80", &shown));
    EXPECT_EQ(shown, "\\xF4\\x90\\x80\\x80|\\xE0\\x80\\x80|\\x80");
}

// An exception thrown in a handler leaves ScanTree, so b.txt and the done events are never
// reported.
TEST_F(TreeScan, HandlerExceptionEndsTheWalk)
{
    file("a.txt");
    file("b.txt");
    scanner.SetOnFileFound([this](TqvTreeScanner *s) {
        events << rel(s->FileFound());
        throw std::runtime_error("stop");
    });
    EXPECT_THROW(scanner.ScanTree(), std::runtime_error);
    EXPECT_EQ(events, (QStringList{"+", "a.txt"}));
    // SearchInProgress() is false again after the exception.
    EXPECT_FALSE(scanner.SearchInProgress());
}

// A start folder that cannot be listed still gets its start and done events, with nothing between
// them.
TEST_F(TreeScan, UnlistableFolderStillReportsItself)
{
    scanner.SetInitialDirectory(root + "missing");
    scanner.ScanTree();
    EXPECT_EQ(events, (QStringList{"+missing/", "-missing/"}));
}

// An empty start folder means the current one, which comes back canonical and with a trailing
// slash.
TEST_F(TreeScan, InitialDirectoryForms)
{
    file("a.txt");
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    scanner.SetInitialDirectory(QString());
    scanner.SetScanSubFolders(false);
    scanner.ScanTree();
    // The current folder is restored before the checks run.
    QDir::setCurrent(cwd);
    EXPECT_EQ(scanner.InitialDirectory(), QDir(tmp.path()).canonicalPath() + "/");
    // Three events: "+", "a.txt" and "-a.txt".
    EXPECT_EQ(events.size(), 3);

    // A missing trailing slash is added and an existing one is kept; "/" stays as it is. File
    // events are switched off, so the walk of "/" records none of its files.
    for (const auto &[given, normalised] : std::vector<std::pair<QString, QString>>{
             {root, root}, {tmp.path(), root}, {"/", "/"}}) {
        scanner.SetInitialDirectory(given);
        scanner.SetScanSubFolders(false);
        scanner.SetOnFileFound(nullptr);
        scanner.ScanTree();
        EXPECT_EQ(scanner.InitialDirectory(), normalised);
    }
}

// A fresh scanner walks subfolders by default, is not running, has Continue false, has empty
// strings everywhere and has no file handler.
TEST(TreeScanner, Defaults)
{
    TqvTreeScanner s;
    EXPECT_TRUE(s.ScanSubFolders());
    EXPECT_FALSE(s.SearchInProgress());
    EXPECT_FALSE(s.Continue);
    EXPECT_TRUE(s.InitialDirectory().isEmpty());
    EXPECT_TRUE(s.FileMask().isEmpty());
    EXPECT_TRUE(s.FileFound().isEmpty());
    EXPECT_FALSE(s.OnFileFound());
}

} // namespace
