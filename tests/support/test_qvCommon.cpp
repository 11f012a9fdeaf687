/*
 * Tests the common helpers: quoted splitting, variant conversion, variant display text and
 * ordering, case-insensitive text comparison and its sort key, path and error-text helpers,
 * special folders and the message pump hook. Most suites are parameterized tables. Each case's
 * name serves as the test name suffix and, through its PrintTo, as the printed parameter. Folders
 * points XDG_CONFIG_HOME at a temporary directory for each test and resets the common state in
 * TearDown.
 */
#include "support/qvCommon.h"

#include "platform/base/qvException.h"
#include "platform/base/qvLastError.h"

#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using qv::Variant;
using qv::VarKind;

namespace {

// ---- SplitQuoted

struct SplitCase {
    // Becomes the test name suffix, so it must be a valid identifier and unique within the table.
    const char *name;
    QString text;
    QString delimiter;
    bool result;
    QStringList items;
};
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class SplitQuotedTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitQuotedTable, Splits)
{
    const SplitCase &c = GetParam();
    // The list starts non-empty, so every case also checks that SplitQuoted replaces the list
    // rather than appending to it.
    QStringList list{"stale"};
    EXPECT_EQ(qv::SplitQuoted(c.text, &list, c.delimiter), c.result);
    EXPECT_EQ(list, c.items);
}

