/*
 * These tests cover TADODataSet and TDataSetModel over the MDB fixture files. The helpers build a
 * Jet connection string, open a dataset on it, and for failures capture the EDatabaseError message
 * while checking that the dataset stayed closed. Some tests patch bytes in a copy of catalogue.mdb
 * to change a column type or empty a usage map. Non-regular files are opened inside a child with a
 * deadline, and one test reads under a comma decimal locale. The connection string and command
 * text are set before Open, and while the dataset is open, changing either of them throws.
 */
#include "platform/mdb/MdbDataSet.h"
#include "qvBoundedChild.h"
#include "qvForkedChild.h"
#include "qvSystemText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <sys/stat.h>

using namespace qv::mdb;
using ::testing::HasSubstr;

namespace {

QString Fixture(const char *name)
{
    return QStringLiteral(MDB_FIXTURES "/") + name;
}

QString Connection(const QString &path)
{
    // The Data Source is quoted so the path may hold spaces and semicolons, as the first
    // DataSourceOf case checks.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1\";Persist Security Info=False").arg(path);
}

void OpenTable(TADODataSet &ds, const QString &path, const QString &command = "select * from [RootCASrc]")
{
    ds.SetConnectionString(Connection(path));
    ds.SetCommandText(command);
    ds.Open();
}

// Returns the message of a failed Open. If Open succeeds, it records a failure and returns an
// empty string, so every substring check made on the result fails too.
std::string OpenError(const QString &path, const QString &command = "select * from [RootCASrc]")
{
    TADODataSet ds;
    try {
        OpenTable(ds, path, command);
    } catch (const EDatabaseError &e) {
        EXPECT_FALSE(ds.Active());
        return e.message().toStdString();
    }
    ADD_FAILURE() << "opened";
    return {};
}

TEST(MdbConnection, DataSourceAndCommandAreParsed)
{
    EXPECT_EQ(DataSourceOf(Connection("/opt/a b;c/ROOTCASRC.mdb")), "/opt/a b;c/ROOTCASRC.mdb");
    EXPECT_EQ(DataSourceOf("data source = /x/y.mdb ;Mode=Read"), "/x/y.mdb");
    // A string without a Data Source key yields an empty result instead of an error.
    EXPECT_EQ(DataSourceOf("Provider=Microsoft.Jet.OLEDB.4.0"), "");
    EXPECT_EQ(TableOfCommand("select * from [RootCASrc]"), "RootCASrc");
    EXPECT_EQ(TableOfCommand("  SELECT  *  FROM [Root CA];"), "Root CA");
    // Only "select * from [name]" with an optional trailing semicolon names a table. Bare names,
    // column lists, a second statement, other verbs and where clauses all yield an empty result.
    for (const char *refused : {"select * from RootCASrc", "select ID from [RootCASrc]",
                                "select * from [RootCASrc]; drop table [RootCASrc]", "delete from [RootCASrc]",
                                "select * from [RootCASrc] where ID=1"})
        EXPECT_EQ(TableOfCommand(refused), "") << refused;
}

TEST(MdbDataSet, ReadsFieldsInColumnOrderWithTheirKindsAndNulls)
{
    TADODataSet ds;
    OpenTable(ds, Fixture("catalogue.mdb"));
    ASSERT_TRUE(ds.Active());
    ASSERT_EQ(ds.FieldCount(), 5);
    const QStringList names = {"ID", "NAME", "TOWN", "STATUS", "NOTE"};
    const qv::VarKind kinds[] = {qv::VarKind::Int32, qv::VarKind::String, qv::VarKind::String, qv::VarKind::Int32,
                                 qv::VarKind::String};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ds.Fields(i)->FieldName(), names[i]);
        EXPECT_EQ(ds.Fields(i)->DataType(), kinds[i]) << i;
    }
    struct Rec {
        int id;
        QString name, town, status, note;
        bool statusNull, noteNull;
    };
    // Records come back in stored order (IDs 1, 3, 2), not sorted by ID. A null STATUS or NOTE
    // reads as "" through AsString, so IsNull is checked beside it.
    const Rec expected[] = {
        {1, "УЦ \"Альфа\", ООО", "Москва", "1", "первый", false, false},
        {3, "Beta CA", "Санкт-Петербург", "0", "", false, true},
        {2, "Гамма; запятая, кавычка\"", "", "", "x", true, false},
    };
    for (int pass = 0; pass < 2; ++pass) {   // First starts over on the same records
        ds.First();
        for (const Rec &r : expected) {
            ASSERT_FALSE(ds.Eof());
            // The lookup with "id" shows that field names match without regard to case.
            const qv::Variant id = ds.FieldByName("id")->Value();
            EXPECT_EQ(id.kind(), qv::VarKind::Int32);
            EXPECT_EQ(id.toInt(), r.id);
            EXPECT_EQ(ds.FieldByName("NAME")->AsString(), r.name);
            EXPECT_EQ(ds.FieldByName("TOWN")->AsString(), r.town);
            EXPECT_EQ(ds.FieldByName("STATUS")->AsString(), r.status);
            EXPECT_EQ(ds.FieldByName("STATUS")->IsNull(), r.statusNull);
            EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), r.note);
            EXPECT_EQ(ds.FieldByName("NOTE")->IsNull(), r.noteNull);
            ds.Next();
        }
        EXPECT_TRUE(ds.Eof());
    }
    try {
        ds.FieldByName("CITY");
        ADD_FAILURE() << "found";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), "ADODataSet: Field 'CITY' not found");
    }
}

