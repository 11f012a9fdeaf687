/*
 * Drives the main window's folder signing (btSignFolder) and folder check (btScanFolder) end to
 * end. The fixture restarts the modules, installs the test root into the current user's stores,
 * builds a fresh TfrmOrvaneFiles and routes every dialog through Answer. The folder picker gets
 * `folder`, the certificate selection takes subjects from `choices` in turn, and message dialogs
 * are recorded and answered OK. Any other dialog is noted as unanswered, and TearDown requires
 * that list to be empty. Results are read back as (file name, result cell) pairs from the tree's
 * top-level rows and compared with the companions on disk. The cases cover cancelling, refused or
 * removed certificates, commands issued while the selection dialog is open, closing the window
 * mid-run, a store that cannot open, symbolic links and names that are not UTF-8.
 */
#include "orvane/Orvane_FRM.h"

#include "orvane/OrvaneProgram.h"
#include "orvane/SelectCertDlg.h"
#include "orvane/qvCryptHelper.h"
#include "support/gui/qvDialogHost.h"
#include "support/gui/qvIndicat.h"
#include "support/pki/TestPki.h"
#include "qvSystemText.h"
#include "qvTestEnv.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/stat.h>

using qv::crypto::StoreLocation;

namespace {

// These texts are compared verbatim with what the window writes. ToSign marks a row while its file
// waits, Signed marks a row whose companion was written, Done is the closing message when every
// listed file was signed, and Ok fills the check's result and warning cells.
const QString ToSign = QStringLiteral("Сейчас добавим подпись...");
const QString Signed = QStringLiteral("Пописан.");
const QString Done = QStringLiteral("Подисано!");
const QString Ok = QStringLiteral("\u041E\u043A");
// Closing message when not every listed file was signed; SignedOf(2, 3) stands for two files
// signed out of three listed.
QString SignedOf(int done, int listed)
{
    return QStringLiteral("Подписано файлов: %1 из %2.").arg(done).arg(listed);
}

// The main window with a folder of files, "MY" holding the signers the test adds, and every
// dialog a person would answer scripted: the folder picker, the certificate selection (the
// answers are taken in turn; an empty one cancels) and the message dialog (recorded, OK).
class SignFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Stopping and restarting the modules gives each test fresh module state before its stores
        // and window are built.
        StopModules();
        StartModules();
        // With the test root installed, the folder check can build the signers' chains and report
        // Ok without a warning.
        stores.installRoot(StoreLocation::CurrentUser);
        form = std::make_unique<TfrmOrvaneFiles>();
        host.onDialog = [this](QDialog &d) { return Answer(d); };
    }
    void TearDown() override
    {
        // The window is destroyed before unanswered is checked, so any dialog raised while it
        // closes is checked as well.
        form.reset();
        EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
    }

    int Answer(QDialog &d)
    {
        if (d.objectName() == QLatin1String("qvBrowseForFolderDlg")) {
            // An empty `folder` cancels the picker, which leaves the command with nothing to do.
            if (folder.isEmpty())
                return int(QDialog::Rejected);
            if (auto *list = d.findChild<QAbstractItemView *>(QStringLiteral("listView")))
                list->clearSelection();
            // The path is typed into the name field, with any list selection cleared first, before
            // the picker is accepted.
            d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
            d.accept();
            return d.result();
        }
        if (auto *select = qobject_cast<TqvSelectCertDialog *>(&d)) {
            // The rows are copied before duringSelection runs, so the tests see the tree as it
            // stood when the dialog opened, mid-command.
            rowsWhileChoosing = ResultTexts();
            if (duringSelection)
                duringSelection();
            // Answers are consumed in order; an empty or exhausted list cancels, and so does a
            // subject that no row shows in column 0.
            const QString subject = choices.isEmpty() ? QString() : choices.takeFirst();
            ++selections;
            for (int i = 0; i < select->certList()->topLevelItemCount(); ++i)
                if (!subject.isEmpty() && select->certList()->topLevelItem(i)->text(0) == subject) {
                    select->setSelectedIndex(i);
                    return int(QDialog::Accepted);
                }
            return int(QDialog::Rejected);
        }
        if (d.objectName() == QLatin1String("MessageForm")) {
            messages << d.findChild<QLabel *>(QStringLiteral("Message"))->text();
            return 1; // OK
        }
        host.unanswered << d.objectName();
        return int(QDialog::Rejected);
    }

    // Parent folders are made first, so names such as "sub/d.txt" work. The full path is returned
    // as the row text to expect.
    QString Write(const QString &name, const QByteArray &data = "content of the file\n") const
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        testpki::WriteFile(path, data);
        return path;
    }
    void AddToMy(const testpki::Identity &who) const
    {
        stores.add(StoreLocation::CurrentUser, QStringLiteral("MY"), who.cert, who.key);
    }
    // folder is set before the command is triggered, so the scripted picker returns it.
    void SignFolderNow(const QString &what)
    {
        folder = what;
        form->btSignFolder->trigger();
    }
    // File name -> result cell of the top-level rows, in tree order.
    QList<QPair<QString, QString>> ResultTexts() const
    {
        QList<QPair<QString, QString>> rows;
        for (int i = 0; i < form->tlFiles->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = form->tlFiles->topLevelItem(i);
            rows << qMakePair(row->text(TfrmOrvaneFiles::clFileName), row->text(TfrmOrvaneFiles::clResult));
        }
        return rows;
    }

    QTemporaryDir dir;
    testpki::TempStores stores;
    qv::ScriptedDialogHost host;
    std::unique_ptr<TfrmOrvaneFiles> form;
    QString folder;
    // Default answer: the gost2001 signer's subject, so tests that never set choices sign with it.
    QStringList choices{QStringLiteral("Signer GOST 2001")};
    // Runs while the selection dialog is modal, that is, in the middle of the signing command.
    std::function<void()> duringSelection;
    QList<QPair<QString, QString>> rowsWhileChoosing;
    int selections = 0;
    QStringList messages;
};

