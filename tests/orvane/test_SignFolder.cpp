#include "orvane/Orvane_FRM.h"

#include "orvane/OrvaneProgram.h"
#include "orvane/SelectCertDlg.h"
#include "orvane/qvCryptHelper.h"
#include "support/gui/qvDialogHost.h"
#include "support/gui/qvIndicat.h"
#include "support/pki/TestPki.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

using qv::crypto::StoreLocation;

namespace {

const QString ToSign = QStringLiteral("Сейчас добавим подпись...");
const QString Signed = QStringLiteral("Пописан.");
const QString Done = QStringLiteral("Подисано!");
const QString Ok = QStringLiteral("\u041E\u043A");

// The main window with a folder of files, "MY" holding the signers the test adds, and every
// dialog a person would answer scripted: the folder picker, the certificate selection (the
// answers are taken in turn; an empty one cancels) and the message dialog (recorded, OK).
class SignFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        StopModules();
        StartModules();
        stores.installRoot(StoreLocation::CurrentUser);
        form = std::make_unique<TfrmOrvaneFiles>();
        host.onDialog = [this](QDialog &d) { return Answer(d); };
    }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
    }

    int Answer(QDialog &d)
    {
        if (d.objectName() == QLatin1String("qvBrowseForFolderDlg")) {
            if (folder.isEmpty())
                return int(QDialog::Rejected);
            if (auto *list = d.findChild<QAbstractItemView *>(QStringLiteral("listView")))
                list->clearSelection();
            d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
            d.accept();
            return d.result();
        }
        if (auto *select = qobject_cast<TqvSelectCertDialog *>(&d)) {
            rowsWhileChoosing = ResultTexts();
            if (duringSelection)
                duringSelection();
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
    QStringList choices{QStringLiteral("Signer GOST 2001")};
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

    EXPECT_EQ(rowsWhileChoosing, Rows({{a, ToSign}, {b, ToSign}}));
    EXPECT_EQ(ResultTexts(), Rows({{a, Signed}, {b, Signed}}));
    EXPECT_TRUE(form->FModeSign);
    EXPECT_EQ(form->FCurSertSerial, QStringLiteral("0120"));
    EXPECT_EQ(messages, QStringList{Done});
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
    const QString top = Write(QStringLiteral("c.SIG"));
    const QString inner = Write(QStringLiteral("sub/d.txt"));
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
    choices = {QString(), QStringLiteral("Signer GOST 2001")};
    SignFolderNow(dir.path());
    EXPECT_EQ(ResultTexts(), Rows({{files[0], NoCertChosenText}, {files[1], Signed}, {files[2], Signed}}));
    EXPECT_FALSE(QFile::exists(files[0] + ".sig"));
    EXPECT_TRUE(QFile::exists(files[2] + ".sig"));
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(messages, QStringList{Done});
    EXPECT_EQ(form->qvIndicator1->Max(), 2);
}

TEST_F(SignFolder, RefusedKeysShowTheDialogAndWriteNoCompanion)
{
    for (const testpki::Identity *who : {&testpki::pki().rsa, &testpki::pki().gost2012}) {
        form = std::make_unique<TfrmOrvaneFiles>(); // a new run: no certificate chosen yet
        messages.clear();
        AddToMy(*who);
        choices = {who->cert.subjectName().section(QStringLiteral("CN="), 1).section(QLatin1Char(','), 0, 0)};
        const QString file = Write(QStringLiteral("e.txt"));
        QFile::remove(file + ".sig");
        SignFolderNow(dir.path());
        ASSERT_EQ(messages.size(), 2) << messages.join(" | ").toStdString();
        EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" - -1"))) << messages[0].toStdString();
        EXPECT_EQ(messages[1], Done);
        EXPECT_EQ(ResultTexts(), Rows({{file, messages[0]}}));
        EXPECT_FALSE(QFile::exists(file + ".sig"));
    }
}

TEST_F(SignFolder, CertificateRemovedAfterTheChoiceLeavesFilesUnsignedAndSaysSo)
{
    AddToMy(testpki::pki().gost2001);
    const QString first = Write(QStringLiteral("f.txt"));
    SignFolderNow(dir.path());
    ASSERT_EQ(ResultTexts(), Rows({{first, Signed}}));
    qv::crypto::CertStore::open(StoreLocation::CurrentUser, QStringLiteral("MY"), true)
        .remove(testpki::pki().gost2001.cert.thumbprint());
    const QString second = Write(QStringLiteral("g.txt"));
    SignFolderNow(dir.path());
    EXPECT_EQ(ResultTexts(), Rows({{first, CertNotInStoreText}, {second, CertNotInStoreText}}));
    EXPECT_FALSE(QFile::exists(second + ".sig"));
    EXPECT_EQ(messages, QStringList({Done, Done}));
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
    SignFolderNow(QString());
    EXPECT_EQ(ResultTexts(), Rows({{file, Signed}}));
    EXPECT_FALSE(QFile::exists(file + ".sig"));
    EXPECT_EQ(messages, QStringList{Done});
    // A folder without files: the tree is emptied and the closing message still comes.
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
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
    host.onOpenFileNames = [&](const QString &, const QString &, const QString &) {
        ++pickerCalls;
        return QStringList();
    };
    duringSelection = [&] {
        EXPECT_TRUE(form->Busy());
        form->btOpen->trigger(); // would free the rows and records: refused while signing runs
        delete form->tlFiles->topLevelItem(1);
    };
    SignFolderNow(dir.path());
    EXPECT_EQ(pickerCalls, 0);
    EXPECT_EQ(ResultTexts(), Rows({{kept, Signed}}));
    EXPECT_FALSE(QFile::exists(removed + ".sig"));
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(messages, QStringList{Done});
}

TEST_F(SignFolder, ClosingTheWindowWhileSigningSignsNoFurtherFile)
{
    AddToMy(testpki::pki().gost2001);
    const QStringList files = {Write(QStringLiteral("a.txt")), Write(QStringLiteral("b.txt")),
                               Write(QStringLiteral("c.txt"))};
    form->FirstTime = false;
    form->show();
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
    qputenv("ORVANE_USER_DIR", QFile::encodeName(notAFolder));
    SignFolderNow(dir.path());
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Ошибка открытия хранилища сертификатов: Not a directory"));
    EXPECT_EQ(ResultTexts(), Rows({{file, ToSign}, {notAFolder, ToSign}}));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SignFolder, OpensslGost94SignatureVerifiesInTheCheck)
{
    const QString file = Write(QStringLiteral("o.txt"));
    QByteArray err;
    ASSERT_EQ(testpki::OpensslSign(testpki::pki().gost2001, file, false, &err), 0) << err.toStdString();
    form->CheckFileOrFolder(file);
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->text(TfrmOrvaneFiles::clWarning), Ok);
}

} // namespace
