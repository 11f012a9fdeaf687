/*
 * Tests the signature-checking window TfrmOrvaneFiles from end to end. A gtest fixture puts signed
 * files, zip archives and settings files in a temporary folder, then drives the window's commands
 * and reads back its tree rows, row styles and details panel. Each test starts the modules afresh
 * with no settings file and with the test root in the current user's store, then builds a new
 * form. A scripted dialog host answers pickers and dialogs, and TearDown fails the test if any
 * dialog went unanswered. Timers fire while a check processes window messages, so tests can watch
 * or close the window mid-check, and some settings tests run in bounded child processes.
 */
#include "orvane/Orvane_FRM.h"

#include "orvane/CertViewDlg.h"
#include "orvane/OrvaneProgram.h"
#include "rootca/SertWork_FRM.h"
#include "platform/crypto/Cms.h"
#include "support/pki/TestPki.h"
#include "support/zip/TestZip.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvCore.h"
#include "support/qvSetting.h"
#include "support/qvTreescan.h"

#include "qvBoundedChild.h"
#include "qvFileSizeLimit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;
using qv::crypto::StoreLocation;

namespace {

// The text a verified row shows in its result cell, and in its warning cell when nothing is wrong;
// most assertions compare cells against it.
const QString Ok = QStringLiteral("\u041E\u043A");

// Takes the CN value from a subject string. The pattern accepts CN at the start or after ", " and
// captures up to the next comma, so "O=X, CN=Alice, C=RU" gives "Alice". When there is no CN, the
// result is an empty string.
QString CN(const qv::crypto::Certificate &cert)
{
    const auto m = QRegularExpression(QStringLiteral("(?:^|, )CN=([^,]*)")).match(cert.subjectName());
    return m.captured(1);
}

using testzip::Entry;
using testzip::Names;

// Fixture shared by every test: a temporary folder for the data, temporary certificate stores, a
// scripted dialog host, and the form under test.
class OrvaneWindow : public ::testing::Test {
protected:
    // Holds every file a test writes; it and its contents go away with the fixture.
    QTemporaryDir dir;
    // Temporary certificate stores, so that installing or removing roots leaves the real stores
    // untouched.
    testpki::TempStores stores;
    // Answers dialogs through its onDialog and onOpenFileNames callbacks, records message boxes in
    // messageBoxes and lists in unanswered any dialog no callback took.
    qv::ScriptedDialogHost host;
    // Owned here, so a test can destroy it with reset(), which is when the window writes its
    // settings.
    std::unique_ptr<TfrmOrvaneFiles> form;
    const testpki::Pki &pki = testpki::pki();
    // Settings file path, taken after the modules restart so it names the file the form will read.
    QString iniFile;

    // Order matters: restarting gives a clean module state, removing the settings file before
    // NewForm makes the constructor see none, and the root goes into the store before any check so
    // chains can be built.
    void SetUp() override
    {
        // A fresh run of the program: empty settings store, no settings file.
        Restart();
        iniFile = TfrmOrvaneFiles::SettingsFileName();
        QFile::remove(iniFile);
        stores.installRoot(StoreLocation::CurrentUser);
        form = NewForm();
    }

    void TearDown() override
    {
        // Destroys the form first, so message boxes raised while it saves settings are counted
        // before the unanswered list is checked.
        form.reset();
        EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
    }

    // Simulates a new program run. Tests call it between destroying one form and building the
    // next, so the settings file is read again.
    static void Restart()
    {
        StopModules();
        StartModules();
    }

    // `param` plays the command-line path; an empty string means none was given.
    static std::unique_ptr<TfrmOrvaneFiles> NewForm(const QString &param = QString())
    {
        auto f = std::make_unique<TfrmOrvaneFiles>(param);
        return f;
    }

    // Plain concatenation, so a name may hold subfolders such as "sub/inner.txt".
    QString Path(const QString &name) const { return dir.path() + "/" + name; }

    QString Write(const QString &name, const QByteArray &data = "content of the file\n")
    {
        const QString p = Path(name);
        // Creates the parent folders first, so nested names can be written directly.
        QDir().mkpath(QFileInfo(p).path());
        testpki::WriteFile(p, data);
        return p;
    }

    // Writes the data, then signs it. The signature lands beside the data as name + ".sig", which
    // is how later tests read "chain.txt.sig". Returns the data file's path.
    QString Signed(const testpki::Identity &who, const QString &name, const QByteArray &data = "signed content\n",
                   const testpki::SignRequest &req = {})
    {
        const QString p = Write(name, data);
        testpki::SignFile(who, p, req);
        return p;
    }

    // Every row of the tree, depth first.
    QList<QTreeWidgetItem *> Rows() const
    {
        // Parents come before their children, so an archive row is followed by its entry rows.
        QList<QTreeWidgetItem *> all;
        // The lambda calls itself, so it is held in a std::function it captures by reference.
        std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
            all << item;
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i));
        };
        for (int i = 0; i < form->tlFiles->topLevelItemCount(); ++i)
            walk(form->tlFiles->topLevelItem(i));
        return all;
    }

    // Returns the first depth-first row whose file-name cell matches, or nullptr. Top-level rows
    // hold full paths and archive entries hold entry names, so callers pass whichever applies.
    QTreeWidgetItem *Row(const QString &fileName) const
    {
        for (QTreeWidgetItem *r : Rows()) {
            if (r->text(TfrmOrvaneFiles::clFileName) == fileName)
                return r;
        }
        return nullptr;
    }

    // Only top-level rows, in the order the tree shows them.
    QStringList TopNames() const
    {
        QStringList names;
        for (int i = 0; i < form->tlFiles->topLevelItemCount(); ++i)
            names << form->tlFiles->topLevelItem(i)->text(TfrmOrvaneFiles::clFileName);
        return names;
    }

    // Asks the form's style callback with no prior style, so nullptr means the rule chose no
    // style.
    const TcxStyle *StyleOf(QTreeWidgetItem *row) const
    {
        return form->tlFilesStylesGetContentStyle(row, TfrmOrvaneFiles::clFileName, nullptr);
    }

    // Answers the folder picker with `folder`, typed into its name box.
    void PickFolder(const QString &folder)
    {
        host.onDialog = [folder](QDialog &d) {
            EXPECT_EQ(d.objectName(), "qvBrowseForFolderDlg");
            auto *edit = d.findChild<QLineEdit *>("fileNameEdit");
            // Clears any selection in the list before the name is typed, so the typed folder is
            // the only choice left.
            if (auto *list = d.findChild<QAbstractItemView *>("listView"))
                list->clearSelection();
            EXPECT_NE(edit, nullptr);
            if (edit)
                edit->setText(folder);
            d.accept();
            // After accept() this is QDialog::Accepted, which the host passes back as the dialog's
            // result.
            return d.result();
        };
    }
};

// ---------------------------------------------------------------------------------------------
// Layout.

TEST_F(OrvaneWindow, LayoutCaptionsColumnsAndDetails)
{
    // Captions are checked as exact Russian strings.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Проверка подписей файлов"));
    EXPECT_EQ(form->barMain->windowTitle(), QStringLiteral("Главная"));
    EXPECT_EQ(form->btSignFolder->text(), QStringLiteral("Подписать папку..."));
    EXPECT_EQ(form->btOpen->text(), QStringLiteral("Сканировать файлы..."));
    EXPECT_EQ(form->btScanFolder->text(), QStringLiteral("Сканировать папку..."));
    EXPECT_EQ(form->btRootCATools->text(), QStringLiteral("Корневые сертификаты"));
    EXPECT_EQ(form->edFullDir->text(), QStringLiteral("Обрабытывать поддиректории"));
    EXPECT_FALSE(form->edFullDir->isChecked());

    // Data indexes and the shown order differ: the warning is shown third.
    const QStringList captions = {"Имя файла", "Результат", "Дата оконч. серт.", "Имя подписавшего",
                                  "Номер удостоверения", "Предупреждение"};
    // visualIndex per data column: data column 5 (the warning) sits at position 2, which moves
    // columns 2 to 4 one place to the right.
    const int shown[] = {0, 1, 3, 4, 5, 2};
    for (int i = 0; i < TfrmOrvaneFiles::ColumnCount; ++i) {
        EXPECT_EQ(form->tlFiles->headerItem()->text(i), captions[i]);
        EXPECT_EQ(form->tlFiles->header()->visualIndex(i), shown[i]) << i;
    }
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 0);
    EXPECT_EQ(form->cxButton1->text(), QStringLiteral("Просмотр..."));
    EXPECT_EQ(form->edSertName->horizontalHeaderItem(0)->text(), QStringLiteral("Имя"));
    EXPECT_EQ(form->edSertName->horizontalHeaderItem(1)->text(), QStringLiteral("Значение"));
    // Failed rows are light red and bold; rows without a signature are yellow and keep the default
    // font.
    EXPECT_EQ(form->cxStyleBad.Color, QColor(255, 128, 128));
    EXPECT_TRUE(form->cxStyleBad.Font.bold());
    EXPECT_EQ(form->cxStyleNoSig.Color, QColor(Qt::yellow));
    EXPECT_FALSE(form->cxStyleNoSig.HasFont);

    // The splitter's button collapses the details panel and brings it back at its width.
    form->FirstTime = false;
    form->show();
    QApplication::processEvents();
    auto *toggle = form->cxSplitter1->findChild<QToolButton *>("cxSplitter1Toggle");
    ASSERT_NE(toggle, nullptr);
    // Index 1 of the splitter holds the details panel; its width must be restored exactly after a
    // collapse.
    const int width = form->cxSplitter1->sizes().value(1);
    EXPECT_GT(width, 0);
    toggle->click();
    EXPECT_EQ(form->cxSplitter1->sizes().value(1), 0);
    toggle->click();
    EXPECT_EQ(form->cxSplitter1->sizes().value(1), width);
    form->hide();
}