using Rows = QList<QPair<QString, QString>>;

TEST_F(SignFolder, SignsEveryFileButTheSignaturesAndTheCheckVerifiesThem)
{
    AddToMy(testpki::pki().gost2001);
    const QString a = Write(QStringLiteral("a.txt"));
    Write(QStringLiteral("a.txt.sig"), "an old signature");
    const QString b = Write(QStringLiteral("b.doc"));

    SignFolderNow(dir.path());

    // a.txt.sig is not listed at all, so existing companions are not signed again. Both files
    // already show ToSign while the certificate is being chosen.
    EXPECT_EQ(rowsWhileChoosing, Rows({{a, ToSign}, {b, ToSign}}));
    EXPECT_EQ(ResultTexts(), Rows({{a, Signed}, {b, Signed}}));
    EXPECT_TRUE(form->FModeSign);
    // The chosen serial is remembered in stored order, which lets a later run skip the dialog.
    EXPECT_EQ(form->FCurSertSerial, QStringLiteral("0120"));
    EXPECT_EQ(messages, QStringList{Done});
    // With two files the indicator ends at maximum 1, position 1. With three its maximum is 2, and
    // a single file leaves the maximum as it was (see PickerCancelledOrEmptyFolder).
    EXPECT_EQ(form->qvIndicator1->Max(), 1);
    EXPECT_EQ(form->qvIndicator1->Position(), 1);
    EXPECT_NE(testpki::ReadFile(a + ".sig"), QByteArray("an old signature"));
    EXPECT_TRUE(QFile::exists(b + ".sig"));
    EXPECT_FALSE(QFile::exists(a + ".sig.sig"));

    // Checking the folder now: both verify, with the root installed and no warning.
    form->tlFiles->clear();
    folder = dir.path();
    form->btScanFolder->trigger();
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const QTreeWidgetItem *row = form->tlFiles->topLevelItem(i);
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clResult), Ok) << i;
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clWarning), Ok) << i;
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clSigner), QStringLiteral("Signer GOST 2001"));
    }
}

