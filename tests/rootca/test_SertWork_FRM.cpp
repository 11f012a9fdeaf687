/*
 * Tests the root-certificate window by building catalogues and certificate folders in a temporary
 * program folder, running the window's commands as a user would (menu action, button, filter box),
 * and comparing memo lines, tree rows, the authority list and the certificate store folders with
 * literal values. RootCaWindow gives each test a new settings store and its own window, with the
 * global SertWorkFrm pointed at it. Its teardown checks that destroying the window clears that
 * global and that every scripted dialog answer was used. Ca and Catalogue write the XML, Tree
 * reads the tree into comparable Row values, and Errors empties the recorded message boxes so each
 * command's errors are counted on their own.
 */
#include "rootca/SertWork_FRM.h"

#include "RootCaFixture.h"
#include "orvane/OrvaneProgram.h"
#include "orvane/Orvane_FRM.h"
#include "support/gui/qvDialogHost.h"
#include "support/qvSetting.h"

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTreeWidget>
#include <gmock/gmock.h>

#include <cstring>
#include <optional>

using qv::crypto::StoreLocation;
using ::testing::HasSubstr;

namespace {

// The memo lines a check writes: the first always, the second followed by the catalogue's path,
// and the third only when the catalogue does not exist.
const QString LineRead = QStringLiteral("Читаем список корневых сертификатов из файла");
const QString LineFile = QStringLiteral("Файл информации - ");
const QString LineMissing = QStringLiteral("Ошибка: Файл не найден!");

// One authority of a catalogue; a null text leaves the attribute out.
QByteArray Ca(const char *name, const char *id, const char *town, const char *status = nullptr)
{
    // An empty string still writes the attribute with an empty value, which is what
    // EmptyNameAndBlankStatusAreRead needs; for example Ca("УЦ", "1", nullptr) gives `  <CAInfo
    // NAME="УЦ" ID="1"/>` and a newline.
    QByteArray e = "  <CAInfo";
    if (name)
        e += QByteArray(" NAME=\"") + name + "\"";
    if (id)
        e += QByteArray(" ID=\"") + id + "\"";
    if (town)
        e += QByteArray(" TOWN=\"") + town + "\"";
    if (status)
        e += QByteArray(" STATUS=\"") + status + "\"";
    return e + "/>\n";
}

QByteArray Catalogue(const QList<QByteArray> &children)
{
    // Children are raw bytes appended in order, so a test can place comments or broken elements
    // among them.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RootCA DateUpdate=\"01.01.2026\">\n";
    for (const QByteArray &c : children)
        xml += c;
    return xml + "</RootCA>\n";
}

// One top-level tree item with its certificates as (subject name, shown as installed) pairs; the
// defaulted == lets EXPECT_EQ compare whole trees.
struct Row {
    QString name, town;
    bool installed;
    QString id;
    QList<std::pair<QString, bool>> certs;
    bool operator==(const Row &) const = default;
};

// Prints only the count of certificates, so a failing comparison names the authority whose row
// differs.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name.toStdString() << "|" << r.town.toStdString() << "|" << r.installed << "|" << r.id.toStdString()
        << "|" << r.certs.size();
}

class RootCaWindow : public RootCaTest {
protected:
    qv::ScriptedDialogHost host;
    std::unique_ptr<TSertWorkFrm> form;

    void SetUp() override
    {
        RootCaTest::SetUp();
        // The window is made only after the restart, so it reads the new store and no test sees a
        // filter state stored by another.
        StopModules();   // a fresh settings store
        StartModules();
        form = std::make_unique<TSertWorkFrm>();
        SertWorkFrm = form.get();
    }

    void TearDown() override
    {
        // The window is destroyed before the null check, so that check sees what the destructor
        // did to the global pointer.
        form.reset();
        EXPECT_EQ(SertWorkFrm, nullptr);
        // Lists every scripted answer no dialog took, so a command that asked fewer questions than
        // the test scripted fails here.
        EXPECT_TRUE(host.unanswered.isEmpty()) << host.unanswered.join(", ").toStdString();
        RootCaTest::TearDown();
    }