// ---------------------------------------------------------------------------------------------
// A folder of the demo's kinds of files.

TEST_F(OrvaneWindow, FolderGivesRowsTextsColoursAndDetails)
{
    Signed(pki.gost2001, "gost2001.txt");
    Signed(pki.gost2012, "gost2012.txt");
    Signed(pki.rsa, "rsa.txt");
    Signed(pki.expired, "expired.txt");
    Signed(pki.selfSigned, "selfsigned.txt");
    // Signed, then overwritten, so the signature no longer matches the data.
    Signed(pki.gost2001, "changed.txt");
    Write("changed.txt", "changed after signing\n");
    Write("nosig.txt");
    // A companion with no data file beside it gives no row.
    Write("lone.txt.sig", "not a signature");
    // Lies in a subfolder, which is not walked while edFullDir is unchecked.
    Signed(pki.gost2001, "sub/inner.txt");
    Signed(pki.gost2001, "b.design"); // the extension holds "sig": never verified itself
    Write("folder.txt");
    QDir().mkpath(Path("folder.txt.sig")); // a folder is no companion

    // Checks the whole folder. Only data files with a regular ".sig" companion get rows.
    form->CheckFileOrFolder(dir.path());

    // Rows come in name order. nosig.txt, the lone signature, the subfolder, b.design and
    // folder.txt are all missing.
    const QStringList expected = {Path("changed.txt"), Path("expired.txt"), Path("gost2001.txt"),
                                  Path("gost2012.txt"), Path("rsa.txt"), Path("selfsigned.txt")};
    EXPECT_EQ(TopNames(), expected);

    // `warning` means the warning cell differs from Ok; `bad` means the row gets cxStyleBad.
    struct Case {
        const char *file;
        const testpki::Identity *signer;
        bool verified;
        bool warning;
        bool bad;
    };
    const Case cases[] = {
        {"gost2001.txt", &pki.gost2001, true, false, false},
        {"gost2012.txt", &pki.gost2012, true, false, false},
        {"rsa.txt", &pki.rsa, true, false, false},
        {"expired.txt", &pki.expired, true, true, true},
        {"selfsigned.txt", &pki.selfSigned, true, true, false},
        {"changed.txt", nullptr, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QTreeWidgetItem *row = Row(Path(c.file));
        ASSERT_NE(row, nullptr);
        TSignInfo *record = form->RecordOf(row);
        ASSERT_NE(record, nullptr);
        // The message of each of these files carries one certificate, and then no child rows are
        // made.
        EXPECT_EQ(row->childCount(), 0);
        if (c.verified) {
            EXPECT_EQ(row->text(TfrmOrvaneFiles::clResult), Ok);
            EXPECT_TRUE(record->SingData());
            EXPECT_EQ(row->text(TfrmOrvaneFiles::clSigner), CN(c.signer->cert));
            // The end date is stored as a QDateTime under DisplayRole and must equal the signer
            // certificate's validTo.
            const QDateTime end = row->data(TfrmOrvaneFiles::clEndSert, Qt::DisplayRole).toDateTime();
            EXPECT_EQ(end, qv::QDateTimeFromDateTime(c.signer->cert.validTo()));
        } else {
            // A failed row has a non-empty error in place of Ok, no signed data, and empty date
            // and signer cells.
            EXPECT_NE(row->text(TfrmOrvaneFiles::clResult), Ok);
            EXPECT_FALSE(row->text(TfrmOrvaneFiles::clResult).isEmpty());
            EXPECT_FALSE(record->SingData());
            EXPECT_TRUE(row->text(TfrmOrvaneFiles::clEndSert).isEmpty());
            EXPECT_TRUE(row->text(TfrmOrvaneFiles::clSigner).isEmpty());
        }
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clWarning) != Ok, c.warning);
        // expired.txt is verified yet bad because its end date has passed; selfsigned.txt only
        // carries a warning.
        EXPECT_EQ(StyleOf(row), c.bad ? &form->cxStyleBad : nullptr);
    }

    // The last verified row took the focus and fills the details panel.
    QTreeWidgetItem *last = Row(Path("selfsigned.txt"));
    EXPECT_EQ(form->tlFiles->currentItem(), last);
    EXPECT_EQ(form->edFileName->text(), Path("selfsigned.txt"));
    EXPECT_TRUE(form->edError->toPlainText().isEmpty());
    // The warning box holds the record's full error string, not just the warning cell's text.
    EXPECT_EQ(form->edWarning->toPlainText(), form->RecordOf(last)->FullErrorString());

    // Focusing the failed row: its error in the panel, no certificate.
    form->tlFiles->setCurrentItem(Row(Path("changed.txt")));
    // For a failed row the panel's error box repeats the result cell, and the name list stays
    // empty.
    EXPECT_EQ(form->edError->toPlainText(), Row(Path("changed.txt"))->text(TfrmOrvaneFiles::clResult));
    EXPECT_EQ(form->edSertName->rowCount(), 0);
}

TEST_F(OrvaneWindow, MainRowShowsTheSignerAndChildRowsEachCertificate)
{
    testpki::SignRequest req;
    // Adds the root and the RSA certificate to the message, so it carries three certificates in
    // all.
    req.extraCertificates = {pki.root.cert, pki.rsa.cert};
    Signed(pki.gost2001, "chain.txt", "chained\n", req);
    // The message's own (sorted) order puts another certificate before the signer's.
    QString parseError;
    const auto message = qv::crypto::SignedMessage::parse(testpki::ReadFile(Path("chain.txt.sig")), parseError);
    ASSERT_FALSE(message.isNull()) << parseError.toStdString();
    ASSERT_FALSE(message.certificates().first() == pki.gost2001.cert);

    // Shown, as a focused row inside a collapsed parent must not expand it.
    form->FirstTime = false;
    form->show();
    form->CheckFileOrFolder(Path("chain.txt"));
    QApplication::processEvents();

    QTreeWidgetItem *row = Row(Path("chain.txt"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(TfrmOrvaneFiles::clSigner), CN(pki.gost2001.cert));
    // One child per certificate in the message: three here.
    ASSERT_EQ(row->childCount(), 3);
    EXPECT_FALSE(row->isExpanded());
    QStringList childSigners;
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem *child = row->child(i);
        // Children have no file name, show Ok as their result and copy the parent's warning.
        EXPECT_TRUE(child->text(TfrmOrvaneFiles::clFileName).isEmpty());
        EXPECT_EQ(child->text(TfrmOrvaneFiles::clResult), Ok);
        EXPECT_EQ(child->text(TfrmOrvaneFiles::clWarning), row->text(TfrmOrvaneFiles::clWarning));
        TSignInfo *record = form->RecordOf(child);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->FileName().isEmpty());
        EXPECT_TRUE(record->ErrorString().isEmpty());
        childSigners << child->text(TfrmOrvaneFiles::clSigner);
    }
    // The first child repeats the main row's certificate; the others follow in message order.
    EXPECT_EQ(childSigners.first(), CN(pki.gost2001.cert));
    EXPECT_THAT(childSigners.mid(1).join("|").toStdString(), HasSubstr(CN(pki.root.cert).toStdString()));
    EXPECT_THAT(childSigners.mid(1).join("|").toStdString(), HasSubstr(CN(pki.rsa.cert).toStdString()));
    // The last child is focused; the panel shows its empty file name, error and warning.
    EXPECT_EQ(form->tlFiles->currentItem(), row->child(2));
    EXPECT_TRUE(form->edFileName->text().isEmpty());
    EXPECT_TRUE(form->edError->toPlainText().isEmpty());
    // One record per row: the main row plus three children.
    EXPECT_EQ(form->Files().size(), 4u);
}

