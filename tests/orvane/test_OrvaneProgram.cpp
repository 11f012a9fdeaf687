// The whole program as main() runs it: modules, both windows and the message loop.
#include "orvane/OrvaneProgram.h"

#include "orvane/Orvane_FRM.h"
#include "rootca/SertWork_FRM.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvTreescan.h"

#include "orvane/CertViewDlg.h"
#include "support/pki/TestPki.h"

#include "qvForkedChild.h"
#include "qvTestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes a file by its path's bytes: a name that is not valid UTF-8 is beyond QFile.
void WriteByBytes(const QByteArray &path, const QByteArray &bytes)
{
    FILE *f = std::fopen(path.constData(), "wb");
    ASSERT_TRUE(f) << path.constData();
    EXPECT_EQ(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f), size_t(bytes.size()));
    std::fclose(f);
}

// Runs the program on `path` as main() does, until its main window closes or `milliseconds` have
// passed. False when the time ended the run.
bool RunOrvaneWithin(const QByteArray &path, int milliseconds)
{
    bool endedByTimeout = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        endedByTimeout = true;
        QApplication::quit();
    });
    timeout.start(milliseconds);
    StopModules(); // the run starts and stops them itself
    RunOrvane(*qApp, path);
    StartModules();
    return !endedByTimeout;
}

TEST(OrvaneProgram, ClosingTheMainWindowEndsTheRunWhileTheRootWindowIsOpen)
{
    qv::ScriptedDialogHost host;
    bool rootShown = false;
    QTimer closeMain;
    closeMain.setSingleShot(true);
    QObject::connect(&closeMain, &QTimer::timeout, [&] {
        ASSERT_NE(frmOrvaneFiles, nullptr);
        frmOrvaneFiles->btRootCATools->trigger();
        rootShown = SertWorkFrm && SertWorkFrm->isVisible();
        frmOrvaneFiles->close();
    });
    closeMain.start(0);

    // A run that the closed main window did not end is ended by the time limit.
    EXPECT_TRUE(RunOrvaneWithin(QByteArray(), 3000));
    EXPECT_TRUE(rootShown);
    // The start-up made Qt's own texts Russian.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    EXPECT_EQ(frmOrvaneFiles, nullptr);
    EXPECT_EQ(SertWorkFrm, nullptr);
    EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
}

// Runs the program on `path` as main() does and hands its main window to `look` once the first
// activation has ended; closing the window then ends the run. False when a time limit ended it.
bool RunOrvaneUntilFirstCheck(const QByteArray &path, const std::function<void(TfrmOrvaneFiles &)> &look)
{
    // Seen before the window's own show event, which queues the first activation.
    class ShowWatcher : public QObject {
    public:
        explicit ShowWatcher(const std::function<void(TfrmOrvaneFiles &)> &look) : m_look(look) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *form = qobject_cast<TfrmOrvaneFiles *>(watched);
            if (form && event->type() == QEvent::Show && !m_connected) {
                m_connected = true;
                QObject::connect(form, &TfrmOrvaneFiles::FirstActivationDone, form, [this, form] {
                    m_look(*form);
                    form->close();
                });
            }
            return false;
        }

    private:
        std::function<void(TfrmOrvaneFiles &)> m_look;
        bool m_connected = false;
    } watcher(look);
    qApp->installEventFilter(&watcher);
    const bool closed = RunOrvaneWithin(path, 10000);
    qApp->removeEventFilter(&watcher);
    return closed;
}

// What a result row shows of its record.
struct ShownRow {
    QString name, result, error;
    QByteArray undecodable;
    bool paintedBad = false;
    bool operator==(const ShownRow &) const = default;
};

void PrintTo(const ShownRow &row, std::ostream *os)
{
    PrintTo(row.name, os);
    *os << " | ";
    PrintTo(row.result, os);
    *os << " | ";
    PrintTo(row.error, os);
    *os << " | ";
    PrintTo(row.undecodable, os);
    *os << (row.paintedBad ? " | bad" : " | plain");
}

QList<ShownRow> TopRows(const TfrmOrvaneFiles &form)
{
    QList<ShownRow> rows;
    for (int i = 0; i < form.tlFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = form.tlFiles->topLevelItem(i);
        const TSignInfo *record = form.RecordOf(item);
        rows.append({item->text(TfrmOrvaneFiles::clFileName), item->text(TfrmOrvaneFiles::clResult),
                     record ? record->ErrorString() : QString(), record ? record->UndecodablePath() : QByteArray(),
                     form.tlFilesStylesGetContentStyle(item, TfrmOrvaneFiles::clResult, nullptr) == &form.cxStyleBad});
    }
    return rows;
}