    QStringList Memo() const
    {
        // Splitting an empty text would give one empty line; an empty list lets tests check
        // isEmpty after a command that wrote nothing.
        const QString text = form->edDebug->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }

    QList<Row> Tree() const
    {
        QList<Row> rows;
        for (int i = 0; i < form->tlCertList->topLevelItemCount(); ++i) {
            QTreeWidgetItem *t = form->tlCertList->topLevelItem(i);
            // Each row must be collapsed and not user-checkable, and its certificate children
            // carry text only in the name and installed columns.
            Row r{t->text(TSertWorkFrm::clName), t->text(TSertWorkFrm::clTown),
                  t->checkState(TSertWorkFrm::clInstalled) == Qt::Checked, t->text(TSertWorkFrm::clID), {}};
            EXPECT_FALSE(t->isExpanded());
            EXPECT_FALSE(t->flags() & Qt::ItemIsUserCheckable);   // the box only shows the value
            for (int k = 0; k < t->childCount(); ++k) {
                QTreeWidgetItem *c = t->child(k);
                EXPECT_TRUE(c->text(TSertWorkFrm::clTown).isEmpty());
                EXPECT_TRUE(c->text(TSertWorkFrm::clID).isEmpty());
                EXPECT_FALSE(c->flags() & Qt::ItemIsUserCheckable);
                r.certs << std::make_pair(c->text(TSertWorkFrm::clName), c->checkState(TSertWorkFrm::clInstalled) == Qt::Checked);
            }
            // Pairs sort by name, then by the flag; tests that expect more than one certificate
            // sort their expected list the same way.
            std::sort(r.certs.begin(), r.certs.end());  // folder listing order is the file system's
            rows << r;
        }
        return rows;
    }

    // Runs a command as the user does: through the menu or the button, errors to the handler.
    void Check() { form->btUpdateSerts->trigger(); }
    // Installation is started by the button, whereas Check triggers the menu action.
    void Install() { form->btInstallCerts->click(); }
    void Filter(bool on)
    {
        // A click toggles the box, so clicking only when its state differs keeps Filter(true) from
        // switching the filter off when it is already on.
        if (form->edShowNoInstalled->isChecked() != on)
            form->edShowNoInstalled->click();
    }

    QStringList Errors()
    {
        QStringList texts;
        for (const auto &m : host.messageBoxes)
            texts << m.text;
        host.messageBoxes.clear();
        return texts;
    }

    QStringList Head(const QStringList &more = {}) const
    {
        // Head(more) is the two lines every check writes first, then more; Head() alone is what a
        // check writes when it stops right after naming the file.
        return QStringList{LineRead, LineFile + CataloguePath()} + more;
    }
};