TEST_F(SignFolder, SubfoldersFollowTheCheckBoxAndCapitalSigIsSigned)
{
    AddToMy(testpki::pki().gost2001);
    // "c.SIG" is listed and signed, so an upper-case suffix is not treated as a companion.
    const QString top = Write(QStringLiteral("c.SIG"));
    const QString inner = Write(QStringLiteral("sub/d.txt"));
    // The first run leaves the box unchecked and lists only c.SIG; the second also descends into
    // sub. The second run uses the remembered serial and opens no dialog.
    for (const bool subfolders : {false, true}) {
        form->edFullDir->setChecked(subfolders);
        SignFolderNow(dir.path());
        const Rows expected = subfolders ? Rows{{top, Signed}, {inner, Signed}} : Rows{{top, Signed}};
        EXPECT_EQ(ResultTexts(), expected) << subfolders;
        EXPECT_EQ(QFile::exists(inner + ".sig"), subfolders);
    }
    EXPECT_TRUE(QFile::exists(top + ".sig"));
    EXPECT_EQ(selections, 1); // a second run asks for no certificate
    EXPECT_EQ(messages, QStringList({Done, Done}));
}

TEST_F(SignFolder, CancelForTheFirstFileThenChooseSignsTheRest)
{
    AddToMy(testpki::pki().gost2001);
    const QString files[] = {Write(QStringLiteral("1.txt")), Write(QStringLiteral("2.txt")), Write(QStringLiteral("3.txt"))};
    // The empty first answer cancels for 1.txt, whose row then says NoCertChosenText. The window
    // asks again for the next file, and the second answer signs 2.txt and 3.txt.
    choices = {QString(), QStringLiteral("Signer GOST 2001")};
    SignFolderNow(dir.path());
    EXPECT_EQ(ResultTexts(), Rows({{files[0], NoCertChosenText}, {files[1], Signed}, {files[2], Signed}}));
    EXPECT_FALSE(QFile::exists(files[0] + ".sig"));
    EXPECT_TRUE(QFile::exists(files[2] + ".sig"));
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(messages, QStringList{SignedOf(2, 3)});
    EXPECT_EQ(form->qvIndicator1->Max(), 2);
}

// A certificate whose key cannot sign is refused once: one dialog with the layer's reason (no
// " - -1": there is no system error number), the run ends with every row saying why, and the
// choice is forgotten, so the next run asks again and signs with a usable certificate.
TEST_F(SignFolder, CertificateThatCannotSignIsRefusedOnceAndForgotten)
{
    struct Case {
        const char *name;
        const testpki::Identity *who;
        bool withKey;
    };
    const Case cases[] = {{"rsa", &testpki::pki().rsa, true},
                          {"gost2012", &testpki::pki().gost2012, true},
                          {"gost2001 without key", &testpki::pki().gost2001, false}};
    const QStringList files = {Write(QStringLiteral("e1.txt")), Write(QStringLiteral("e2.txt")),
                               Write(QStringLiteral("e3.txt"))};
    const QString subject2001 = QStringLiteral("Signer GOST 2001");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own stores and a fresh window, so the serial remembered by the
        // previous case cannot carry over.
        testpki::TempStores own; // "MY" holds this certificate only
        own.installRoot(StoreLocation::CurrentUser);
        form = std::make_unique<TfrmOrvaneFiles>();
        messages.clear();
        selections = 0;
        own.add(StoreLocation::CurrentUser, QStringLiteral("MY"), c.who->cert,
                c.withKey ? c.who->key : qv::crypto::PrivateKey());
        // Takes the text after the first "CN=" up to the next comma. For "CN=Orvane Test Root CA,
        // OU=Root, ..." this gives "Orvane Test Root CA", which matches the list's first column.
        const QString subject = c.who->cert.subjectName().section(QStringLiteral("CN="), 1).section(QLatin1Char(','), 0, 0);
        choices = {subject};
        // Removes the companions written by the previous case's second run, so that existence
        // checks start from nothing.
        for (const QString &f : files)
            QFile::remove(f + ".sig");
        SignFolderNow(dir.path());
        // Exactly two messages: the refusal shown once for the whole run, then the closing
        // SignedOf(0, 3).
        ASSERT_EQ(messages.size(), 2) << messages.join(" | ").toStdString();
        EXPECT_FALSE(messages[0].endsWith(QStringLiteral(" - -1"))) << messages[0].toStdString();
        EXPECT_FALSE(messages[0].isEmpty());
        EXPECT_EQ(messages[1], SignedOf(0, 3));
        const QString why = CertCannotSignText + QStringLiteral(": ") + messages[0];
        EXPECT_EQ(ResultTexts(), Rows({{files[0], why}, {files[1], why}, {files[2], why}}));
        for (const QString &f : files)
            EXPECT_FALSE(QFile::exists(f + ".sig"));
        // After the refusal no serial is kept, so the next run has to open the dialog again.
        EXPECT_TRUE(form->FCurSertSerial.isEmpty());
        EXPECT_EQ(selections, 1);

        // The next run asks again; with a usable certificate every file is signed.
        own.add(StoreLocation::CurrentUser, QStringLiteral("MY"), testpki::pki().gost2001.cert,
                testpki::pki().gost2001.key);
        choices = {subject2001};
        messages.clear();
        SignFolderNow(dir.path());
        EXPECT_EQ(selections, 2);
        EXPECT_EQ(messages, QStringList{Done});
        EXPECT_EQ(ResultTexts(), Rows({{files[0], Signed}, {files[1], Signed}, {files[2], Signed}}));
    }
}

