/*
 * Tests the command that builds the catalogue ROOTCA.xml from RootCA/ROOTCASRC.mdb: each test
 * copies a database fixture into place, runs btUpdateXMLClick through Build, then reads back the
 * saved XML. The helpers turn the root's children into Element values, tag plus attributes with
 * comments as #comment, so a whole catalogue compares in one assertion. The tests cover a new
 * catalogue, updates in place, the DateUpdate stamp, the per-ID folders under RootCA/CAFiles,
 * failures that must leave the previous file untouched, and reading the result back with the
 * certificate check.
 */
#include "rootca/SertWork_FRM.h"

#include "RootCaFixture.h"
#include "orvane/OrvaneProgram.h"
#include "platform/base/qvDateTime.h"
#include "support/gui/qvDialogHost.h"

#include "qvFileSizeLimit.h"

#include <QAction>
#include <QDockWidget>
#include <QDomDocument>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTableView>
#include <QTreeWidget>
#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

// Attributes sit in a QMap, so equality ignores their order; order in the file is checked on the
// raw text instead.
struct Element {
    QString tag;
    QMap<QString, QString> attrs;
    bool operator==(const Element &) const = default;
};

// Lets gtest print an Element readably in failure messages.
void PrintTo(const Element &e, std::ostream *os)
{
    *os << e.tag.toStdString() << "{";
    for (auto it = e.attrs.begin(); it != e.attrs.end(); ++it)
        *os << it.key().toStdString() << "=" << it.value().toStdString() << " ";
    *os << "}";
}

Element E(const QString &tag, const QMap<QString, QString> &attrs)
{
    return Element{tag, attrs};
}

// The catalogue row of a record of catalogue.mdb.
Element Alpha() { return E("CAInfo", {{"ID", "1"}, {"NAME", "УЦ \"Альфа\", ООО"}, {"TOWN", "Москва"}, {"STATUS", "1"}, {"NOTE", "первый"}}); }
// Beta has ID 3 and Gamma ID 2, yet Beta is expected before Gamma, so the expected order is the
// query's, not the IDs'.
Element Beta() { return E("CAInfo", {{"ID", "3"}, {"NAME", "Beta CA"}, {"TOWN", "Санкт-Петербург"}, {"STATUS", "0"}, {"NOTE", ""}}); }
// The name holds a semicolon, a comma and a quote, and TOWN and STATUS are empty, to test escaping
// and empty attributes.
Element Gamma() { return E("CAInfo", {{"ID", "2"}, {"NAME", "Гамма; запятая, кавычка\""}, {"TOWN", ""}, {"STATUS", ""}, {"NOTE", "x"}}); }

class CatalogueBuilder : public RootCaFormTest {
protected:
    void SetUp() override
    {
        RootCaFormTest::SetUp();
        // RootCA must exist before Database copies into it, since QFile::copy does not create
        // folders.
        QDir().mkpath(Prog("RootCA"));
    }

    void Database(const char *fixture) const
    {
        // QFile::copy does not overwrite, so the previous database is removed first.
        QFile::remove(Prog("RootCA/ROOTCASRC.mdb"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(MDB_FIXTURES "/") + fixture, Prog("RootCA/ROOTCASRC.mdb")));
    }