// Captions, menu order, panel layout and sizes as the window is built, before any check.
TEST_F(RootCaWindow, LayoutCaptionsAndPanels)
{
    EXPECT_EQ(form->windowTitle(), "Работа с корневыми сертификатами");
    EXPECT_EQ(form->btnService->title(), "Сервис");
    const QList<QAction *> items = form->btnService->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], form->btUpdateXML);
    EXPECT_EQ(items[1], form->btUpdateSerts);
    EXPECT_EQ(form->btUpdateXML->text(), "Обновить файл XML");
    EXPECT_FALSE(form->btUpdateXML->isEnabled());
    EXPECT_EQ(form->btUpdateSerts->text(), "Проверить и установить корневые сертификаты");
    EXPECT_EQ(form->dpUpdateSerts->windowTitle(), "Список ЦС и обновение");
    EXPECT_EQ(form->dpXMLUpdate->windowTitle(), "Отладка для XML подготовки");
    EXPECT_EQ(form->dxDockPanel1->windowTitle(), "Отладка");
    EXPECT_EQ(form->edShowNoInstalled->text(), "Отображать только не найденые сертификаты");
    EXPECT_FALSE(form->edShowNoInstalled->isChecked());
    EXPECT_EQ(form->btInstallCerts->text(), "Установить сертификаты");
    EXPECT_TRUE(form->edDebug->isReadOnly());
    EXPECT_EQ(form->dxDockPanel1->features(), QDockWidget::DockWidgetClosable);
    EXPECT_EQ(form->dxDockPanel1->allowedAreas(), Qt::BottomDockWidgetArea);
    const QStringList headers = {"Наименование", "Город", "Установлен", ""};
    // Widths are given at 96 dpi and scaled with integer division: at 120 dpi the third column is
    // 97 * 120 / 96 = 121.
    const int widths[] = {274, 180, 97};
    const int dpi = form->logicalDpiX();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form->tlCertList->headerItem()->text(i), headers[i]);
        if (i < 3) {
            EXPECT_EQ(form->tlCertList->columnWidth(i), widths[i] * dpi / 96);
        }
    }

    form->show();
    // Only the debug panel shows at first; the list panel appears when a check runs.
    EXPECT_FALSE(form->dpUpdateSerts->isVisible());
    EXPECT_FALSE(form->dpXMLUpdate->isVisible());
    EXPECT_TRUE(form->dxDockPanel1->isVisible());
    EXPECT_EQ(form->btInstallCerts->size(), QSize(185 * dpi / 96, 25 * dpi / 96));
    // The two upper panels share one tab container.
    form->dpUpdateSerts->show();
    form->dpXMLUpdate->show();
    EXPECT_EQ(form->tabifiedDockWidgets(form->dpUpdateSerts), QList<QDockWidget *>{form->dpXMLUpdate});
    EXPECT_EQ(form->dockWidgetArea(form->dpUpdateSerts), Qt::TopDockWidgetArea);
    EXPECT_EQ(form->dockWidgetArea(form->dxDockPanel1), Qt::BottomDockWidgetArea);
    // The window stays alive after close, and the global still points at it.
    form->close();   // only hides
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(SertWorkFrm, form.get());
}

// The test root is in the machine store, the partner root only in the user store, and the other
// root in neither.
TEST_F(RootCaWindow, CheckListsAuthoritiesWithTheirCertificatesAndFilters)
{
    const testpki::Identity partner = testpki::MakeRoot("Partner Root", 0x6001);
    const testpki::Identity other = testpki::MakeRoot("Other Root", 0x6002);
    stores.installRoot(StoreLocation::LocalMachine);
    stores.add(StoreLocation::CurrentUser, "Root", partner.cert);
    PutCert(1, "root.cer", pki.root.cert);
    PutCert(1, "other.crt", other.cert);
    PutCert(2, "partner.cer", partner.cert);
    QDir().mkpath(CaFolder(3));
    WriteCatalogue(Catalogue({Ca("Первый УЦ", "1", "Москва", "5"), Ca("Второй УЦ", "2", "Тверь"),
                              Ca("Пустой УЦ", "3", "Омск")}));

    Check();
    EXPECT_EQ(Errors(), QStringList());
    EXPECT_TRUE(form->dpUpdateSerts->isVisibleTo(form.get()));
    EXPECT_EQ(Memo(), Head({"CA - Первый УЦ", "CA - Второй УЦ", "CA - Пустой УЦ"}));
    const QString rootName = pki.root.cert.subjectName();
    const QString otherName = other.cert.subjectName();
    const QString partnerName = partner.cert.subjectName();
    // The first authority is unticked because one of its certificates is missing; the second
    // counts as installed through the user store; the third has an empty folder and gets no row,
    // although it is on the list.
    Row first{"Первый УЦ", "Москва", false, "1", {{otherName, false}, {rootName, true}}};
    const Row second{"Второй УЦ", "Тверь", true, "2", {{partnerName, true}}};
    std::sort(first.certs.begin(), first.certs.end());
    EXPECT_EQ(Tree(), (QList<Row>{first, second}));
    ASSERT_NE(form->CAList(), nullptr);
    EXPECT_EQ(form->CAList()->Count(), 3);
    // STATUS="5" is read as 5; a missing STATUS reads as 0.
    EXPECT_EQ(form->CAList()->Items(0)->Status(), 5);
    EXPECT_EQ(form->CAList()->Items(1)->Status(), 0);

    // The filter keeps whole authorities that lack a certificate; the empty one never shows.
    Filter(true);
    // With the filter on, only authorities that lack a certificate stay, with all their
    // certificates.
    EXPECT_EQ(Tree(), QList<Row>{first});
    Filter(false);
    EXPECT_EQ(Tree(), (QList<Row>{first, second}));
    EXPECT_EQ(Errors(), QStringList());
}