TEST_F(SignFolder, CertificateRemovedAfterTheChoiceLeavesFilesUnsignedAndSaysSo)
{
    // The first run signs f.txt and remembers serial "0120". Then the certificate is removed from
    // "MY" before the second run.
    AddToMy(testpki::pki().gost2001);
    const QString first = Write(QStringLiteral("f.txt"));
    SignFolderNow(dir.path());
    ASSERT_EQ(ResultTexts(), Rows({{first, Signed}}));
    qv::crypto::CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), true)
        .remove(testpki::pki().gost2001.cert.thumbprint());
    const QString second = Write(QStringLiteral("g.txt"));
    SignFolderNow(dir.path());
    // The second run uses the remembered serial without asking and finds it gone. Every listed
    // row, including f.txt signed earlier, says CertNotInStoreText.
    EXPECT_EQ(ResultTexts(), Rows({{first, CertNotInStoreText}, {second, CertNotInStoreText}}));
    EXPECT_FALSE(QFile::exists(second + ".sig"));
    EXPECT_EQ(messages, QStringList({Done, SignedOf(0, 2)}));
}

TEST_F(SignFolder, PickerCancelledOrEmptyFolder)
{
    AddToMy(testpki::pki().gost2001);
    const QString file = Write(QStringLiteral("sub/h.txt"));
    // One file: the indicator keeps its maximum and stands at 0.
    form->qvIndicator1->SetMax(7);
    form->qvIndicator1->SetPosition(5);
    SignFolderNow(dir.filePath(QStringLiteral("sub")));
    EXPECT_EQ(form->qvIndicator1->Max(), 7);
    EXPECT_EQ(form->qvIndicator1->Position(), 0);
    // Cancelled: the rows stay, nothing is signed or said.
    QFile::remove(file + ".sig");
    // An empty folder cancels the picker; the tree keeps the earlier row and the companion removed
    // above is not written again.
    SignFolderNow(QString());
    EXPECT_EQ(ResultTexts(), Rows({{file, Signed}}));
    EXPECT_FALSE(QFile::exists(file + ".sig"));
    EXPECT_EQ(messages, QStringList{Done});
    // A folder without files: the tree is emptied and the closing message still comes.
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    // The empty folder still clears the tree and sends Done: with nothing listed, nothing was left
    // unsigned.
    SignFolderNow(dir.filePath(QStringLiteral("empty")));
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 0);
    EXPECT_EQ(messages, QStringList({Done, Done}));
    EXPECT_EQ(form->qvIndicator1->Max(), 7);
}

TEST_F(SignFolder, RowsRemovedWhileSigningAreNotTouchedAndFreeingCommandsWait)
{
    AddToMy(testpki::pki().gost2001);
    const QString kept = Write(QStringLiteral("k.txt"));
    const QString removed = Write(QStringLiteral("r.txt"));
    int pickerCalls = 0;
    // Counts calls to the open-files picker; zero calls proves btOpen did nothing while signing
    // ran.
    host.onOpenFileNames = [&](const QString &, const QString &, const QString &) {
        ++pickerCalls;
        return QStringList();
    };
    duringSelection = [&] {
        EXPECT_TRUE(form->Busy());
        form->btOpen->trigger(); // would free the rows and records: refused while signing runs
        // Row 1 (r.txt) is deleted while the dialog is open; the command must skip it rather than
        // touch the deleted item.
        delete form->tlFiles->topLevelItem(1);
    };
    SignFolderNow(dir.path());
    EXPECT_EQ(pickerCalls, 0);
    EXPECT_EQ(ResultTexts(), Rows({{kept, Signed}}));
    EXPECT_FALSE(QFile::exists(removed + ".sig"));
    EXPECT_FALSE(form->Busy());
    // The closing message still counts two listed files, although only one row remained to be
    // signed.
    EXPECT_EQ(messages, QStringList{SignedOf(1, 2)});
}