TEST(MdbDataSet, EmptyTableAndTextIds)
{
    TADODataSet empty;
    OpenTable(empty, Fixture("empty-table.mdb"));
    // An empty table still reports its five columns and is at Eof right after Open.
    EXPECT_EQ(empty.FieldCount(), 5);
    EXPECT_TRUE(empty.Eof());

    TADODataSet text;
    OpenTable(text, Fixture("text-ids.mdb"));
    EXPECT_EQ(text.FieldByName("ID")->DataType(), qv::VarKind::String);
    QStringList ids;
    for (text.First(); !text.Eof(); text.Next())
        ids << text.FieldByName("ID")->Value().toString();
    // A text ID such as "../../escape" comes back exactly as stored.
    EXPECT_EQ(ids, (QStringList{"5", "../../escape"}));
}

TEST(MdbDataSet, FailuresNameTheFileAndTheReason)
{
    QTemporaryDir dir;
    // The non-ASCII file name checks that the path reaches the message intact.
    const QString missing = dir.path() + "/нет.mdb";
    EXPECT_THAT(OpenError(missing), HasSubstr(missing.toStdString()));
    EXPECT_THAT(OpenError(missing), HasSubstr(SystemText(ENOENT).toStdString()));

    const QString text = dir.path() + "/text.mdb";
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' make a file that exists and is regular but is no Jet database.
    f.write(QByteArray(8192, 'x'));
    f.close();
    EXPECT_THAT(OpenError(text), HasSubstr(text.toStdString()));
    EXPECT_THAT(OpenError(text), HasSubstr("Jet"));

    // What is no regular file is refused at once with its own reason: a FIFO would hold the open
    // for good, so each is opened in a child with a deadline.
    const QString fifo = dir.path() + "/fifo.mdb";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // These three paths are a folder, the FIFO and a character device.
    for (const QString &path : {dir.path(), fifo, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(path.toStdString());
        RunWithDeadline(10, [&] {
            BoundChild();
            const std::string error = OpenError(path);
            EXPECT_THAT(error, HasSubstr(path.toStdString()));
            EXPECT_THAT(error, HasSubstr("Это не обычный файл"));
        });
    }

    // A file without the RootCASrc table names both the file and the table.
    const std::string noTable = OpenError(Fixture("no-table.mdb"));
    EXPECT_THAT(noTable, HasSubstr("no-table.mdb"));
    EXPECT_THAT(noTable, HasSubstr("RootCASrc"));

    // A command that TableOfCommand refuses is quoted whole in the error.
    EXPECT_THAT(OpenError(Fixture("catalogue.mdb"), "select * from RootCASrc; delete from RootCASrc"),
                HasSubstr("select * from RootCASrc; delete from RootCASrc"));
}

// libmdb 1.0 keeps a usage map of no bytes as a null pointer and reads through it while fetching
// rows (mdb-export crashes on such a file too); the reader refuses the table instead.
TEST(MdbDataSet, TableWithAnEmptyUsageMapIsRefused)
{
    QFile source(Fixture("catalogue.mdb"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    constexpr int Page = 4096;      // Jet 4
    constexpr int Definition = 24;  // the definition page of "RootCASrc"
    constexpr int MapPage = 25;     // rows 0 and 1 of the usage-map page end where row 0 starts
    // These asserts pin the fixture's layout (28 pages, a definition page at 24), so a rebuilt
    // fixture fails here and is not patched at the wrong bytes.
    ASSERT_EQ(bytes.size(), 28 * Page);
    ASSERT_EQ(bytes[Definition * Page], char(0x02));
    // The table's usage map is row 1, given the start of row 0: a row of length zero.
    qToLittleEndian<quint32>((MapPage << 8) | 1, bytes.data() + Definition * Page + 55);
    // Row 1's offset entry at byte 16 gets row 0's offset from byte 14, so both rows start at the
    // same place.
    qToLittleEndian<quint16>(qFromLittleEndian<quint16>(bytes.constData() + MapPage * Page + 14),
                             bytes.data() + MapPage * Page + 16);
    QTemporaryDir dir;
    const QString path = dir.path() + "/ROOTCASRC.mdb";
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    out.close();

    // Open must fail with the file and table named instead of reading through the empty map.
    const std::string error = OpenError(path);
    EXPECT_THAT(error, HasSubstr(path.toStdString()));
    EXPECT_THAT(error, HasSubstr("RootCASrc"));
}

// A copy of the catalogue whose ID column is of another fixed 8-byte type (over ID and STATUS),
// holding the given values in its three rows.
template <typename T>
QString WithNumericIds(const QString &folder, quint8 mdbType, const T (&values)[3])
{
    QFile source(Fixture("catalogue.mdb"));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = source.readAll();
    constexpr int Page = 4096;                 // Jet 4
    // 24 * 4096 + 63 = 98367 is the offset of ID's column definition.
    constexpr int Column = 24 * Page + 63;     // the definition of ID, the first fixed column
    constexpr int Rows = 26 * Page;            // the table's data page
    bytes[Column] = char(mdbType);
    // The column length at offset 23 becomes 8, matching the new 8-byte type.
    qToLittleEndian<quint16>(8, bytes.data() + Column + 23);
    for (int i = 0; i < 3; ++i) {
        // The row offsets sit at page offset 14, two bytes each, and only the low 13 bits are
        // kept; for example, 0x4F00 & 0x1fff gives 0x0F00.
        const int row = qFromLittleEndian<quint16>(bytes.constData() + Rows + 14 + 2 * i) & 0x1fff;
        qToLittleEndian<T>(values[i], bytes.data() + Rows + row + 2);   // after the column count
    }
    // Each copy is named by its type number, for example type7.mdb, so the two cases do not
    // overwrite each other.
    const QString path = QStringLiteral("%1/type%2.mdb").arg(folder).arg(mdbType);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return path;
}

// Sets LC_NUMERIC for a scope and puts the old one back.
class ScopedNumericLocale {
public:
    // m_old copies the current name before the second setlocale call, which may overwrite the
    // string that setlocale returned. If the name is unavailable, m_set is false and the locale
    // stays as it was.
    explicit ScopedNumericLocale(const char *name)
        : m_old(std::setlocale(LC_NUMERIC, nullptr)), m_set(std::setlocale(LC_NUMERIC, name) != nullptr)
    {
    }
    ~ScopedNumericLocale() { std::setlocale(LC_NUMERIC, m_old.c_str()); }
    bool set() const { return m_set; }

private:
    std::string m_old;
    bool m_set;
};

// libmdb writes numbers with the C library's decimal separator, a comma in the users' locale.
TEST(MdbDataSet, DoubleAndCurrencyReadUnderADecimalComma)
{
    QTemporaryDir dir;
    const double doubles[3] = {1.5, -1234.25, 0.125};
    // For example, -1234.25 * 10000 = -12342500.
    const qint64 scaled[3] = {15000, -12342500, 1250};   // currency is stored as value * 10000
    const struct {
        const char *what;
        QString file;
        qv::VarKind kind;
    } cases[] = {
        {"Double", WithNumericIds(dir.path(), 7, doubles), qv::VarKind::Double},
        {"Currency", WithNumericIds(dir.path(), 5, scaled), qv::VarKind::Currency},
    };
    // The locale is set after the files are built, so only the reading runs under the comma.
    const ScopedNumericLocale russian("ru_RU.UTF-8");
    ASSERT_TRUE(russian.set()) << "the ru_RU.UTF-8 locale is missing (make deps generates it)";
    // Without a comma separator here, the test would not exercise the case it is meant for.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.isEmpty());
        TADODataSet ds;
        OpenTable(ds, c.file);
        EXPECT_EQ(ds.FieldByName("ID")->DataType(), c.kind);
        QList<double> read;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const qv::Variant v = ds.FieldByName("ID")->Value();
            EXPECT_EQ(v.kind(), c.kind) << ds.FieldByName("ID")->AsString().toStdString();
            // A value of the wrong kind is recorded as 0, so the list comparison also fails.
            read << (v.kind() == c.kind ? v.toDouble() : 0);
        }
        EXPECT_EQ(read, (QList<double>{1.5, -1234.25, 0.125}));
    }
}

TEST(MdbDataSet, OpenDatasetKeepsItsTexts)
{
    TADODataSet ds;
    OpenTable(ds, Fixture("catalogue.mdb"));
    // Setting the same connection string again, or reopening, is accepted while open; only a
    // different text throws.
    EXPECT_NO_THROW(ds.SetConnectionString(Connection(Fixture("catalogue.mdb"))));
    EXPECT_NO_THROW(ds.Open());
    EXPECT_THROW(ds.SetConnectionString(Connection(Fixture("empty-table.mdb"))), EDatabaseError);
    EXPECT_THROW(ds.SetCommandText("select * from [Other]"), EDatabaseError);
    ds.Close();
    // After Close the dataset reads as Eof, and both texts may be changed again.
    EXPECT_TRUE(ds.Eof());
    ds.SetConnectionString(Connection(Fixture("empty-table.mdb")));
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 0);
}

TEST(MdbDataSetModel, ColumnsAreMadeOncePerField)
{
    TADODataSet ds;
    OpenTable(ds, Fixture("catalogue.mdb"));
    TDataSetModel model;
    model.SetDataSet(&ds);
    model.CreateAllItems();
    // The second call must not add duplicate columns.
    model.CreateAllItems();
    EXPECT_EQ(model.Columns(), (QStringList{"ID", "NAME", "TOWN", "STATUS", "NOTE"}));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "УЦ \"Альфа\", ООО");
    // Row 2, column 3 is the null STATUS of the third record, shown as an empty string.
    EXPECT_EQ(model.data(model.index(2, 3)).toString(), "");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "NOTE");
}

} // namespace