TEST_F(RootCaWindow, FilterBeforeAnyCheckDoesNothing)
{
    Filter(true);
    EXPECT_EQ(form->CAList(), nullptr);
    EXPECT_EQ(form->tlCertList->topLevelItemCount(), 0);
    EXPECT_TRUE(Memo().isEmpty());
}

// A good check, then the catalogue replaced (or removed) and a check or an installation: a check
// that stops keeps the earlier rows until the filter rebuilds the tree, while an installation
// always ends with the tree of its own check.
TEST_F(RootCaWindow, ReplacedCatalogueAfterACheck)
{
    PutCert(1, "root.cer", pki.root.cert);
    const QByteArray notXml = "<RootCA><CAInfo NAME=\"x\"></RootCA>";
    enum Command { CheckAgain, InstallThen };
    // Each case gives the error count, the memo lines, the list size, the tree rows right after
    // the command and the rows once the filter rebuilds the tree from the list.
    const struct {
        const char *what;
        std::optional<QByteArray> catalogue;   // none: removed
        Command command;
        QStringList memoTail;                  // the lines the command writes
        int errors;
        int listCount;
        int treeRows;
        int treeRowsAfterFilter;
    } cases[] = {
        {"missing, checked", std::nullopt, CheckAgain, Head({LineMissing}), 0, 0, 1, 0},
        {"root without children, checked", QByteArray("<RootCA/>"), CheckAgain, Head(), 0, 0, 0, 0},
        {"not XML, checked", notXml, CheckAgain, Head(), 1, 0, 1, 0},
        {"missing, installed", std::nullopt, InstallThen, Head({LineMissing}), 0, 0, 0, 0},
        {"not XML, installed", notXml, InstallThen, Head(), 1, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Filter(false);
        // Every case starts from a good one-row check with the filter off; the memo is cleared so
        // only the command's own lines are compared.
        WriteCatalogue(Catalogue({Ca("УЦ", "1", "Москва")}));
        Check();
        ASSERT_EQ(Tree().size(), 1);
        form->edDebug->clear();

        if (c.catalogue)
            WriteCatalogue(*c.catalogue);
        else
            QFile::remove(CataloguePath());
        c.command == CheckAgain ? Check() : Install();
        EXPECT_EQ(Errors().size(), c.errors);
        EXPECT_EQ(Memo(), c.memoTail);
        EXPECT_EQ(form->CAList()->Count(), c.listCount);
        EXPECT_EQ(Tree().size(), c.treeRows);
        // The filter rebuild uses the current list, which is empty in every case, so no row
        // remains.
        Filter(true);
        EXPECT_EQ(Tree().size(), c.treeRowsAfterFilter);
    }
}

// The ID "007" is read as the number 7: the certificate is found in CAFiles/7 and the tree shows
// "7".
TEST_F(RootCaWindow, IdWithLeadingZerosReadsTheDecimalFolder)
{
    PutCert(7, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("УЦ", "007", "Москва")}));
    Check();
    EXPECT_EQ(Errors(), QStringList());
    ASSERT_EQ(Tree().size(), 1);
    EXPECT_EQ(Tree()[0].id, "7");
    EXPECT_EQ(Tree()[0].certs.size(), 1);
}