// While a check runs, whatever window messages it processes sees the details of the last row
// that took the focus, its signer's subject and its number, also when the signer changes.
TEST_F(OrvaneWindow, WindowMessagesDuringACheckSeeTheDetailsOfTheLastFocusedRow)
{
    const testpki::Identity *signers[] = {&pki.gost2001, &pki.gost2012, &pki.rsa};
    const int files = 600; // enough for the check to process window messages several times
    for (int i = 0; i < files; ++i)
        Signed(*signers[i % 3], QString("f%1.txt").arg(i, 4, 10, QLatin1Char('0')));

    int seen = 0;
    QTimer watch;
    // An interval of 0 fires whenever the event loop runs, which during a check means each time it
    // processes window messages.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Only samples taken during the check count.
        if (!form->Busy())
            return;
        // Finds the last record so far with signed data and a certificate; the panel must show
        // that record.
        const TSignInfo *last = nullptr;
        for (const auto &record : form->Files()) {
            if (record->SingData() && record->Cert())
                last = record.get();
        }
        if (!last)
            return;
        ++seen;
        EXPECT_EQ(form->edFileName->text(), last->FileName());
        const QString subject = last->Cert()->SubjectName();
        // Rebuilds "name=value" pairs from the list and joins them with ", ", which must give the
        // subject string back exactly.
        QStringList parts;
        for (int row = 0; row < form->edSertName->rowCount(); ++row)
            parts << form->edSertName->item(row, 0)->text() + "=" + form->edSertName->item(row, 1)->text();
        EXPECT_EQ(parts.join(", "), subject);
    });
    watch.start();
    form->CheckFileOrFolder(dir.path());
    watch.stop();

    // Each file has one certificate, so there are no child rows and there is one record per file.
    ASSERT_EQ(int(form->Files().size()), files);
    EXPECT_GE(seen, 1);
    // At the end the last file is focused and shown.
    const TSignInfo *last = form->Files().back().get();
    EXPECT_EQ(form->tlFiles->currentItem(), Row(last->FileName()));
    EXPECT_EQ(form->edFileName->text(), last->FileName());
    EXPECT_EQ(form->tlFiles->currentItem()->text(TfrmOrvaneFiles::clSigner), CN(pki.rsa.cert));
}

TEST_F(OrvaneWindow, DetailsListNumberAndQuotedParts)
{
    // The rich identity carries a certificate number and a quoted subject part that contains ", ".
    Signed(pki.rich, "rich.txt");
    Signed(pki.gost2001, "plain.txt");
    form->CheckFileOrFolder(Path("rich.txt"));

    QTreeWidgetItem *rich = Row(Path("rich.txt"));
    ASSERT_NE(rich, nullptr);
    const QString number = rich->text(TfrmOrvaneFiles::clNumUdost);
    EXPECT_FALSE(number.isEmpty());
    // The number box in the panel mirrors the focused row's number cell.
    EXPECT_EQ(form->edNumSert->text(), number);
    // One list row per subject part; a quoted value with ", " inside stays one row with its quotes.
    QStringList names;
    bool quoted = false;
    for (int r = 0; r < form->edSertName->rowCount(); ++r) {
        names << form->edSertName->item(r, 0)->text();
        const QString value = form->edSertName->item(r, 1)->text();
        // A value counts as a quoted part when it starts and ends with a quote and has ", "
        // inside.
        if (value.startsWith('"') && value.endsWith('"') && value.contains(", "))
            quoted = true;
    }
    EXPECT_TRUE(quoted) << names.join(",").toStdString();
    EXPECT_TRUE(names.contains("CN"));
    // Parts without a short name are listed under their OID.
    EXPECT_TRUE(names.contains("OID.1.2.840.113549.1.9.2"));

    // A row whose certificate has no number clears the box.
    form->CheckFileOrFolder(Path("plain.txt"));
    EXPECT_EQ(form->tlFiles->currentItem(), Row(Path("plain.txt")));
    EXPECT_TRUE(Row(Path("plain.txt"))->text(TfrmOrvaneFiles::clNumUdost).isEmpty());
    EXPECT_TRUE(form->edNumSert->text().isEmpty());

    // "Просмотр..." shows the focused row's certificate in the view dialog.
    form->tlFiles->setCurrentItem(rich);
    QString shownSubject;
    // Reads the subject field from the view dialog and rejects it, so the click is answered and
    // TearDown sees no open dialog.
    host.onDialog = [&](QDialog &d) {
        EXPECT_EQ(d.objectName(), "CertViewDlg");
        if (auto *view = qobject_cast<TCertViewDlg *>(&d))
            shownSubject = view->FieldText(QStringLiteral("Субъект"));
        return int(QDialog::Rejected);
    };
    form->cxButton1->click();
    EXPECT_EQ(shownSubject, pki.rich.cert.subjectName());
}

TEST_F(OrvaneWindow, RowStylesFollowTheRule)
{
    Signed(pki.gost2001, "good.txt");
    form->CheckFileOrFolder(Path("good.txt"));
    QTreeWidgetItem *good = Row(Path("good.txt"));
    ASSERT_NE(good, nullptr);
    // A verified row whose end date is still ahead gets no style.
    EXPECT_EQ(StyleOf(good), nullptr);

    struct Case {
        const char *result;
        QDateTime end;
        bool noSig;
        bool bad;
    };
    const QDateTime past = QDateTime::currentDateTime().addSecs(-1);
    const QDateTime future = QDateTime::currentDateTime().addDays(1);
    // Style rule: "Нет подписи" gives the no-signature style; any other result that is not Ok, or
    // an Ok with an end date passed or missing, gives the bad style.
    const Case cases[] = {
        {"Ок", future, false, false},
        {"Ок", past, false, true},        // the date has passed: bad at the next repaint
        {"Ок", QDateTime(), false, true}, // no end date counts as passed
        {"ошибка", future, false, true},
        {"Нет подписи", QDateTime(), true, false},
        {"Сейчас добавим подпись...", QDateTime(), false, true},
        {"Пописан.", QDateTime(), false, true},
    };
    for (const Case &c : cases) {
        // Only the cells are edited, so the rule is read from the row's current texts and dates,
        // not from the record.
        good->setText(TfrmOrvaneFiles::clResult, QString::fromUtf8(c.result));
        good->setData(TfrmOrvaneFiles::clEndSert, Qt::DisplayRole, c.end);
        const TcxStyle *expected = c.noSig ? &form->cxStyleNoSig : c.bad ? &form->cxStyleBad : nullptr;
        // The rule gives the same style in every column.
        for (int column = 0; column < TfrmOrvaneFiles::ColumnCount; ++column)
            EXPECT_EQ(form->tlFilesStylesGetContentStyle(good, column, nullptr), expected) << c.result << column;
    }
    // A row without a record keeps whatever style it had.
    QTreeWidgetItem archive(form->tlFiles);
    EXPECT_EQ(form->tlFilesStylesGetContentStyle(&archive, 0, &form->cxStyleNoSig), &form->cxStyleNoSig);
    // The record test must turn down an empty variant and one holding an unrelated value.
    EXPECT_FALSE(IsSignInfo(QVariant()));
    EXPECT_FALSE(IsSignInfo(QVariant(42)));
}

TEST_F(OrvaneWindow, BadRowsArePaintedInTheirColour)
{
    Signed(pki.gost2001, "changed.txt");
    Write("changed.txt", "other\n");
    form->CheckFileOrFolder(Path("changed.txt"));
    // No current or selected row, so no selection highlight covers the colour read below.
    form->tlFiles->clearSelection();
    form->tlFiles->setCurrentItem(nullptr);
    form->resize(900, 500);
    form->FirstTime = false;
    form->show();
    QApplication::processEvents();
    QTreeWidgetItem *row = Row(Path("changed.txt"));
    ASSERT_NE(row, nullptr);
    const QRect rect = form->tlFiles->visualItemRect(row);
    const QImage image = form->tlFiles->viewport()->grab().toImage();
    // Samples a pixel 3 to the left-edge's right, at the row's middle height.
    const QColor painted = image.pixelColor(rect.left() + 3, rect.center().y());
    EXPECT_EQ(painted, QColor(255, 128, 128));
    form->hide();
}

// ---------------------------------------------------------------------------------------------
// Archives.