TEST_F(SignFolder, ClosingTheWindowWhileSigningSignsNoFurtherFile)
{
    AddToMy(testpki::pki().gost2001);
    const QStringList files = {Write(QStringLiteral("a.txt")), Write(QStringLiteral("b.txt")),
                               Write(QStringLiteral("c.txt"))};
    form->FirstTime = false;
    form->show();
    // The window is closed from inside the selection dialog. The run signs neither b.txt nor
    // c.txt, sends no closing message and leaves Busy false.
    duringSelection = [&] { form->close(); };
    SignFolderNow(dir.path());
    EXPECT_FALSE(QFile::exists(files[1] + ".sig"));
    EXPECT_FALSE(QFile::exists(files[2] + ".sig"));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(form->Busy());
}

TEST_F(SignFolder, StoreThatCannotOpenEndsTheCommandThroughTheErrorHandler)
{
    const QString file = Write(QStringLiteral("s.txt"));
    const QString notAFolder = Write(QStringLiteral("user-dir-is-a-file"));
    // ORVANE_USER_DIR names a plain file, so the store folder cannot be made and opening fails
    // with ENOTDIR.
    qputenv("ORVANE_USER_DIR", QFile::encodeName(notAFolder));
    SignFolderNow(dir.path());
    // This error goes to a message box, not to MessageForm, and both listed files, notAFolder
    // among them, keep ToSign.
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Ошибка открытия хранилища сертификатов: ") + SystemText(ENOTDIR));
    EXPECT_EQ(ResultTexts(), Rows({{file, ToSign}, {notAFolder, ToSign}}));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SignFolder, OpensslGost94SignatureVerifiesInTheCheck)
{
    const QString file = Write(QStringLiteral("o.txt"));
    QByteArray err;
    // The companion here is made by openssl rather than by the window, and the check must accept
    // it.
    ASSERT_EQ(testpki::OpensslSign(testpki::pki().gost2001, file, false, &err), 0) << err.toStdString();
    form->CheckFileOrFolder(file);
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->text(TfrmOrvaneFiles::clWarning), Ok);
}

// The walk stays inside the picked folder: a link to a folder elsewhere is neither signed into
// nor checked, while a link to a file is a file of the folder (its companion is written here).
TEST_F(SignFolder, LinksToFoldersElsewhereAreNeitherSignedNorChecked)
{
    AddToMy(testpki::pki().gost2001);
    const QString own = Write(QStringLiteral("picked/a.txt"));
    const QString elsewhere = Write(QStringLiteral("elsewhere/e.txt"));
    testpki::SignFile(testpki::pki().gost2001, elsewhere);
    const QByteArray elsewhereSig = testpki::ReadFile(elsewhere + ".sig");
    const QString target = Write(QStringLiteral("elsewhere/target.txt"));
    const QString linkedFile = dir.filePath(QStringLiteral("picked/file-link.txt"));
    // "out" is a relative link from picked to the elsewhere folder, and file-link.txt links to
    // elsewhere/target.txt.
    ASSERT_TRUE(QFile::link(QStringLiteral("../elsewhere"), dir.filePath(QStringLiteral("picked/out"))));
    ASSERT_TRUE(QFile::link(target, linkedFile));
    form->edFullDir->setChecked(true);

    SignFolderNow(dir.filePath(QStringLiteral("picked")));
    EXPECT_EQ(ResultTexts(), Rows({{own, Signed}, {linkedFile, Signed}}));
    // Hidden files are listed too. elsewhere gains no companion, not even target.txt.sig, so the
    // linked file's companion is written in picked.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files | QDir::Hidden),
              QStringList({"e.txt", "e.txt.sig", "target.txt"}));
    // e.txt.sig, found through the folder link, is left byte for byte unchanged.
    EXPECT_EQ(testpki::ReadFile(elsewhere + ".sig"), elsewhereSig);
    EXPECT_TRUE(QFileInfo(linkedFile + ".sig").isFile());

    form->tlFiles->clear();
    folder = dir.filePath(QStringLiteral("picked"));
    form->btScanFolder->trigger();
    EXPECT_EQ(ResultTexts(), Rows({{own, Ok}, {linkedFile, Ok}}));
}