TEST_F(RootCaWindow, CatalogueFailuresEndTheCheckAtTheFailingAuthority)
{
    PutCert(1, "root.cer", pki.root.cert);
    PutCert(2, "root.cer", pki.root.cert);
    struct Case {
        const char *what;
        QByteArray third;        // the failing child, after two good ones
        QStringList lines;       // memo lines after the first two "CA - " lines
    };
    // A missing NAME fails before its "CA - " line is written, while the other broken attributes
    // fail after it; a comment among the children also ends the check.
    const Case cases[] = {
        {"no NAME", Ca(nullptr, "3", "Омск"), {}},
        {"no TOWN", Ca("Третий", "3", nullptr), {"CA - Третий"}},
        {"non-numeric ID", Ca("Третий", "три", "Омск"), {"CA - Третий"}},
        {"no ID", Ca("Третий", nullptr, "Омск"), {"CA - Третий"}},
        {"non-numeric STATUS", Ca("Третий", "3", "Омск", "x"), {"CA - Третий"}},
        {"a comment", "  <!-- Третий -->\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A good check first: its rows must survive the failing one.
        WriteCatalogue(Catalogue({Ca("Первый", "1", "Москва")}));
        Check();
        ASSERT_EQ(Tree().size(), 1);
        form->edDebug->clear();

        WriteCatalogue(Catalogue({Ca("Первый", "1", "Москва"), Ca("Второй", "2", "Тверь"), c.third}));
        Check();
        const QStringList errors = Errors();
        EXPECT_EQ(errors.size(), 1);
        EXPECT_EQ(Memo(), Head({"CA - Первый", "CA - Второй"}) + c.lines);
        EXPECT_EQ(Tree().size(), 1);   // not rebuilt
        EXPECT_EQ(Tree()[0].name, "Первый");
        // The list keeps the authorities read before the failure, but the tree still holds the
        // earlier check's row.
        ASSERT_EQ(form->CAList()->Count(), 2);
        EXPECT_EQ(form->CAList()->Items(1)->Name(), "Второй");
    }
}

TEST_F(RootCaWindow, CheckEndsWithTheCaretAfterTheLastMemoLineInView)
{
    PutCert(1, "root.cer", pki.root.cert);
    form->show();
    // 400 characters make a memo line wider than the view, so the caret must also be in view
    // horizontally.
    const QByteArray wide(400, 'W');
    struct Case {
        const char *what;
        QByteArray last;      // after 60 good authorities
        bool fails;
    };
    const Case cases[] = {
        {"every authority read", Ca("Последний", "1", "Омск"), false},
        {"the last one fails", Ca("Последний", "1", nullptr), true},
        {"a line wider than the memo", Ca(wide.constData(), "1", "Омск"), false},
        {"a wide line, then a short one", Ca(wide.constData(), "1", "Омск") + Ca("Последний", "1", "Омск"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> children;
        // Sixty authorities give more memo lines than the view holds, so the scroll bar has a
        // range to check.
        for (int i = 0; i < 60; ++i)
            children << Ca("Центр", "1", "Тверь");
        WriteCatalogue(Catalogue(children));
        Check();
        // The user has gone back to the top of the previous check's lines.
        QPlainTextEdit *memo = form->edDebug;
        memo->moveCursor(QTextCursor::Start);
        memo->verticalScrollBar()->setValue(0);
        // Appending changes children in place, which is harmless because every case builds it
        // anew.
        WriteCatalogue(Catalogue(children << c.last));
        Check();
        EXPECT_EQ(Errors().size(), c.fails ? 1 : 0);
        const QTextCursor caret = memo->textCursor();
        EXPECT_FALSE(caret.hasSelection());
        // characterCount counts the last paragraph separator, so characterCount() - 1 is the
        // position just after the last character.
        EXPECT_EQ(caret.position(), memo->document()->characterCount() - 1);
        EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
        EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect()));
    }
}

// Empty NAME and TOWN are accepted, and a blank STATUS reads as 0, while a non-numeric one ends
// the check.
TEST_F(RootCaWindow, EmptyNameAndBlankStatusAreRead)
{
    PutCert(1, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("", "1", "", " ")}));
    Check();
    EXPECT_EQ(Errors(), QStringList());
    EXPECT_EQ(Memo(), Head({"CA - "}));
    ASSERT_EQ(Tree().size(), 1);
    EXPECT_EQ(Tree()[0].name, "");
    EXPECT_EQ(form->CAList()->Items(0)->Status(), 0);
}