TEST_F(OrvaneWindow, ArchiveEntriesSignaturesFoundIgnoringCase)
{
    const QByteArray doc = "document\n";
    const QByteArray other = "other entry\n";
    const QString cyr = QStringLiteral("Документ №1.txt");
    const QByteArray cyrData = "кириллица\n";
    // Signature names differ in letter case from their entries. bad.txt is signed over other
    // content, the Cyrillic names are stored in CP866, and dir/doc.txt has no companion inside its
    // folder.
    testzip::WriteZip(Path("a.zip"), {
        Entry::stored("doc.txt", doc),
        Entry::deflated("DOC.TXT.SIG", testpki::SignBytes(pki.gost2001, doc)),
        Entry::stored("img.png", "png"),
        Entry::deflated("bad.txt", other),
        Entry::stored("bad.txt.sig", testpki::SignBytes(pki.gost2001, "not the entry\n")),
        Entry::stored(cyr, cyrData, Names::Cp866),
        Entry::stored(cyr + ".sig", testpki::SignBytes(pki.gost2012, cyrData), Names::Cp866),
        Entry::stored("dir/", ""),
        Entry::stored("dir/doc.txt", doc),
    });

    form->CheckFileOrFolder(Path("a.zip"));

    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    QTreeWidgetItem *archive = form->tlFiles->topLevelItem(0);
    EXPECT_EQ(archive->text(TfrmOrvaneFiles::clFileName), Path("a.zip"));
    // An archive row holds no record of its own; its entries carry the results.
    EXPECT_EQ(form->RecordOf(archive), nullptr);
    // Expanded here. The all-unsigned archive in the next test stays collapsed.
    EXPECT_TRUE(archive->isExpanded());
    QStringList children;
    for (int i = 0; i < archive->childCount(); ++i)
        children << archive->child(i)->text(TfrmOrvaneFiles::clFileName);
    // Children follow archive order; signature entries and the folder entry give no rows.
    EXPECT_EQ(children, QStringList({"doc.txt", "img.png", "bad.txt", cyr, "dir/doc.txt"}));

    EXPECT_EQ(Row("doc.txt")->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_EQ(Row("doc.txt")->text(TfrmOrvaneFiles::clSigner), CN(pki.gost2001.cert));
    EXPECT_EQ(Row(cyr)->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_NE(Row("bad.txt")->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_EQ(StyleOf(Row("bad.txt")), &form->cxStyleBad);
    for (const char *unsignedEntry : {"img.png", "dir/doc.txt"}) {
        QTreeWidgetItem *row = Row(unsignedEntry);
        // An entry without a companion shows "Нет подписи" with an Ok warning and the yellow
        // style.
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clResult), QStringLiteral("Нет подписи"));
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clWarning), Ok);
        EXPECT_EQ(StyleOf(row), &form->cxStyleNoSig);
    }
    // Focusing the archive row leaves the panel as it was; "Просмотр..." there does nothing.
    form->tlFiles->setCurrentItem(Row("img.png"));
    form->tlFiles->setCurrentItem(archive);
    EXPECT_EQ(form->edFileName->text(), "img.png");
    // If a dialog opened here, the host would list it as unanswered and TearDown would fail.
    form->cxButton1->click();
}

TEST_F(OrvaneWindow, ArchivesWithoutCheckableEntriesGiveNoRow)
{
    // Holds only signature-named entries and a folder, so nothing can be checked and no row is
    // made.
    testzip::WriteZip(Path("sigs.zip"), {Entry::stored("x.sig", "a"), Entry::stored("folder/", ""),
                                         Entry::stored("y.Signature", "b")});
    testzip::WriteZip(Path("nosig.zip"), {Entry::stored("a.txt", "a"), Entry::stored("b.txt", "b")});
    form->CheckFileOrFolder(Path("sigs.zip"));
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 0);

    form->CheckFileOrFolder(Path("nosig.zip"));
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    // Two unsigned entries: the archive row has two children and stays collapsed.
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->childCount(), 2);
    EXPECT_FALSE(form->tlFiles->topLevelItem(0)->isExpanded());
}

TEST_F(OrvaneWindow, BrokenArchivesRaiseAndKeepEarlierRows)
{
    const QByteArray good = "first entry\n";
    // Repeated so the stored bytes can be found in the archive, since stored entries are written
    // uncompressed.
    const QByteArray data = QByteArray("second entry, to be damaged ").repeated(20);
    testzip::WriteZip(Path("crc.zip"), {
        Entry::stored("good.txt", good),
        Entry::stored("good.txt.sig", testpki::SignBytes(pki.gost2001, good)),
        Entry::stored("data.txt", data),
        Entry::stored("data.txt.sig", testpki::SignBytes(pki.gost2001, data)),
    });
    QByteArray bytes = testpki::ReadFile(Path("crc.zip"));
    const qsizetype at = bytes.indexOf(data);
    ASSERT_GE(at, 0);
    // Flips one bit inside the stored data of data.txt, so its CRC no longer matches.
    bytes[at + 10] = char(bytes[at + 10] ^ 1);
    testpki::WriteFile(Path("crc.zip"), bytes);

    EXPECT_THROW(form->CheckFileOrFolder(Path("crc.zip")), qv::EZipException);
    // Rows added before the damaged entry stay: the archive row with good.txt only.
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(Row("good.txt")->text(TfrmOrvaneFiles::clResult), Ok);

    // An entry inflating past its stated size is an error, not exhausted memory.
    Entry bomb = Entry::deflated("bomb.bin", QByteArray());
    // 8 MiB of zeros (8 << 20 = 8388608 bytes) with a stated size of only 1000 bytes.
    bomb.zeros = qint64(8) << 20;
    bomb.statedSize = 1000;
    testzip::WriteZip(Path("bomb.zip"), {bomb, Entry::stored("bomb.bin.sig", testpki::SignBytes(pki.gost2001, "x"))});
    EXPECT_THROW(form->CheckFileOrFolder(Path("bomb.zip")), qv::EZipException);

    // Through a command, the error reaches the error handler and the program goes on.
    Write("crc.zip.sig");
    host.onOpenFileNames = [&](const QString &, const QString &, const QString &) {
        return QStringList{Path("crc.zip")};
    };
    // Through the command, the exception ends up in one message box whose text mentions the CRC.
    form->btOpen->trigger();
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_THAT(host.messageBoxes[0].text.toStdString(), HasSubstr("CRC"));
}

TEST_F(OrvaneWindow, EncryptedEntryRaises)
{
    Write("secret.txt", "secret");
    testpki::SignFile(pki.gost2001, Path("secret.txt"));
    // Uses the external zip tool to encrypt with a password; the test is skipped where the tool is
    // missing.
    if (!testzip::RunZipTool(dir.path(), {"-q", "-P", "pw", "enc.zip", "secret.txt", "secret.txt.sig"}))
        GTEST_SKIP() << "zip command not available";
    EXPECT_THROW(form->CheckFileOrFolder(Path("enc.zip")), qv::EZipException);
}

TEST_F(OrvaneWindow, CyrillicEntryNamesOfEveryArchiverFindTheirSignature)
{
    // The same two files, the signature's name in other letter case, packed three ways.
    const QString doc = QStringLiteral("Приказ №5 о премии.txt");
    // The signature's name is in capitals, so matching must ignore letter case for Cyrillic as
    // well.
    const QString sig = QStringLiteral("ПРИКАЗ №5 О ПРЕМИИ.TXT.SIG");
    const QByteArray data = "текст приказа\n";
    const QByteArray signature = testpki::SignBytes(pki.gost2001, data);
    Write("src/" + doc, data);
    Write("src/" + sig, signature);
    // "-X" leaves out extra file attributes.
    if (!testzip::RunZipTool(Path("src"), {"-q", "-X", Path("zip-command.zip"), doc, sig}))
        GTEST_SKIP() << "zip command not installed";
    // Names stored as UTF-8 with the archive's UTF-8 flag.
    testzip::WriteZip(Path("utf8-flag.zip"), {Entry::deflated(doc, data), Entry::deflated(sig, signature)});
    // As the Windows archiver of a Russian system writes them: DOS code page, DOS attributes.
    auto dos = [](Entry e) {
        e.madeBy = testzip::MadeByDos;
        e.externalAttributes = 0x20;
        return e;
    };
    testzip::WriteZip(Path("cp866.zip"), {dos(Entry::deflated(doc, data, Names::Cp866)),
                                          dos(Entry::deflated(sig, signature, Names::Cp866))});

    for (const char *archive : {"zip-command.zip", "utf8-flag.zip", "cp866.zip"}) {
        SCOPED_TRACE(archive);
        // Checks add rows, so the tree is cleared before each archive.
        form->tlFiles->clear();
        form->CheckFileOrFolder(Path(archive));
        ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
        QTreeWidgetItem *top = form->tlFiles->topLevelItem(0);
        ASSERT_EQ(top->childCount(), 1);
        EXPECT_EQ(top->child(0)->text(TfrmOrvaneFiles::clFileName), doc);
        EXPECT_EQ(top->child(0)->text(TfrmOrvaneFiles::clResult), Ok);
    }
}