// Behaviour shown by the cases: a trailing delimiter adds no empty item, while an inner empty item
// is kept. Quotes stay inside the item. An unmatched quote ends the list but still returns true.
// Blank text returns false with the list emptied. An empty delimiter returns true with no items.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitQuotedTable,
    ::testing::Values(
        SplitCase{"quoted_delimiter_kept", R"(a,"b,c",d)", ",", true, {"a", R"("b,c")", "d"}},
        SplitCase{"trailing_delimiter", "a,b,", ",", true, {"a", "b"}},
        SplitCase{"empty_item_kept", "a,,b", ",", true, {"a", "", "b"}},
        SplitCase{"unmatched_quote_stops_items", R"(a,"b,c)", ",", true, {"a"}},
        SplitCase{"blank_text", "  \t ", ",", false, {}},
        SplitCase{"empty_delimiter", "a,b", "", true, {}},
        SplitCase{"items_trimmed", " 10 , 20 ,300,400 ", ",", true, {"10", "20", "300", "400"}},
        SplitCase{"single_item", "x", ",", true, {"x"}},
        SplitCase{"long_delimiter", "a::b::c", "::", true, {"a", "b", "c"}},
        SplitCase{"case_sensitive_delimiter", "aXbxc", "x", true, {"aXb", "c"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SplitQuoted, NoListGivesFalse)
{
    EXPECT_FALSE(qv::SplitQuoted("a,b", nullptr, ","));
}

// ---- VarToIntOrZero

struct IntCase {
    const char *name;
    Variant value;
    // The true cases expect -1, the all-bits-set true value.
    std::int32_t expected;
};
void PrintTo(const IntCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class VarToIntOrZeroTable : public ::testing::TestWithParam<IntCase> {};

TEST_P(VarToIntOrZeroTable, Converts)
{
    EXPECT_EQ(qv::VarToIntOrZero(GetParam().value), GetParam().expected);
}

// 2.5 becomes 2, showing that halves round to the even neighbour.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarToIntOrZeroTable,
    ::testing::Values(IntCase{"empty", Variant(), 0}, IntCase{"null", Variant::null(), 0},
                      IntCase{"empty_text", Variant(""), 0}, IntCase{"blank_text", Variant(" \t\r\n"), 0},
                      IntCase{"number_text", Variant("15"), 15}, IntCase{"false_word", Variant("False"), 0},
                      IntCase{"true_word_nonzero", Variant("True"), -1},
                      IntCase{"bool_true", Variant(true), -1}, IntCase{"bool_false", Variant(false), 0},
                      IntCase{"integer", Variant(42), 42}, IntCase{"double_half_even", Variant(2.5), 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VarToIntOrZero, NonNumberTextRaisesConversionError)
{
    EXPECT_THROW(qv::VarToIntOrZero(Variant("abc")), qv::EVariantError);
}

// ---- VariantToDisplayText

Variant mixedArray()
{
    // Bounds 0..2 give three elements, mixing integers and text.
    Variant a = Variant::createArray(0, 2, VarKind::Variant);
    a.setElement(0, 5);
    a.setElement(1, "a");
    a.setElement(2, 7);
    return a;
}

TEST(VariantToDisplayText, Values)
{
    const QString err = QStringLiteral("Ошибка в Str(): ");
    EXPECT_EQ(qv::VariantToDisplayText(Variant()), "Empty");
    EXPECT_EQ(qv::VariantToDisplayText(Variant::null()), "Null");
    EXPECT_EQ(qv::VariantToDisplayText(Variant(42)), "42");
    EXPECT_EQ(qv::VariantToDisplayText(Variant(true)), "True");
    // Arrays print as index.value pairs joined by commas inside brackets. An empty array, with its
    // upper bound below its lower, prints [].
    EXPECT_EQ(qv::VariantToDisplayText(mixedArray()), "[0.5,1.a,2.7]");
    EXPECT_EQ(qv::VariantToDisplayText(Variant::createArray(0, -1, VarKind::Variant)), "[]");
    // A byte array prints the same way, each element as its number.
    EXPECT_EQ(qv::VariantToDisplayText(Variant::fromByteArray("\x01\x02")), "[0.1,1.2]");
    // characters outside any 8-bit code page survive
    EXPECT_EQ(qv::VariantToDisplayText(Variant(QStringLiteral("Подпись ✓ 𝄞"))), QStringLiteral("Подпись ✓ 𝄞"));

    // A two-dimensional array cannot be printed and yields text starting with the error prefix.
    EXPECT_TRUE(qv::VariantToDisplayText(Variant::createArray({{0, 2}, {0, 2}}, VarKind::Int32)).startsWith(err));
    // A Null element inside an array is also an error. The whole result is then the error text,
    // without the elements already printed before it.
    Variant withNull = mixedArray();
    withNull.setElement(1, Variant::null());
    const QString text = qv::VariantToDisplayText(withNull);
    EXPECT_TRUE(text.startsWith(err)) << text.toStdString();
    EXPECT_FALSE(text.contains("0.5")) << "partial text must be discarded";
}

// ---- CompareVariants

struct CompareCase {
    const char *name;
    Variant a;
    Variant b;
    int expected;
};
void PrintTo(const CompareCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class CompareVariantsTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVariantsTable, Orders)
{
    EXPECT_EQ(qv::CompareVariants(GetParam().a, GetParam().b), GetParam().expected);
}

// Ordering shown by the cases: Empty sorts below Null, and both sort below scalar values. Arrays
// sort above scalars and Null. Text compares case-sensitively. Byte arrays compare byte by byte as
// unsigned values, and a shorter prefix sorts first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVariantsTable,
    ::testing::Values(
        CompareCase{"empty_empty", Variant(), Variant(), 0},
        CompareCase{"empty_value", Variant(), Variant(5), -1},
        CompareCase{"value_empty", Variant(5), Variant(), 1},
        CompareCase{"null_empty", Variant::null(), Variant(), 1},
        CompareCase{"empty_null", Variant(), Variant::null(), -1},
        CompareCase{"null_null", Variant::null(), Variant::null(), 0},
        CompareCase{"null_value", Variant::null(), Variant(5), -1},
        CompareCase{"value_null", Variant(5), Variant::null(), 1},
        CompareCase{"smaller_int", Variant(3), Variant(5), -1},
        CompareCase{"equal_int", Variant(5), Variant(5), 0},
        CompareCase{"text_greater", Variant("b"), Variant("a"), 1},
        CompareCase{"text_case_sensitive", Variant("a"), Variant("A"), 1},
        CompareCase{"int_vs_text", Variant(1), Variant("1"), -1},
        CompareCase{"text_vs_int", Variant("1"), Variant(1), -1},
        CompareCase{"bool_equal", Variant(true), Variant(true), 0},
        CompareCase{"array_vs_value", Variant::fromByteArray("ab"), Variant(5), 1},
        CompareCase{"value_vs_array", Variant(5), Variant::fromByteArray("ab"), -1},
        CompareCase{"array_vs_null", Variant::fromByteArray("ab"), Variant::null(), 1},
        CompareCase{"bytes_equal", Variant::fromByteArray("abc"), Variant::fromByteArray("abc"), 0},
        CompareCase{"bytes_shorter", Variant::fromByteArray("ab"), Variant::fromByteArray("abc"), -1},
        CompareCase{"bytes_longer", Variant::fromByteArray("abcd"), Variant::fromByteArray("abc"), 1},
        CompareCase{"bytes_unsigned", Variant::fromByteArray("\x7f"), Variant::fromByteArray("\x80"), -1},
        // same data size, other element kind and bounds: only the bytes count
        CompareCase{"bytes_vs_words", Variant::fromByteArray(QByteArray(4, '\0')),
                    Variant::createArray(5, 6, VarKind::Int16), 0},
        CompareCase{"interface_fails_to_one", Variant(static_cast<qv::IInterface *>(nullptr)),
                    Variant(static_cast<qv::IInterface *>(nullptr)), 1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- text and path helpers

TEST(TextHelpers, TextEqualsAndTrailingChar)
{
    EXPECT_TRUE(qv::TextEquals("ABC", "abc"));
    EXPECT_TRUE(qv::TextEquals(QStringLiteral("ПОДПИСЬ"), QStringLiteral("подпись")));
    EXPECT_FALSE(qv::TextEquals("abc", "abc "));
    // Composed and decomposed letters are the same text, in either case.
    EXPECT_TRUE(qv::TextEquals(QStringLiteral("\u0419"), QStringLiteral("\u0438\u0306")));   // Й, и + breve
    EXPECT_TRUE(qv::TextEquals(QStringLiteral("Caf\u00E9"), QStringLiteral("CAFE\u0301")));
    EXPECT_TRUE(qv::TextEquals(QStringLiteral("\u0451\u043B\u043A\u0430"), QStringLiteral("\u0415\u0308\u041B\u041A\u0410"))); // ёлка
    EXPECT_FALSE(qv::TextEquals(QStringLiteral("\u0439"), QStringLiteral("\u0438")));  // й is not и
    EXPECT_EQ(qv::IncludeTrailingChar("", '/'), "");
    EXPECT_EQ(qv::IncludeTrailingChar("/tmp", '/'), "/tmp/");
    EXPECT_EQ(qv::IncludeTrailingChar("/tmp/", '/'), "/tmp/");
    // Control characters are dropped along with blanks at both ends, while inner spaces stay.
    EXPECT_EQ(qv::TrimBlanks(QString("\x01 a b\t\r\n")), "a b");
}

// The sorted index's key equates exactly the texts TextEquals equates, in the locale the suite
// runs in ("C" compares folded code points, any other locale its collation).
TEST(TextHelpers, TextKeyEquatesWhatTextEqualsDoes)
{
    // The texts probe folding edges: sharp s against SS, fullwidth letters, a zero-width space,
    // Deseret upper and lower case, the three case forms of DŽ, and near misses such as a prefix
    // or a trailing blank.
    const QString texts[] = {
        "", "ABC", "abc", "abc ", "ab", QStringLiteral("ПОДПИСЬ"), QStringLiteral("подпись"),
        QStringLiteral("\u0419"), QStringLiteral("\u0438\u0306"), QStringLiteral("\u0438"),
        QStringLiteral("Caf\u00E9"), QStringLiteral("CAFE\u0301"), QStringLiteral("cafe"),
        QStringLiteral("Stra\u00DFe"), QStringLiteral("STRASSE"), QStringLiteral("\uFF41\uFF42\uFF43"),
        QStringLiteral("\u200B"), QStringLiteral("a\u200Bbc"), QStringLiteral("\U00010400"), QStringLiteral("\U00010428"),
        QStringLiteral("\u01C4"), QStringLiteral("\u01C6"), QStringLiteral("\u01C5"), "Width", "width1",
    };
    // Checks every ordered pair, each text against itself included. Two keys count as equal when
    // neither is less than the other, and that must match TextEquals exactly.
    for (const QString &a : texts) {
        for (const QString &b : texts) {
            const qv::TextKey ka(a), kb(b);
            EXPECT_EQ(!(ka < kb) && !(kb < ka), qv::TextEquals(a, b))
                << a.toStdString() << " / " << b.toStdString();
        }
    }
}

// Counted's destructor decrements alive, so alive reaching 0 proves delete ran. The second call on
// a null pointer must not run it again.
TEST(TextHelpers, FreeObjectAndNil)
{
    struct Counted {
        int *alive;
        ~Counted() { --*alive; }
    };
    int alive = 1;
    Counted *p = new Counted{&alive};
    qv::FreeObjectAndNil(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(alive, 0);
    qv::FreeObjectAndNil(p);  // nothing to free
    EXPECT_EQ(p, nullptr);
}

TEST(TextHelpers, LastErrorTextDropsTrailingDotsAndBlanks)
{
    // The trailing dot, blank and line break are all removed; only the text is checked.
    qv::SetLastErrorText(5, "Access is denied. \r\n");
    EXPECT_EQ(qv::LastErrorText(), "Access is denied");
    // Text built from errno comes from the system, so only that it is non-empty is checked.
    qv::SetLastErrorFromErrno(ENOENT);
    EXPECT_FALSE(qv::LastErrorText().isEmpty());
    qv::ClearLastError();
    EXPECT_EQ(qv::LastErrorText(), "");
}

// Member order matters. config is created before env, so env can use its path. env is destroyed
// first, restoring XDG_CONFIG_HOME before the folder is removed.
class Folders : public ::testing::Test {
protected:
    QTemporaryDir config;
    ScopedEnv env{"XDG_CONFIG_HOME", QFile::encodeName(config.path())};
    void TearDown() override { qv::qvCommonDone(); }
};

TEST_F(Folders, AppDataAndLogFolders)
{
    qv::ApplicationName = "Orvane";
    qv::ApplicationVersion = "1.0";
    EXPECT_EQ(qv::GetSpecialFolderPath(26), config.path());
    // App data is <config>/<name>/<version>/ with the log folder below it. Getting the path must
    // not create the folder.
    EXPECT_EQ(qv::GetAppDataFolder(), config.path() + "/Orvane/1.0/");
    EXPECT_EQ(qv::GetLogFolder(), config.path() + "/Orvane/1.0/Log/");
    EXPECT_FALSE(QFileInfo::exists(qv::GetAppDataFolder()));

    // After qvCommonDone the name and version are empty, so the app data path collapses to three
    // slashes, and folder -1 falls back to the temp folder.
    qv::qvCommonDone();
    EXPECT_TRUE(qv::ApplicationName.isEmpty());
    EXPECT_EQ(qv::GetAppDataFolder(), config.path() + "///");
    EXPECT_TRUE(qv::GetTempFolder().endsWith('/'));
    EXPECT_EQ(qv::GetSpecialFolderPath(-1), qv::GetTempFolder());
}

TEST(ProcessMessages, HandlerIsCalled)
{
    int calls = 0;
    // The handler captures calls by reference, so it is removed before calls goes out of scope.
    // The second ProcessMessages checks that having no handler does nothing.
    qv::SetProcessMessagesHandler([&] { ++calls; });
    qv::ProcessMessages();
    qv::SetProcessMessagesHandler(nullptr);
    qv::ProcessMessages();  // no handler, no application object: nothing happens
    EXPECT_EQ(calls, 1);
}

} // namespace