TEST_F(RootCaWindow, CertificateThatDoesNotLoadDropsItsAuthority)
{
    PutCert(1, "root.cer", pki.root.cert);
    QDir().mkpath(CaFolder(2));
    testpki::WriteFile(CaFolder(2) + "broken.cer", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    // The third authority reuses folder 1 but is never reached, because the broken file in folder
    // 2 ends the check.
    WriteCatalogue(Catalogue({Ca("Первый", "1", "Москва"), Ca("Второй", "2", "Тверь"), Ca("Третий", "1", "Омск")}));
    Check();
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_THAT(errors[0].toStdString(), HasSubstr("broken.cer"));
    EXPECT_EQ(Memo(), Head({"CA - Первый", "CA - Второй"}));
    EXPECT_EQ(form->CAList()->Count(), 1);
    // There was no earlier check, so the tree stays empty while the list keeps the one authority
    // read before the failure.
    EXPECT_TRUE(Tree().isEmpty());
}

TEST_F(RootCaWindow, CatalogueEncodings)
{
    PutCert(1, "root.cer", pki.root.cert);
    const QString name = QStringLiteral("Удостоверяющий центр «Ромашка»");
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<RootCA>\n  <CAInfo NAME=\"%2\" ID=\"1\" TOWN=\"Москва\"/>\n</RootCA>\n");
    QStringEncoder cp1251("windows-1251");
    // The byte order mark is written so the UTF-16 file is recognised by its first bytes.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QList<std::pair<const char *, QByteArray>> files = {
        {"UTF-8", xml.arg("UTF-8", name).toUtf8()},
        {"UTF-16 with its mark", utf16.encode(xml.arg("UTF-16", name))},
        {"windows-1251", cp1251.encode(xml.arg("windows-1251", name))},
    };
    // Checked after encoding: every character of the name must exist in windows-1251, or the
    // expected memo line would not match.
    ASSERT_FALSE(cp1251.hasError());
    for (const auto &[what, bytes] : files) {
        SCOPED_TRACE(what);
        form->edDebug->clear();
        WriteCatalogue(bytes);
        Check();
        EXPECT_EQ(Errors(), QStringList());
        EXPECT_EQ(Memo(), Head({"CA - " + name}));
        ASSERT_EQ(Tree().size(), 1);
        EXPECT_EQ(Tree()[0].town, "Москва");
    }
}

// All certificates are found, so with the filter on from the start the check leaves no row;
// switching it off rebuilds the full tree from the list.
TEST_F(RootCaWindow, EveryCertificateFoundAndTheFilterOnGivesAnEmptyTree)
{
    stores.installRoot(StoreLocation::LocalMachine);
    PutCert(1, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("УЦ", "1", "Москва")}));
    Filter(true);
    Check();
    EXPECT_TRUE(Tree().isEmpty());
    Filter(false);
    ASSERT_EQ(Tree().size(), 1);
    EXPECT_TRUE(Tree()[0].installed);
}