TEST_F(OrvaneWindow, EntriesThatAttributesCallFoldersStillGetTheirRows)
{
    // unzip writes each of these out as a file; only "real/" is a folder.
    auto withAttributes = [](Entry e, quint8 madeBy, quint32 attributes) {
        e.madeBy = madeBy;
        e.externalAttributes = attributes;
        return e;
    };
    const QByteArray signedData = "signed under a folder's attributes\n";
    // Every entry but "real/" carries data, even those with folder attributes or a name ending in
    // "/"; all of them must get rows.
    testzip::WriteZip(Path("hide.zip"), {
        Entry::stored("real/", ""),
        withAttributes(Entry::stored("dos-hidden", "unsigned data"), testzip::MadeByDos, testzip::DosFolderAttributes),
        withAttributes(Entry::deflated("unix-hidden", "unsigned data"), testzip::MadeByUnix, testzip::UnixFolderAttributes),
        withAttributes(Entry::stored("dos-signed", signedData), testzip::MadeByDos, testzip::DosFolderAttributes),
        Entry::stored("dos-signed.sig", testpki::SignBytes(pki.gost2001, signedData)),
        Entry::stored("slash-with-data/", "data under a folder's name"),
    });

    form->CheckFileOrFolder(Path("hide.zip"));
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    QStringList children;
    for (int i = 0; i < form->tlFiles->topLevelItem(0)->childCount(); ++i)
        children << form->tlFiles->topLevelItem(0)->child(i)->text(TfrmOrvaneFiles::clFileName);
    // "real/" and the signature entry are the only ones left out.
    EXPECT_EQ(children, QStringList({"dos-hidden", "unix-hidden", "dos-signed", "slash-with-data/"}));
    const struct {
        const char *name;
        QString result;
    } rows[] = {{"dos-hidden", QStringLiteral("Нет подписи")}, {"unix-hidden", QStringLiteral("Нет подписи")},
                {"slash-with-data/", QStringLiteral("Нет подписи")}, {"dos-signed", Ok}};
    for (const auto &r : rows) {
        const QTreeWidgetItem *row = Row(r.name);
        ASSERT_NE(row, nullptr) << "no row " << r.name;
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clResult), r.result) << r.name;
    }
}

TEST_F(OrvaneWindow, ArchiveBombIsStreamedWithTheWindowAnsweringAndStopsOnClose)
{
    // A 1 GiB entry of zeros in an archive of about 1 MiB, with a signature that parses (made for
    // other content), and after it an entry that must not be reached once the window closes.
    Entry bomb = Entry::deflated("bomb.bin", QByteArray());
    // 1 << 30 bytes, 1 GiB, of zeros compressed into the archive.
    bomb.zeros = qint64(1) << 30;
    // Its twin with a signature that does not parse is never unpacked: its understated size
    // would fail any read.
    Entry unread = Entry::deflated("unread.bin", QByteArray());
    unread.zeros = qint64(64) << 20;
    // The stated size is far below the real size, so any read of this entry would raise; the test
    // expects none.
    unread.statedSize = 1000;
    const QByteArray after = "after the bomb\n";
    testzip::WriteZip(Path("bomb.zip"), {
        unread,
        Entry::stored("unread.bin.sig", "not a signature"),
        bomb,
        // GOST R 34.11-94 hashes slowly: the read is still running when the window closes.
        Entry::stored("bomb.bin.sig", testpki::SignBytes(pki.gost2001, "other content\n")),
        Entry::stored("after.txt", after),
        Entry::stored("after.txt.sig", testpki::SignBytes(pki.rsa, after)),
    });
    // The archive stays under 2 << 20 bytes, about 2 MiB.
    ASSERT_LT(QFileInfo(Path("bomb.zip")).size(), qint64(2) << 20);

    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Points TMPDIR at a private folder so any temporary file written during the read can be
    // measured; the old value is restored afterwards.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    // Baseline, so growth of the data folder can be measured.
    const qint64 dirBytes = testzip::FileBytesUnder(dir.path());

    form->FirstTime = false;
    form->show();
    const qint64 residentBefore = testzip::ResidentKiB();
    qint64 residentPeak = residentBefore, tmpBytes = 0, dirGrowth = 0;
    int ticksDuringRead = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // Counts only while the check is busy, after unread.bin has its row and before bomb.bin has
    // one, that is, during the read of the large entry.
    QObject::connect(&ticker, &QTimer::timeout, form.get(), [&] {
        if (!form->Busy() || !Row("unread.bin") || Row("bomb.bin"))
            return;
        ++ticksDuringRead;
        residentPeak = qMax(residentPeak, testzip::ResidentKiB());
        tmpBytes = qMax(tmpBytes, testzip::FileBytesUnder(tmp.path()));
        dirGrowth = qMax(dirGrowth, testzip::FileBytesUnder(dir.path()) - dirBytes);
        // The fifth sample closes the window, which must stop the check.
        if (ticksDuringRead == 5)
            form->close();
    });
    ticker.start();
    form->CheckFileOrFolder(Path("bomb.zip"));
    ticker.stop();
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);

    // Exactly five: no sample was counted after the close stopped the read.
    EXPECT_EQ(ticksDuringRead, 5);
    EXPECT_EQ(tmpBytes, 0);
    EXPECT_EQ(dirGrowth, 0);
    // Resident memory must grow by less than 64 * 1024 KiB, i.e. 64 MiB, while 1 GiB is read.
    EXPECT_LT(residentPeak - residentBefore, 64 * 1024) << "KiB";
    ASSERT_NE(Row("unread.bin"), nullptr);
    // Its companion fails to parse, so the row reports a damaged signature without the entry being
    // read.
    EXPECT_THAT(Row("unread.bin")->text(TfrmOrvaneFiles::clResult).toStdString(),
                HasSubstr("Подпись повреждена или имеет неверный формат"));
    // Stopped mid-read: no row for the large entry, and the entry after it is never reached.
    EXPECT_EQ(Row("bomb.bin"), nullptr);
    EXPECT_EQ(Row("after.txt"), nullptr);
    EXPECT_FALSE(form->Busy());
}

TEST_F(OrvaneWindow, LargePlainFileIsHashedWithTheWindowAnsweringAndStopsOnClose)
{
    // 512 MiB of zeros that take no disk (a sparse file), with a signature that parses, made for
    // other content: GOST R 34.11-94 hashes it for many seconds. The file after it in the folder
    // must not be reached once the window closes.
    const QString folder = Path("large");
    QDir().mkpath(folder);
    const QString large = folder + "/large.bin";
    {
        QFile zeros(large);
        ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
        // Resizing an empty file makes 512 << 20 bytes of zeros without writing them.
        ASSERT_TRUE(zeros.resize(qint64(512) << 20));
    }
    testpki::WriteFile(large + ".sig", testpki::SignBytes(pki.gost2001, "other content\n"));
    // Named to sort after large.bin, so it would be checked next.
    Signed(pki.rsa, "large/z-after.txt");

    // The file itself (as from the command line) and the folder that holds it.
    for (const QString &checked : {large, folder}) {
        SCOPED_TRACE(checked.toStdString());
        // A new, shown form per run, since the previous run closed its window.
        form = NewForm();
        form->FirstTime = false;
        form->show();
        int ticksDuringRead = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, form.get(), [&] {
            // Counts only while busy and before any row exists, that is, while the large file is
            // being hashed.
            if (!form->Busy() || !Rows().isEmpty())
                return;
            if (++ticksDuringRead == 5)
                form->close();
        });
        ticker.start();
        form->CheckFileOrFolder(checked);
        ticker.stop();

        EXPECT_EQ(ticksDuringRead, 5);
        // The close came before the large file's row was added, and the next file was not reached.
        EXPECT_TRUE(TopNames().isEmpty()) << TopNames().join(", ").toStdString();
        EXPECT_FALSE(form->Busy());
    }
}

// ---------------------------------------------------------------------------------------------
// Commands.

TEST_F(OrvaneWindow, PickingFilesSkipsWhatHasNoCompanionOrIsASignature)
{
    Signed(pki.gost2001, "a.txt");
    Write("b.txt");
    Signed(pki.gost2001, "c.xsig");
    Signed(pki.gost2001, "b.signed");
    Signed(pki.gost2001, "d.SIG");
    Signed(pki.gost2001, "g.ZIP"); // capitals: an ordinary file, not an archive
    testzip::WriteZip(Path("e.zip"), {Entry::stored("x.txt", "x")});
    testzip::WriteZip(Path("f.zip"), {Entry::stored("y.txt", "y")});
    Write("f.zip.sig", "the archive's own companion is not verified");

    // Earlier rows go away with a new pick.
    form->CheckFileOrFolder(Path("a.txt"));
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);

    // Expected outcome: only picked names with a ".sig" companion are checked, and names whose
    // extension holds lowercase "sig" count as signatures. So c.xsig and b.signed are skipped,
    // d.SIG is checked as data, g.ZIP as an ordinary file, and e.zip and b.txt lack companions.
    const QStringList picked = {Path("a.txt"), Path("b.txt"), Path("a.txt.sig"), Path("c.xsig"),
                                Path("b.signed"), Path("d.SIG"), Path("e.zip"), Path("f.zip"), Path("g.ZIP")};
    host.onOpenFileNames = [&](const QString &, const QString &, const QString &) { return picked; };
    form->btOpen->trigger();
    EXPECT_EQ(TopNames(), QStringList({Path("a.txt"), Path("d.SIG"), Path("f.zip"), Path("g.ZIP")}));
    EXPECT_EQ(form->Files().size(), 4u); // the earlier record is gone with its row
    EXPECT_EQ(Row(Path("g.ZIP"))->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_EQ(Row(Path("d.SIG"))->text(TfrmOrvaneFiles::clResult), Ok);
    // a.txt has no children, and a pick does not expand rows.
    EXPECT_FALSE(Row(Path("a.txt"))->isExpanded());

    // Cancelling keeps the rows.
    host.onOpenFileNames = [](const QString &, const QString &, const QString &) { return QStringList(); };
    form->btOpen->trigger();
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 4);
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