    // Runs the command as its handler is called; the error text, if any.
    QString Build()
    {
        // Only std::exception is turned into text; anything else ends the test.
        try {
            form->btUpdateXMLClick();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

    QDomDocument Saved() const
    {
        QDomDocument doc;
        QFile f(CataloguePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // The result converts to false on a parse error, which is then reported as a failure.
        const auto result = doc.setContent(&f);
        EXPECT_TRUE(result) << "the catalogue is not well-formed";
        return doc;
    }

    // Children of the root: element names with attributes; a comment as "#comment".
    QList<Element> Children() const
    {
        QList<Element> out;
        const QDomNodeList nodes = Saved().documentElement().childNodes();
        for (int i = 0; i < nodes.count(); ++i) {
            const QDomNode n = nodes.at(i);
            Element e{n.isComment() ? "#comment" : n.nodeName(), {}};
            const QDomNamedNodeMap attrs = n.attributes();
            for (int k = 0; k < attrs.count(); ++k)
                e.attrs[attrs.item(k).nodeName()] = attrs.item(k).nodeValue();
            out << e;
        }
        return out;
    }

    QString DateUpdate() const { return Saved().documentElement().attribute("DateUpdate"); }

    QStringList CaFolders() const
    {
        // Only directories, sorted by name, without . and ..
        return QDir(Prog("RootCA/CAFiles")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(CatalogueBuilder, NewCatalogueHasOneElementPerRecordInQueryOrder)
{
    Database("catalogue.mdb");
    const qv::TDateTime before = qv::Now();
    EXPECT_EQ(Build(), "");
    const QDomElement root = Saved().documentElement();
    EXPECT_EQ(root.tagName(), "RootCA");
    qv::TDateTime stamp = 0;
    ASSERT_TRUE(qv::TryStrToDateTime(DateUpdate(), stamp)) << DateUpdate().toStdString();
    EXPECT_EQ(DateUpdate(), qv::DateTimeToStr(stamp));
    // TDateTime counts days, so 2/86400 is two seconds around the start of the run.
    EXPECT_NEAR(stamp, before, 2.0 / 86400);
    EXPECT_EQ(Children(), (QList<Element>{Alpha(), Beta(), Gamma()}));
    EXPECT_TRUE(form->dpXMLUpdate->isVisibleTo(form.get()));
    // The table's five columns in order; a second run must not add them again.
    EXPECT_EQ(form->DataSource1->Columns(), (QStringList{"ID", "NAME", "TOWN", "STATUS", "NOTE"}));
    EXPECT_EQ(form->DataSource1->rowCount(), 3);
    // The command touches neither the memo nor the tree.
    EXPECT_TRUE(form->edDebug->toPlainText().isEmpty());
    EXPECT_EQ(form->CAList(), nullptr);
    // Each record gets Root, Clr and Cross folders under its ID.
    for (const char *id : {"1", "2", "3"})
        for (const char *sub : {"Root", "Clr", "Cross"})
            EXPECT_TRUE(QFileInfo(Prog(QString("RootCA/CAFiles/%1/%2").arg(id, sub))).isDir()) << id << sub;
}

// A second run over its own output gives the same elements and columns, and the data set is still
// open.
TEST_F(CatalogueBuilder, SecondRunUpdatesInPlaceAndMakesNoColumnTwice)
{
    Database("catalogue.mdb");
    EXPECT_EQ(Build(), "");
    EXPECT_EQ(Build(), "");
    EXPECT_EQ(Children(), (QList<Element>{Alpha(), Beta(), Gamma()}));
    EXPECT_EQ(form->DataSource1->Columns().size(), 5);
    EXPECT_TRUE(form->ADODataSet->Active());
}

// An existing catalogue keeps its root tag, comment and foreign elements; CAInfo elements are
// matched by numeric ID and updated where they stand.
TEST_F(CatalogueBuilder, ExistingElementsAreUpdatedAndNewOnesAppended)
{
    Database("catalogue.mdb");
    // Written in windows-1251: saved again, its text must still read the same.
    QStringEncoder cp1251("windows-1251");
    WriteCatalogue(cp1251.encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                                "<Catalogue>\n"
                                                "  <CAInfo ID=\"2\" NAME=\"old\" EXTRA=\"оставлен\"/>\n"
                                                "  <!-- note -->\n"
                                                "  <Other ID=\"9\" NAME=\"Девять\"/>\n"
                                                "  <CAInfo ID=\"01\" NAME=\"old one\"/>\n"
                                                "</Catalogue>\n")));
    EXPECT_EQ(Build(), "");
    Element gamma = Gamma();
    // The attribute the table does not know survives the update, while NAME old is replaced.
    gamma.attrs["EXTRA"] = "оставлен";
    const Element nine = E("Other", {{"ID", "9"}, {"NAME", "Девять"}});
    // "01" equals the numeric ID 1; 3 is appended after everything.
    EXPECT_EQ(Children(), (QList<Element>{gamma, E("#comment", {}), nine, Alpha(), Beta()}));
    EXPECT_EQ(Saved().documentElement().tagName(), "Catalogue");

    // In the file: the table's columns in column order, then the element's other attributes.
    const QString text = QString::fromUtf8(testpki::ReadFile(CataloguePath()));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.toStdString();
    EXPECT_THAT(text.toStdString(), HasSubstr("<CAInfo ID=\"2\" NAME=\"Гамма; запятая, кавычка&quot;\" TOWN=\"\" STATUS=\"\" NOTE=\"x\" EXTRA=\"оставлен\"/>"));
    EXPECT_THAT(text.toStdString(), HasSubstr("<CAInfo ID=\"3\" NAME=\"Beta CA\" TOWN=\"Санкт-Петербург\" STATUS=\"0\" NOTE=\"\"/>"));
    EXPECT_THAT(text.toStdString(), HasSubstr("<!-- note -->"));
}

// With no records the existing elements stay as they are, only DateUpdate changes, and no CAFiles
// folder is made.
TEST_F(CatalogueBuilder, EmptyTableChangesOnlyTheDate)
{
    Database("empty-table.mdb");
    WriteCatalogue("<RootCA DateUpdate=\"old\"><CAInfo ID=\"1\" NAME=\"A\" TOWN=\"B\"/></RootCA>");
    EXPECT_EQ(Build(), "");
    EXPECT_NE(DateUpdate(), "old");
    EXPECT_EQ(Children(), QList<Element>{E("CAInfo", {{"ID", "1"}, {"NAME", "A"}, {"TOWN", "B"}})});
    EXPECT_TRUE(CaFolders().isEmpty());
}

// Two records share ID 7: one element remains, holding one record's values, and the existing
// folder keeps root.cer while Clr and Cross are added beside Root.
TEST_F(CatalogueBuilder, DuplicateIdsFillOneElementAndFoldersKeepTheirFiles)
{
    Database("duplicate-ids.mdb");
    QDir().mkpath(Prog("RootCA/CAFiles/7/Root"));
    testpki::WriteFile(Prog("RootCA/CAFiles/7/Root/root.cer"), pki.root.cert.der());
    EXPECT_EQ(Build(), "");
    EXPECT_EQ(Children(), QList<Element>{E("CAInfo", {{"ID", "7"}, {"NAME", "Второй"}, {"TOWN", "Тула"}, {"STATUS", "2"}, {"NOTE", "b"}})});
    EXPECT_EQ(CaFolders(), QStringList{"7"});
    EXPECT_EQ(QDir(Prog("RootCA/CAFiles/7")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"Clr", "Cross", "Root"}));
    EXPECT_EQ(testpki::ReadFile(Prog("RootCA/CAFiles/7/Root/root.cer")), pki.root.cert.der());
}

TEST_F(CatalogueBuilder, RecordsWithoutAnIntegerIdEndTheRunAndNameNoFolder)
{
    struct Case {
        const char *fixture;
        const char *error;
        QStringList folders;
        int elements;
    };
    // Without an ID column nothing is made; with text IDs the run stops at the bad value, after
    // the folder for 5 is made.
    const Case cases[] = {
        {"no-id-column.mdb", "Field 'ID' not found", {}, 0},
        {"text-ids.mdb", "'../../escape' is not a valid integer value", {"5"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        // Each case starts with no folders, no catalogue and a new form, which SertWorkFrm points
        // to.
        QDir(Prog("RootCA/CAFiles")).removeRecursively();
        QFile::remove(CataloguePath());
        form = std::make_unique<TSertWorkFrm>();
        SertWorkFrm = form.get();
        Database(c.fixture);
        EXPECT_THAT(Build().toStdString(), HasSubstr(c.error));
        // Saved all the same, and well-formed.
        EXPECT_FALSE(DateUpdate().isEmpty());
        EXPECT_EQ(Children().size(), c.elements);
        EXPECT_EQ(CaFolders(), c.folders);
        // Nothing appears beside RootCA, so the bad ID gave no path outside the program folder.
        EXPECT_EQ(QDir(prog.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"RootCA"});
        EXPECT_EQ(QDir(Prog("RootCA")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), c.folders.isEmpty() ? QStringList() : QStringList{"CAFiles"});
    }
}

// The error names the missing database; the catalogue, folders, panel and closed data set stay as
// they were, and a later run with the database succeeds.
TEST_F(CatalogueBuilder, MissingDatabaseChangesNothing)
{
    const QByteArray catalogue = "<RootCA><CAInfo ID=\"1\" NAME=\"A\" TOWN=\"B\"/></RootCA>";
    WriteCatalogue(catalogue);
    const QString error = Build();
    EXPECT_THAT(error.toStdString(), HasSubstr(Prog("RootCA/ROOTCASRC.mdb").toStdString()));
    EXPECT_EQ(testpki::ReadFile(CataloguePath()), catalogue);
    EXPECT_FALSE(QFileInfo::exists(Prog("RootCA/CAFiles")));
    EXPECT_TRUE(form->dpXMLUpdate->isVisibleTo(form.get()));
    EXPECT_FALSE(form->ADODataSet->Active());

    // The next run opens the database that is there now.
    Database("catalogue.mdb");
    EXPECT_EQ(Build(), "");
    EXPECT_EQ(Children().size(), 3);
}

// Malformed XML fails the run before any write or folder, though the data set was already opened.
TEST_F(CatalogueBuilder, CatalogueThatIsNotXmlStopsBeforeAnyChange)
{
    Database("catalogue.mdb");
    WriteCatalogue("<RootCA><CAInfo></RootCA>");
    EXPECT_NE(Build(), "");
    EXPECT_EQ(testpki::ReadFile(CataloguePath()), "<RootCA><CAInfo></RootCA>");
    EXPECT_FALSE(QFileInfo::exists(Prog("RootCA/CAFiles")));
    EXPECT_TRUE(form->ADODataSet->Active());
}

// No temporary file is left beside the two, hidden ones included, when the new catalogue cannot be
// written.
TEST_F(CatalogueBuilder, FailedSaveLeavesThePreviousCatalogueWhole)
{
    Database("catalogue.mdb");
    const QByteArray catalogue = "<RootCA DateUpdate=\"old\"/>";
    WriteCatalogue(catalogue);
    // In a child process whose files may not grow past 16 bytes: the new catalogue cannot be written.
    const ChildOutcome child = RunWithFileSizeLimit(16, [&](QByteArray &report) {
        report = Build().toUtf8();
        return 0;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_TRUE(child.report.startsWith("Cannot create file")) << child.report.constData();
    EXPECT_EQ(testpki::ReadFile(CataloguePath()), catalogue);
    EXPECT_EQ(QDir(Prog("RootCA")).entryList(QDir::Files | QDir::Hidden), (QStringList{"ROOTCA.xml", "ROOTCASRC.mdb"}));
}

// Triggering the action does nothing: it is disabled, and no catalogue appears.
TEST_F(CatalogueBuilder, MenuItemStaysDisabled)
{
    Database("catalogue.mdb");
    form->btUpdateXML->trigger();
    EXPECT_FALSE(form->btUpdateXML->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(CataloguePath()));
}

// btUpdateSertsClick reads the new catalogue: the memo lists the three names, Gamma's empty STATUS
// reads as 0, and only Alpha, which has a certificate file, shows in the tree.
TEST_F(CatalogueBuilder, BuiltCatalogueIsReadByTheCheck)
{
    Database("catalogue.mdb");
    EXPECT_EQ(Build(), "");
    PutCert(1, "root.cer", pki.root.cert);
    form->btUpdateSertsClick();
    EXPECT_EQ(form->edDebug->toPlainText().split('\n'),
              (QStringList{"Читаем список корневых сертификатов из файла", "Файл информации - " + CataloguePath(),
                           "CA - УЦ \"Альфа\", ООО", "CA - Beta CA", "CA - Гамма; запятая, кавычка\""}));
    ASSERT_EQ(form->CAList()->Count(), 3);
    EXPECT_EQ(form->CAList()->Items(2)->Status(), 0);
    ASSERT_EQ(form->tlCertList->topLevelItemCount(), 1);
    EXPECT_EQ(form->tlCertList->topLevelItem(0)->text(TSertWorkFrm::clName), "УЦ \"Альфа\", ООО");
    EXPECT_EQ(form->tlCertList->topLevelItem(0)->text(TSertWorkFrm::clTown), "Москва");
}

// A column is written as an attribute of its name: a name that cannot be one would give a catalogue
// that no check reads, so the run ends naming it before anything is written. The fixture's column
// "NOTE" is renamed in a copy of the database (Jet keeps names in UTF-16LE; the length stays).
TEST_F(CatalogueBuilder, ColumnThatCannotBeAnAttributeEndsTheRunBeforeAnythingIsWritten)
{
    const QByteArray previous = "<RootCA DateUpdate=\"old\"><CAInfo ID=\"1\" NAME=\"A\" TOWN=\"B\"/></RootCA>";
    const struct {
        QString column;
        bool valid;
    } cases[] = {
        {"N TE", false}, {"NOT ", false}, {" NOT", false}, {"1OTE", false}, {"NO<E", false}, {"N=TE", false},
        {"N-TE", true},  {"NÖTE", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(("column '" + c.column + "'").toStdString());  // edge blanks show
        QDir(Prog("RootCA/CAFiles")).removeRecursively();
        form = std::make_unique<TSertWorkFrm>();
        SertWorkFrm = form.get();
        QByteArray mdb = testpki::ReadFile(QStringLiteral(MDB_FIXTURES "/catalogue.mdb"));
        // Four UTF-16 units are 8 bytes; every case name also has four single-unit characters, Ö
        // included, so the file keeps its length.
        const QByteArray from(reinterpret_cast<const char *>(u"NOTE"), 8);
        const QByteArray to(reinterpret_cast<const char *>(c.column.utf16()), 8);
        // The name must occur exactly once, so the replacement renames only the column.
        ASSERT_EQ(mdb.count(from), 1);
        testpki::WriteFile(Prog("RootCA/ROOTCASRC.mdb"), mdb.replace(from, to));
        WriteCatalogue(previous);
        const QString error = Build();
        // Names with a hyphen or a non-ASCII letter are valid and carry Alpha's NOTE value;
        // blanks, a leading digit, < and = are refused.
        if (c.valid) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(Children().value(0).attrs.value(c.column), "первый");
            continue;
        }
        EXPECT_THAT(error.toStdString(), HasSubstr(("Поле '" + c.column + "' не может быть именем атрибута XML").toStdString()));
        EXPECT_EQ(testpki::ReadFile(CataloguePath()), previous);
        EXPECT_FALSE(QFileInfo::exists(Prog("RootCA/CAFiles")));
        EXPECT_EQ(QDir(Prog("RootCA")).entryList(QDir::Files | QDir::Hidden), (QStringList{"ROOTCA.xml", "ROOTCASRC.mdb"}));
    }
}

} // namespace