TEST_F(RootCaWindow, InstallationAddsTheMissingRootsToTheMachineStoreAndChecksAgain)
{
    const testpki::Identity partner = testpki::MakeRoot("Partner Root", 0x6001);
    stores.add(StoreLocation::CurrentUser, "Root", partner.cert);
    PutCert(1, "root.cer", pki.root.cert);
    PutCert(2, "partner.cer", partner.cert);
    WriteCatalogue(Catalogue({Ca("Первый", "1", "Москва"), Ca("Второй", "2", "Тверь")}));
    Check();
    ASSERT_EQ(Tree().size(), 2);
    EXPECT_FALSE(Tree()[0].installed);
    const QStringList userBefore = StoreFiles(StoreLocation::CurrentUser);

    Install();
    EXPECT_EQ(Errors(), QStringList());
    // Only the root missing from both stores is added, and only to the machine store; the partner
    // root found in the user store is not copied and the user store is untouched.
    EXPECT_EQ(StoreFiles(StoreLocation::LocalMachine), QStringList{Cer(pki.root.cert)});
    EXPECT_EQ(StoreFiles(StoreLocation::CurrentUser), userBefore);
    const QStringList once = Head({"CA - Первый", "CA - Второй"});
    // The memo is not cleared, so it holds the first check's lines followed by those of the check
    // the installation runs.
    EXPECT_EQ(Memo(), once + once);
    ASSERT_EQ(Tree().size(), 2);
    EXPECT_TRUE(Tree()[0].installed);
    EXPECT_TRUE(Tree()[1].installed);

    // Nothing missing: no store changes, the check runs again all the same.
    Install();
    EXPECT_EQ(Errors(), QStringList());
    EXPECT_EQ(StoreFiles(StoreLocation::LocalMachine), QStringList{Cer(pki.root.cert)});
    EXPECT_EQ(Memo(), once + once + once);
    EXPECT_EQ(Tree().size(), 2);
}

TEST_F(RootCaWindow, UnwritableMachineStoreEndsTheFirstCheckAndTheNextOneTriesAgain)
{
    // A file where the machine's stores belong: no one, root included, can open it read-write.
    testpki::WriteFile(stores.machineDir() + "certstore", "not a folder");
    PutCert(1, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("УЦ", "1", "Москва")}));

    Check();
    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_THAT(errors[0].toStdString(), HasSubstr(std::strerror(ENOTDIR)));
    // The store failure comes after the first line and before the catalogue is named, so no list
    // exists yet while the list panel is shown.
    EXPECT_EQ(Memo(), QStringList{LineRead});
    EXPECT_EQ(form->CAList(), nullptr);
    EXPECT_TRUE(form->dpUpdateSerts->isVisibleTo(form.get()));
    EXPECT_TRUE(Tree().isEmpty());
    Install();   // no list: nothing to install
    EXPECT_EQ(Errors(), QStringList());

    // With the blocking file gone, the next check opens the store and builds its list.
    QFile::remove(stores.machineDir() + "certstore");
    Check();
    EXPECT_EQ(Errors(), QStringList());
    ASSERT_NE(form->CAList(), nullptr);
    EXPECT_EQ(Tree().size(), 1);
}

TEST_F(RootCaWindow, RefusedAdditionLeavesTheListAndTheTreeOfTheCheck)
{
    PutCert(1, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("УЦ", "1", "Москва")}));
    Check();
    // A folder with the name of the certificate's store file makes the addition fail.
    ASSERT_TRUE(QDir().mkpath(StoreRoot(StoreLocation::LocalMachine) + Cer(pki.root.cert)));
    form->edDebug->clear();
    Install();
    EXPECT_EQ(Errors().size(), 1);
    // A failed addition runs no new check, so the list and the unticked row of the earlier check
    // stay.
    EXPECT_TRUE(Memo().isEmpty());   // no new check
    EXPECT_EQ(form->CAList()->Count(), 1);
    ASSERT_EQ(Tree().size(), 1);
    EXPECT_FALSE(Tree()[0].installed);
}