TEST_F(OrvaneWindow, FolderScanKeepsEarlierRowsAndExpandsAll)
{
    testpki::SignRequest chain;
    chain.extraCertificates = {pki.root.cert};
    // The extra root certificate gives a.txt child rows, so expansion can be seen.
    Signed(pki.gost2001, "one/a.txt", "a\n", chain);
    Signed(pki.gost2001, "one/deep/b.txt");
    Signed(pki.gost2012, "two/c.txt");

    PickFolder(Path("one"));
    form->btScanFolder->trigger();
    EXPECT_EQ(TopNames(), QStringList({Path("one/a.txt")}));
    // A folder scan expands every row.
    EXPECT_TRUE(Row(Path("one/a.txt"))->isExpanded());

    // Ticking the box walks the subfolders too; the rows of the first scan stay.
    form->edFullDir->setChecked(true);
    PickFolder(Path("two"));
    form->btScanFolder->trigger();
    PickFolder(Path("one"));
    form->btScanFolder->trigger();
    // Both scans add to the tree, so one/a.txt appears twice. With the box ticked the second scan
    // of "one" also reaches one/deep/b.txt.
    EXPECT_EQ(TopNames(), QStringList({Path("one/a.txt"), Path("two/c.txt"), Path("one/a.txt"), Path("one/deep/b.txt")}));

    // Cancelling the picker still expands every row.
    form->tlFiles->collapseAll();
    // A rejected picker adds nothing, yet all rows are still expanded.
    host.onDialog = [](QDialog &) { return int(QDialog::Rejected); };
    form->btScanFolder->trigger();
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 4);
    EXPECT_TRUE(form->tlFiles->topLevelItem(0)->isExpanded());
}

TEST_F(OrvaneWindow, SignModeListsFilesWithoutOpeningThem)
{
    Write("f.txt");
    Write("f.txt.sig");
    Write("g.zip", "not even an archive");
    Write("h.SIG");
    // In sign mode the scanner only lists files, so g.zip, which is not an archive, gets no error.
    form->FModeSign = true;
    form->qvTreeScanner->SetInitialDirectory(dir.path());
    form->qvTreeScanner->ScanTree();
    // f.txt.sig is the only file left out, as a signature; h.SIG is listed, since its extension
    // holds no lowercase "sig".
    EXPECT_EQ(TopNames(), QStringList({Path("f.txt"), Path("g.zip"), Path("h.SIG")}));
    for (QTreeWidgetItem *row : Rows()) {
        EXPECT_EQ(row->text(TfrmOrvaneFiles::clResult), QStringLiteral("Сейчас добавим подпись..."));
        // Every listed file shows the pending-signature text and the bad style.
        EXPECT_EQ(StyleOf(row), &form->cxStyleBad);
    }
}

TEST_F(OrvaneWindow, CommandsThatFreeRowsWaitForTheRunningCheck)
{
    for (int i = 0; i < 5; ++i)
        Signed(pki.gost2001, QString("f%1.txt").arg(i));
    int pickerCalls = 0;
    host.onOpenFileNames = [&](const QString &, const QString &, const QString &) {
        ++pickerCalls;
        return QStringList{Path("f0.txt")};
    };
    bool fired = false;
    // Runs while the check processes window messages.
    QTimer::singleShot(0, form.get(), [&] {
        fired = true;
        EXPECT_TRUE(form->Busy());
        form->btOpen->trigger();
    });
    // Window messages are processed at most ten times a second: let the check's first pass run them.
    QThread::msleep(150);
    form->CheckFileOrFolder(dir.path());
    EXPECT_TRUE(fired);
    // The trigger made during the check reached no picker, and the check's five rows stayed.
    EXPECT_EQ(pickerCalls, 0);
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 5);
    EXPECT_FALSE(form->Busy());
    // Once the check is over, the same command runs, and its pick replaces the rows.
    form->btOpen->trigger();
    EXPECT_EQ(pickerCalls, 1);
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 1);
}

TEST_F(OrvaneWindow, ClosingTheWindowDuringACheckStopsIt)
{
    // Three files of a folder, three entries of an archive, three picked files: closing the window
    // while the first result row is added leaves it the only one.
    QStringList picked;
    for (const char *name : {"p1.txt", "p2.txt", "p3.txt"})
        picked << Signed(pki.gost2001, QString("picked/%1").arg(name));
    for (const char *name : {"f1.txt", "f2.txt", "f3.txt"})
        Signed(pki.gost2001, QString("folder/%1").arg(name));
    const QByteArray doc = "entry\n";
    const QByteArray sig = testpki::SignBytes(pki.gost2001, doc);
    testzip::WriteZip(Path("a.zip"), {Entry::stored("e1.txt", doc), Entry::stored("e1.txt.sig", sig),
                                      Entry::stored("e2.txt", doc), Entry::stored("e2.txt.sig", sig),
                                      Entry::stored("e3.txt", doc), Entry::stored("e3.txt.sig", sig)});
    host.onOpenFileNames = [&](const QString &, const QString &, const QString &) { return picked; };
    // Each run checks three items of a different kind, so stopping is tested for folders, archives
    // and picked files.
    const std::pair<const char *, std::function<void()>> runs[] = {
        {"folder", [&] { form->CheckFileOrFolder(Path("folder")); }},
        {"archive", [&] { form->CheckFileOrFolder(Path("a.zip")); }},
        {"picked files", [&] { form->btOpen->trigger(); }},
    };
    for (const auto &[what, run] : runs) {
        SCOPED_TRACE(what);
        form.reset();
        form = NewForm();
        form->FirstTime = false;
        form->show();
        // Closes the window as soon as a row with a record appears, that is, while the first
        // result is being added.
        QObject::connect(form->tlFiles->model(), &QAbstractItemModel::dataChanged, form.get(), [&] {
            for (QTreeWidgetItem *row : Rows())
                if (form->RecordOf(row) && form->isVisible())
                    form->close();
        });
        run();
        int results = 0;
        for (QTreeWidgetItem *row : Rows())
            results += form->RecordOf(row) ? 1 : 0;
        // Exactly one result row: the close stopped each kind of check before the second item.
        EXPECT_EQ(results, 1);
        EXPECT_FALSE(form->Busy());
    }
}