// A command-line path whose bytes are not valid UTF-8, in the file's name or in a folder's, is not
// looked for under another name: it gets the row the folder walk gives the same file (a folder of
// such a name, not walked, the same row naming it), and the caption shows it as that row does.
TEST(OrvaneProgram, CommandLinePathNotInUtf8GetsTheRowOfTheFolderWalk)
{
    qv::ScriptedDialogHost host;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray folder = base + "/sub\xff\xfe";
    const QList<QByteArray> paths{base + "/bad\xff\xfe.txt", folder + "/inner.txt"};
    const ScopedRawRemoval removeRaw{{paths[0], paths[0] + ".sig", paths[1], paths[1] + ".sig"}, {folder}};
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray content = "signed content\n";
    const QByteArray signature = testpki::SignBytes(testpki::pki().gost2001, content);
    for (const QByteArray &path : paths) {
        WriteByBytes(path, content);
        WriteByBytes(path + ".sig", signature);
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    QList<ShownRow> walked;
    {
        TfrmOrvaneFiles form;
        form.FirstTime = false;
        form.qvTreeScanner->SetScanSubFolders(true);
        form.CheckFileOrFolder(dir.path());
        walked = TopRows(form);
    }
    ASSERT_EQ(walked.size(), 2);
    QList<std::pair<QByteArray, ShownRow>> expected; // the command line's path, its row
    for (const QByteArray &path : paths) {
        SCOPED_TRACE(::testing::PrintToString(path));
        const auto row = std::find_if(walked.begin(), walked.end(), [&](const ShownRow &r) { return r.undecodable == path; });
        ASSERT_NE(row, walked.end());
        EXPECT_EQ(row->result, QStringLiteral("Имя файла не в кодировке UTF-8"));
        expected.append({path, *row});
    }
    // The folder itself is not walked: it gets the row its file got, naming the folder.
    ShownRow folderRow = expected[1].second;
    folderRow.name.chop(QStringLiteral("/inner.txt").size());
    folderRow.undecodable = folder;
    expected.append({folder, folderRow});
    for (const auto &[path, row] : expected) {
        SCOPED_TRACE(::testing::PrintToString(path));
        QString caption;
        QList<ShownRow> shown;
        EXPECT_TRUE(RunOrvaneUntilFirstCheck(path, [&](TfrmOrvaneFiles &form) {
            caption = form.windowTitle();
            shown = TopRows(form);
        }));
        EXPECT_EQ(shown, QList<ShownRow>{row});
        EXPECT_EQ(caption, QStringLiteral("Проверка подписей файлов [") + row.name + "]");
    }
    EXPECT_TRUE(host.messageBoxes.isEmpty());
    EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
}

// What the program printed through the probe when its window closed, one line each.
struct ProbeRun {
    bool ended = false; // by itself, within the time limit
    int code = -1;
    QStringList lines;
    QString err;
};

QByteArray ReadAll(const QByteArray &path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts the program (the probe) with `param` as its first parameter, the bytes as they are:
// QProcess passes parameters as text, and bytes that are not UTF-8 would not reach the program.
// It runs until its first check has ended; its settings and screenshot go under `home`, the
// certificate stores are this process's.
ProbeRun RunProbe(const QByteArray &param, const QString &home)
{
    const QByteArray out = QFile::encodeName(home + "/out"), err = QFile::encodeName(home + "/err");
    const ScopedEnv shot("ORVANE_SCREENSHOT", QFile::encodeName(home + "/shot.png"));
    const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(home + "/config"));
    const ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    const char *const argv[] = {QV_ORVANE_PROBE, param.constData(), nullptr};
    // The child's time limit outlives the exec: a window that never closes is killed.
    const ChildOutcome child = RunInChild([&](QByteArray &) {
        const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            return 125;
        ::execv(argv[0], const_cast<char *const *>(argv));
        return 126;
    });
    return {child.exited, child.code, QString::fromUtf8(ReadAll(out)).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(ReadAll(err))};
}

// The program started as a file manager starts it, with one path: a signed file, and the files of
// a folder, show their check's result. A path that is not valid UTF-8 reaches the check as
// argv's bytes: the caption and its row show each byte that does not decode as \xNN (a folder of
// such a name gets that row too), and the file or folder named by the lossy reading of those bytes
// (each as U+FFFD) is left alone.
TEST(OrvaneProgram, StartedWithAPathChecksWhatItsBytesName)
{
    testpki::TempStores stores;
    stores.installRoot();
    QTemporaryDir dir, home;
    ASSERT_TRUE(dir.isValid() && home.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray lossy = "\xEF\xBF\xBD\xEF\xBF\xBD"; // "\xff\xfe" decoded and encoded again
    const QByteArray signedFile = base + QFile::encodeName(QStringLiteral("/подписан.txt"));
    const QByteArray folder = base + QFile::encodeName(QStringLiteral("/папка"));
    const QByteArray badFile = base + "/bad\xff\xfe.txt";
    const QByteArray badFolder = base + "/sub\xff\xfe";
    const ScopedRawRemoval removeRaw{{badFile, badFile + ".sig", badFolder + "/inner.txt", badFolder + "/inner.txt.sig"},
                                     {badFolder}};
    for (const QByteArray &made : {folder, badFolder, base + "/sub" + lossy})
        ASSERT_EQ(::mkdir(made.constData(), 0700), 0) << made.constData();
    const QByteArray content = "signed content\n";
    const QByteArray signature = testpki::SignBytes(testpki::pki().gost2001, content);
    for (const QByteArray &file : {signedFile, folder + "/inner.txt", badFile, base + "/bad" + lossy + ".txt",
                                   badFolder + "/inner.txt", base + "/sub" + lossy + "/inner.txt"}) {
        WriteByBytes(file, content);
        WriteByBytes(file + ".sig", signature);
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const QString shownBase = dir.path();
    const QString caption = QStringLiteral("caption Проверка подписей файлов [");
    const QString ok = QStringLiteral("\tОк");
    const QString notUtf8 = QStringLiteral("\tИмя файла не в кодировке UTF-8");
    const struct {
        QByteArray param;
        QString shown; // the path in the caption
        QStringList rows;
    } cases[] = {
        {signedFile, shownBase + QStringLiteral("/подписан.txt"), {shownBase + QStringLiteral("/подписан.txt") + ok}},
        {folder, shownBase + QStringLiteral("/папка"), {shownBase + QStringLiteral("/папка/inner.txt") + ok}},
        {badFile, shownBase + "/bad\\xFF\\xFE.txt", {shownBase + "/bad\\xFF\\xFE.txt" + notUtf8}},
        // Not walked, but named.
        {badFolder, shownBase + "/sub\\xFF\\xFE", {shownBase + "/sub\\xFF\\xFE" + notUtf8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.param));
        const ProbeRun run = RunProbe(c.param, home.path());
        ASSERT_TRUE(run.ended) << "killed: still running, or crashed";
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        QStringList expected{caption + c.shown + "]"};
        for (const QString &row : c.rows)
            expected << "row " + row;
        EXPECT_EQ(run.lines, expected);
    }
}

// Texts of every label and button of a dialog that hold a Latin word (two letters or more).
QStringList EnglishTexts(const QWidget &dialog)
{
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        texts << button->text();
    QStringList english;
    for (const QString &text : texts)
        if (text.contains(latinWord))
            english << text;
    return english;
}

TEST(OrvaneProgram, QtDialogsSpeakRussianAndTahomaIsThere)
{
    ASSERT_TRUE(LoadQtRussianTranslations());
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    files.setFileMode(QFileDialog::ExistingFiles);
    EXPECT_TRUE(EnglishTexts(files).isEmpty()) << EnglishTexts(files).join(" | ").toStdString();
    QFileDialog folders;
    folders.setOption(QFileDialog::DontUseNativeDialog, true);
    folders.setFileMode(QFileDialog::Directory);
    EXPECT_TRUE(EnglishTexts(folders).isEmpty()) << EnglishTexts(folders).join(" | ").toStdString();
    TCertViewDlg view(testpki::pki().gost2001.cert);
    EXPECT_TRUE(EnglishTexts(view).isEmpty()) << EnglishTexts(view).join(" | ").toStdString();
    // The field names too, the usual extensions included.
    ASSERT_GT(view.Fields->rowCount(), 8);
    for (int row = 0; row < view.Fields->rowCount(); ++row) {
        const QString field = view.Fields->item(row, 0)->text();
        EXPECT_FALSE(field.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << field.toStdString();
    }

    if (!QFileInfo::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        GTEST_SKIP() << "fonts-wine is not installed";
    EXPECT_EQ(RegisterTahomaFonts(), 2);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Tahoma")));
    QFont bold(QStringLiteral("Tahoma"));
    bold.setBold(true);
    EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
}

} // namespace