TEST_F(RootCaWindow, FilterStateIsStoredOnHideAndReadOnShow)
{
    // The filter state is not stored until the window is first hidden.
    EXPECT_FALSE(qv::SettingManager->Exists("CertWork", "ShowNoInstalled"));
    form->show();
    EXPECT_FALSE(form->edShowNoInstalled->isChecked());
    form->hide();
    ASSERT_TRUE(qv::SettingManager->Exists("CertWork", "ShowNoInstalled"));
    EXPECT_FALSE(qv::SettingManager->Find("CertWork", "ShowNoInstalled")->AsBoolean());

    // Hiding and showing again keeps tree, memo and box.
    PutCert(1, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("УЦ", "1", "Москва")}));
    form->show();
    Check();
    Filter(true);
    // Closing stores the state as hiding does.
    form->close();
    EXPECT_TRUE(qv::SettingManager->Find("CertWork", "ShowNoInstalled")->AsBoolean());
    const QStringList memo = Memo();
    form->show();
    EXPECT_TRUE(form->edShowNoInstalled->isChecked());
    EXPECT_EQ(Memo(), memo);
    EXPECT_EQ(Tree().size(), 1);
    form->hide();

    // A new window reads the stored state when shown.
    form.reset();
    form = std::make_unique<TSertWorkFrm>();
    SertWorkFrm = form.get();
    // A new window ticks the box only when shown, from the stored value, and starts without a
    // list.
    EXPECT_FALSE(form->edShowNoInstalled->isChecked());
    form->show();
    EXPECT_TRUE(form->edShowNoInstalled->isChecked());
    EXPECT_EQ(form->CAList(), nullptr);
    form->hide();
}

// ---------------------------------------------------------------------------------------------
// The installed root takes effect in the main window's check.

TEST_F(RootCaWindow, InstalledRootTurnsTheChainWarningIntoACleanCheck)
{
    const QString Ok = QStringLiteral("Ок");
    QTemporaryDir files;
    const QString signedFile = files.path() + "/договор.txt";
    testpki::WriteFile(signedFile, "signed content\n");
    // The file is signed by a chain whose root is the test root, which no store holds yet.
    testpki::SignFile(pki.gost2001, signedFile);
    auto main = std::make_unique<TfrmOrvaneFiles>(QString());

    auto checkFile = [&] {
        main->CheckFileOrFolder(signedFile);
        // The checked file's result is read from the last row, the one the check just added.
        QTreeWidgetItem *row = main->tlFiles->topLevelItem(main->tlFiles->topLevelItemCount() - 1);
        return std::make_pair(row->text(TfrmOrvaneFiles::clResult), row->text(TfrmOrvaneFiles::clWarning));
    };
    const auto before = checkFile();
    EXPECT_EQ(before.first, Ok);
    EXPECT_NE(before.second, Ok);   // the chain warning: the root is not trusted

    PutCert(1, "root.cer", pki.root.cert);
    WriteCatalogue(Catalogue({Ca("Тестовый УЦ", "1", "Москва")}));
    Check();
    ASSERT_EQ(Tree().size(), 1);
    EXPECT_FALSE(Tree()[0].installed);
    Install();
    EXPECT_EQ(Errors(), QStringList());
    EXPECT_EQ(StoreFiles(StoreLocation::LocalMachine), QStringList{Cer(pki.root.cert)});
    ASSERT_EQ(Tree().size(), 1);
    EXPECT_TRUE(Tree()[0].installed);
    EXPECT_EQ(Tree()[0].certs, (QList<std::pair<QString, bool>>{{pki.root.cert.subjectName(), true}}));

    // Once the root is in the machine store, the main window's check of the same file gives both
    // results as Ок.
    const auto after = checkFile();
    EXPECT_EQ(after.first, Ok);
    EXPECT_EQ(after.second, Ok);
}

} // namespace