TEST_F(OrvaneWindow, RootCertificatesCommandShowsTheRootWindow)
{
    TSertWorkFrm root;
    // The form reaches the root window through this global. It is cleared before `root` goes out
    // of scope, so it never points at a destroyed window.
    SertWorkFrm = &root;
    EXPECT_FALSE(root.isVisible());
    form->btRootCATools->trigger();
    EXPECT_TRUE(root.isVisible());
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Работа с корневыми сертификатами"));
    SertWorkFrm = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Start-up, first activation and settings.

TEST_F(OrvaneWindow, CommandLinePathIsCheckedOnceWithTheCaptionInBrackets)
{
    const QString path = Signed(pki.gost2001, "Мои документы/акт 1.pdf");
    Signed(pki.gost2001, "Мои документы/sub/deep.txt");
    struct Case {
        QString param;
        QStringList rows;
    };
    // A file, a folder, a missing path and no path at all.
    const Case cases[] = {
        {path, {path}},
        {Path("Мои документы"), {path}},   // a folder is walked without its subfolders
        {Path("missing.txt"), {}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param.toStdString());
        form.reset();
        form = NewForm(c.param);
        // Ticked, yet a command-line folder is still walked without its subfolders.
        form->edFullDir->setChecked(true);
        // Called twice: the second activation must not check again, so the rows appear once.
        form->FormActivate();
        form->FormActivate();
        EXPECT_FALSE(form->FirstTime);
        EXPECT_EQ(TopNames(), c.rows);
        const QString caption = QStringLiteral("Проверка подписей файлов");
        // The caption gets " [path]" only when a path was given.
        EXPECT_EQ(form->windowTitle(), c.param.isEmpty() ? caption : caption + " [" + c.param + "]");
        // Unlike a folder scan, the command-line check leaves rows collapsed.
        for (QTreeWidgetItem *row : Rows())
            EXPECT_FALSE(row->isExpanded());
    }
}

TEST_F(OrvaneWindow, FirstShowRunsTheFirstActivation)
{
    const QString path = Signed(pki.gost2001, "shown.txt");
    form.reset();
    form = NewForm(path);
    // Waits up to 5000 ms for the signal sent when the first activation finishes.
    QSignalSpy done(form.get(), &TfrmOrvaneFiles::FirstActivationDone);
    form->show();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_FALSE(form->FirstTime);
    EXPECT_EQ(TopNames(), QStringList({path}));
    EXPECT_TRUE(form->windowTitle().endsWith(" [" + path + "]"));
    // Later activations change nothing.
    form->hide();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(form->tlFiles->topLevelItemCount(), 1);
    form->hide();
}

TEST_F(OrvaneWindow, FirstParameterRules)
{
    // The first argument is the program name; with no other argument the result is empty.
    EXPECT_EQ(FirstParam({"Orvane"}), QByteArray());
    EXPECT_EQ(FirstParam({"Orvane", "/a b/c.txt", "/second"}), "/a b/c.txt");
    // Surrounding quotes are removed.
    EXPECT_EQ(FirstParam({"Orvane", "\"/a b/c.txt\""}), "/a b/c.txt");
    EXPECT_EQ(FirstParam({"Orvane", "/"}), "/");
    // Bytes that are not valid text are returned as they are.
    EXPECT_EQ(FirstParam({"Orvane", "\"/a/bad\xff\xfe.txt\""}), QByteArray("/a/bad\xff\xfe.txt"));
}

TEST_F(OrvaneWindow, SettingsSurviveARestart)
{
    form->FirstTime = false;
    form->showNormal();
    QApplication::processEvents();
    // Geometry set while the window is in its normal state, then maximized before the form is
    // destroyed.
    form->setGeometry(40, 50, 700, 450);
    QApplication::processEvents();
    form->tlFiles->setColumnWidth(TfrmOrvaneFiles::clSigner, 321);
    form->tlFiles->setColumnWidth(TfrmOrvaneFiles::clWarning, 77);
    form->edFullDir->setChecked(true);
    form->showMaximized();
    QApplication::processEvents();
    // Destroying the form writes the settings file.
    form.reset();

    const QString ini = QString::fromUtf8(testpki::ReadFile(iniFile));
    // Lines end in "\r\n", each column has its own "COL_" section, and a ticked box is written as
    // -1.
    EXPECT_THAT(ini.toStdString(), HasSubstr("[COL_clSigner]\r\nWidth=321"));
    EXPECT_THAT(ini.toStdString(), HasSubstr("edFullDir=-1"));
    EXPECT_THAT(ini.toStdString(), HasSubstr("[Main]\r\nFormPos="));

    Restart();
    form = NewForm();
    // The box is read during construction; column widths and window state are applied by
    // FormActivate.
    EXPECT_TRUE(form->edFullDir->isChecked());
    form->FormActivate();
    QApplication::processEvents();
    EXPECT_EQ(form->tlFiles->columnWidth(TfrmOrvaneFiles::clSigner), 321);
    EXPECT_EQ(form->tlFiles->columnWidth(TfrmOrvaneFiles::clWarning), 77);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    form->hide();
}

TEST_F(OrvaneWindow, LayoutIsRestoredEvenWhenTheCommandLineCheckFails)
{
    form->tlFiles->setColumnWidth(TfrmOrvaneFiles::clFileName, 444);
    form.reset();
    Restart();

    Write("broken.zip", "not an archive");
    form = NewForm(Path("broken.zip"));
    // broken.zip is not an archive: the check raises a message box naming it, yet the saved width
    // was applied first.
    form->FormActivate();
    EXPECT_EQ(form->tlFiles->columnWidth(TfrmOrvaneFiles::clFileName), 444);
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_THAT(host.messageBoxes[0].text.toStdString(), HasSubstr("broken.zip"));
    form.reset();
    const QString ini = QString::fromUtf8(testpki::ReadFile(iniFile));
    EXPECT_THAT(ini.toStdString(), HasSubstr("[COL_clFileName]\r\nWidth=444"));
}

TEST_F(OrvaneWindow, ClosingTheWindowDuringTheCommandLineCheckKeepsItClosedAndTheSavedLayout)
{
    for (const char *name : {"f1.txt", "f2.txt", "f3.txt"})
        Signed(pki.gost2001, QString("folder/%1").arg(name));
    form.reset();
    // A hand-written file with a chosen position and a signer column width.
    testpki::WriteFile(iniFile, "[Main]\r\nFormPos=10,20,610,420,2\r\n[COL_clSigner]\r\nWidth=333\r\n");
    Restart();
    form = NewForm(Path("folder"));
    // Closes the window on the first row change, during the command-line check run by the first
    // activation.
    QObject::connect(form->tlFiles->model(), &QAbstractItemModel::dataChanged, form.get(), [&] {
        if (form->isVisible())
            form->close();
    });
    QSignalSpy done(form.get(), &TfrmOrvaneFiles::FirstActivationDone);
    form->show();
    ASSERT_TRUE(done.wait(5000));
    // Showing the window again would take back the close and with it the end of the run.
    EXPECT_FALSE(form->isVisible());
    form.reset();
    const QString ini = QString::fromUtf8(testpki::ReadFile(iniFile));
    // The layout read at start is written back unchanged at exit.
    EXPECT_THAT(ini.toStdString(), HasSubstr("FormPos=10,20,610,420,2"));
    EXPECT_THAT(ini.toStdString(), HasSubstr("[COL_clSigner]\r\nWidth=333"));
}

TEST_F(OrvaneWindow, HandWrittenCheckBoxValueIsReadAndRewritten)
{
    form.reset();
    // A hand-written value of 1, and another section that is not the window's.
    testpki::WriteFile(iniFile, "[Main]\r\nedFullDir=1\r\n[Other]\r\nKeep=yes\r\n");
    Restart();
    form = NewForm();
    EXPECT_TRUE(form->edFullDir->isChecked());
    form.reset();
    const QString ini = QString::fromUtf8(testpki::ReadFile(iniFile));
    // Rewritten in the program's own form, -1, while the other section is kept.
    EXPECT_THAT(ini.toStdString(), HasSubstr("edFullDir=-1"));
    EXPECT_THAT(ini.toStdString(), HasSubstr("Keep=yes"));
}

TEST_F(OrvaneWindow, SettingsFileIsReplacedWholeByRename)
{
    form.reset();
    const QString ini = iniFile;
    struct stat before {};
    ASSERT_EQ(stat(QFile::encodeName(ini).constData(), &before), 0);
    Restart();
    form = NewForm();
    form.reset();
    struct stat after {};
    ASSERT_EQ(stat(QFile::encodeName(ini).constData(), &after), 0);
    // A different inode shows the file was replaced, not rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    const QStringList leftovers = QDir(QFileInfo(ini).path()).entryList(QDir::Files | QDir::Hidden);
    // No temporary file is left beside it; hidden files are listed too.
    EXPECT_EQ(leftovers, QStringList({"Orvane.ini"}));
}

TEST_F(OrvaneWindow, UnreadableSettingsFileIsNeitherFatalNorOverwritten)
{
    form.reset();
    const QString ini = iniFile;
    QFile::remove(ini);
    // A folder in the file's place.
    ASSERT_TRUE(QDir().mkpath(ini)); // a folder where the file should be: it cannot be read
    Restart();
    form = NewForm();
    // Starts with defaults.
    EXPECT_FALSE(form->edFullDir->isChecked());
    form->edFullDir->setChecked(true);
    form.reset();
    // At exit the folder is left as it was.
    EXPECT_TRUE(QFileInfo(ini).isDir());
    QDir(ini).removeRecursively();

    // Text that is not valid in its encoding.
    const QByteArray broken("[Main]\r\nedFullDir=-1\r\nBad=\xC3\x28\r\n");
    testpki::WriteFile(ini, broken);
    Restart();
    form = NewForm();
    EXPECT_FALSE(form->edFullDir->isChecked());
    form.reset();
    EXPECT_EQ(testpki::ReadFile(ini), broken);
    EXPECT_TRUE(host.messageBoxes.isEmpty());

    // Spoiled during the run: the exit says so, in the program's words, and leaves it.
    testpki::WriteFile(ini, "[Main]\r\nedFullDir=-1\r\n");
    Restart();
    form = NewForm();
    EXPECT_TRUE(form->edFullDir->isChecked());
    // The file is spoiled after a good start, so the save at exit meets it and reports it.
    testpki::WriteFile(ini, broken);
    form.reset();
    ASSERT_EQ(host.messageBoxes.size(), 1);
    // One message naming the file, and the file left as it was.
    EXPECT_EQ(host.messageBoxes[0].text,
              QStringLiteral("Cannot open file \"%1\". Текст не соответствует своей кодировке").arg(ini));
    EXPECT_EQ(testpki::ReadFile(ini), broken);
}

// A settings file that is no regular file or far too large starts the window with defaults at
// once and is left as it is at exit. Each runs in a child with a deadline and a memory bound: a
// FIFO would hold the start for good, a link to /dev/zero would fill the memory.
TEST_F(OrvaneWindow, SettingsFileReadInBounds)
{
    form.reset();
    const QString ini = iniFile;
    const QByteArray native = QFile::encodeName(ini);
    // Parent of the configuration folder, handed with the store folders to RunAsUnprivileged.
    const QString home = QFileInfo(qEnvironmentVariable("XDG_CONFIG_HOME")).path();
    // Header plus MaxFileSize spaces, so the file is larger than the reader's cap.
    const QByteArray tooLarge = "[Main]\r\nedFullDir=-1\r\n;" + QByteArray(qv::TMemIniFile::MaxFileSize, ' ');
    const struct {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); }},
        {"over the size cap", [&] { testpki::WriteFile(ini, tooLarge); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ini);
        c.make();
        struct stat before {};
        // lstat looks at the entry itself, so the link is compared rather than /dev/zero.
        ASSERT_EQ(::lstat(native.constData(), &before), 0);
        RunAsUnprivileged({home, stores.machineDir(), stores.userDir()}, [&] {
            // Sets the child's deadline and memory bound before the form reads the file.
            BoundChild();
            Restart();
            form = NewForm();
            EXPECT_FALSE(form->edFullDir->isChecked());
            form->edFullDir->setChecked(true);
            form.reset();
        });
        struct stat after {};
        ASSERT_EQ(::lstat(native.constData(), &after), 0);
        // Same inode, mode and size: the exit left the entry as it found it.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }

    // Readable at start and a FIFO by the exit: the save's own read of the file is bounded too.
    QFile::remove(ini);
    testpki::WriteFile(ini, "[Main]\r\nedFullDir=-1\r\n");
    RunAsUnprivileged({home, stores.machineDir(), stores.userDir()}, [&] {
        BoundChild();
        Restart();
        form = NewForm();
        EXPECT_TRUE(form->edFullDir->isChecked());
        // Replaced by a FIFO while the form is alive, so only the save at exit meets it.
        QFile::remove(ini);
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        form.reset();
    });
    struct stat after {};
    ASSERT_EQ(::lstat(native.constData(), &after), 0);
    // Still a FIFO after the exit.
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    QFile::remove(ini);
}