// A name in CP866 bytes is no text: it gets a row saying so, painted bad, and is never signed,
// neither under its bytes nor under the name shown.
TEST_F(SignFolder, NameNotInUtf8GetsARowAndIsNeverSigned)
{
    AddToMy(testpki::pki().gost2001);
    const QString good = Write(QStringLiteral("b.txt"));
    const QByteArray base = QFile::encodeName(dir.path());
    // The file and folder names are raw bytes that do not decode as UTF-8, so they are written
    // through byte paths with fopen and mkdir.
    const QByteArray raw = base + "/\x8f\xe0\xae\xa2\xa5\xe0\xaa\xa0.txt"; // "Проверка"
    const QByteArray rawFolder = base + "/sub\xff";
    const QByteArray inFolder = rawFolder + "/c.txt";
    // Declared before anything is created, so these raw-named files and the folder are removed
    // again whenever the test ends.
    const ScopedRawRemoval removeRaw{{raw, raw + ".sig", inFolder, inFolder + ".sig"}, {rawFolder}};
    ASSERT_EQ(::mkdir(rawFolder.constData(), 0700), 0);
    for (const QByteArray &path : {raw, inFolder}) {
        FILE *f = std::fopen(path.constData(), "w");
        ASSERT_TRUE(f);
        std::fputs("content\n", f);
        std::fclose(f);
    }
    // The names as the window displays them. For the folder, byte 0xFF appears as the four
    // characters \xFF.
    const QString shown = dir.path() + "/\\x8F" + QChar(0x0BA2) + "\\xA5" + QChar(0x0AA0) + ".txt";
    const QString shownInFolder = dir.path() + "/sub\\xFF/c.txt";
    // The rows are compared sorted, so the test does not depend on where the tree places the
    // undecodable names.
    const auto sorted = [](Rows rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    form->edFullDir->setChecked(true);
    SignFolderNow(dir.path());
    EXPECT_EQ(sorted(ResultTexts()),
              sorted({{good, Signed}, {shown, UndecodableNameText}, {shownInFolder, UndecodableNameText}}));
    EXPECT_EQ(messages, QStringList{SignedOf(1, 3)}) << "the files that were never signed are counted";
    struct stat st;
    // stat on the raw byte paths shows that no companion was written under the real name either.
    EXPECT_NE(::stat(raw + ".sig", &st), 0);
    EXPECT_NE(::stat(inFolder + ".sig", &st), 0);
    EXPECT_FALSE(QFile::exists(shown + ".sig"));
    for (int i = 0; i < form->tlFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = form->tlFiles->topLevelItem(i);
        if (row->text(TfrmOrvaneFiles::clResult) == UndecodableNameText) {
            EXPECT_EQ(form->tlFilesStylesGetContentStyle(row, TfrmOrvaneFiles::clResult, nullptr), &form->cxStyleBad);
            // Each such row keeps the original bytes in its record, so the file itself is never
            // reached through the displayed name.
            EXPECT_TRUE(form->RecordOf(row)->UndecodablePath() == raw || form->RecordOf(row)->UndecodablePath() == inFolder);
        }
    }

    // The check lists such a file once it has a companion, and checks nothing under the name shown.
    {
        // An empty companion beside the raw file gets it listed by the check. inFolder has no
        // companion, so it is not listed.
        FILE *f = std::fopen((raw + ".sig").constData(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    form->tlFiles->clear();
    folder = dir.path();
    form->btScanFolder->trigger();
    EXPECT_EQ(sorted(ResultTexts()), sorted({{good, Ok}, {shown, UndecodableNameText}}));
}

} // namespace