// Root reads a file of any mode: the program runs as an unprivileged user who owns the file.
// Whether or not the file could be written, the exit leaves it as it was, and says nothing.
TEST_F(OrvaneWindow, SettingsFileWithoutReadPermissionIsNotOverwritten)
{
    form.reset();
    const QString ini = iniFile;
    const QByteArray old("[Main]\r\nedFullDir=-1\r\n");
    const QString home = QFileInfo(qEnvironmentVariable("XDG_CONFIG_HOME")).path();
    const struct {
        const char *name;
        QFileDevice::Permissions mode;
    } modes[] = {{"no permission", {}}, {"write only", QFileDevice::WriteOwner}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        testpki::WriteFile(ini, old);
        ASSERT_TRUE(QFile::setPermissions(ini, m.mode));
        RunAsUnprivileged({home, stores.machineDir(), stores.userDir()}, [&] {
            Restart();
            form = NewForm();
            // An unreadable file gives defaults, even though the box is ticked in the file.
            EXPECT_FALSE(form->edFullDir->isChecked());
            form->edFullDir->setChecked(true);
            form.reset();
            EXPECT_TRUE(host.messageBoxes.isEmpty()) << host.messageBoxes.value(0).text.toStdString();
            EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
        });
        // Read permission is given back so the test can compare the bytes.
        ASSERT_TRUE(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_EQ(testpki::ReadFile(ini), old);
    }
}

// The settings file runs out of room part-way at exit (as on a full disk; in a child process):
// the exit says so with the system's text and the old file stays byte for byte.
TEST_F(OrvaneWindow, SettingsThatCannotBeWrittenAtExitAreReportedAndTheOldFileKept)
{
    form->tlFiles->setColumnWidth(TfrmOrvaneFiles::clFileName, 444);
    form.reset();
    const QByteArray old = testpki::ReadFile(iniFile);
    ASSERT_FALSE(old.isEmpty());
    Restart();
    form = NewForm();
    // A changed width, so the exit must write a new file.
    form->tlFiles->setColumnWidth(TfrmOrvaneFiles::clFileName, 555);

    // Destroys the form in a child process under a file-size limit of 16, and gathers the
    // message-box texts as its report.
    const ChildOutcome child = RunWithFileSizeLimit(16, [&](QByteArray &report) {
        form.reset();
        for (const auto &box : host.messageBoxes)
            report += box.text.toUtf8();
        return 0;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(QString::fromUtf8(child.report),
              "Cannot create file \"" + iniFile + "\". " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(testpki::ReadFile(iniFile), old);
    // The old file stays byte for byte, with no temporary file left beside it.
    EXPECT_EQ(QDir(QFileInfo(iniFile).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Orvane.ini"});
}


// ---------------------------------------------------------------------------------------------
// Signers and roots found in the stores.

TEST_F(OrvaneWindow, SignatureWithoutCertificatesVerifiesThroughTheStores)
{
    testpki::SignRequest noCerts;
    // Signatures that carry no certificates, so the signer has to be found in the stores.
    noCerts.noCertificates = true;
    Signed(pki.gost2001, "known.txt", "signed content\n", noCerts);
    Signed(pki.selfSigned, "unknown.txt", "signed content\n", noCerts);
    // Only the GOST 2001 signer's certificate is placed in the user's CA store; the self-signed
    // one is never added.
    stores.add(StoreLocation::CurrentUser, QStringLiteral("CA"), pki.gost2001.cert);

    form->CheckFileOrFolder(dir.path());

    // Verified, but the message names no certificate: empty cells, painted bad.
    QTreeWidgetItem *known = Row(Path("known.txt"));
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->text(TfrmOrvaneFiles::clResult), Ok);
    EXPECT_EQ(known->text(TfrmOrvaneFiles::clWarning), Ok);
    EXPECT_TRUE(known->text(TfrmOrvaneFiles::clEndSert).isEmpty());
    EXPECT_TRUE(known->text(TfrmOrvaneFiles::clSigner).isEmpty());
    EXPECT_TRUE(known->text(TfrmOrvaneFiles::clNumUdost).isEmpty());
    EXPECT_EQ(known->childCount(), 0);
    // Painted bad because it has no end date, which the style rule counts as passed.
    EXPECT_EQ(StyleOf(known), &form->cxStyleBad);
    TSignInfo *record = form->RecordOf(known);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->SingData());
    // Signed data is present, but it holds no certificates, so the record has no Cert.
    EXPECT_EQ(record->SingData()->Certificates()->Count(), 0);
    EXPECT_FALSE(record->Cert());

    QTreeWidgetItem *unknown = Row(Path("unknown.txt"));
    ASSERT_NE(unknown, nullptr);
    EXPECT_THAT(unknown->text(TfrmOrvaneFiles::clResult).toStdString(),
                ::testing::StartsWith("Не найден сертификат подписавшего ("));
    EXPECT_FALSE(form->RecordOf(unknown)->SingData());
}

TEST_F(OrvaneWindow, RootInstalledDuringTheRunIsTrustedByTheNextCheck)
{
    // Takes the root that SetUp installed out of the user's Root store, so the chain cannot be
    // built.
    ASSERT_TRUE(qv::crypto::CertStore::open(StoreLocation::CurrentUser, QStringLiteral("Root"), true)
                    .remove(pki.root.cert.thumbprint()));
    const QString file = Signed(pki.gost2001, "file.txt");
    form->CheckFileOrFolder(file);
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 1);
    EXPECT_EQ(form->tlFiles->topLevelItem(0)->text(TfrmOrvaneFiles::clResult), Ok);
    // The signature still verifies; only the warning reports the unbuilt chain.
    EXPECT_THAT(form->tlFiles->topLevelItem(0)->text(TfrmOrvaneFiles::clWarning).toStdString(),
                HasSubstr("Не удалось построить цепочку"));

    // Installed the way the root-certificate window does it.
    qv::IntfRef<qv::capicom::IStore3> store = qv::capicom::CoStore::Create();
    // Opens the local machine's Root store for writing and adds the root through the CAPICOM
    // layer.
    store->Open(qv::capicom::CAPICOM_LOCAL_MACHINE_STORE, QStringLiteral("Root"), qv::capicom::CAPICOM_STORE_OPEN_READ_WRITE);
    store->Add(qv::IntfRef<qv::capicom::ICertificate2>(new qv::capicom::Certificate(pki.root.cert)));
    store->Close();

    form->CheckFileOrFolder(file);
    // The second check adds a row. With the root now present, its warning is Ok and it takes no
    // style.
    ASSERT_EQ(form->tlFiles->topLevelItemCount(), 2);
    EXPECT_EQ(form->tlFiles->topLevelItem(1)->text(TfrmOrvaneFiles::clWarning), Ok);
    EXPECT_EQ(StyleOf(form->tlFiles->topLevelItem(1)), nullptr);
}

} // namespace
