/*
 * Checks qv::Variant through its public methods: conversions to integer, text and Boolean, the
 * empty/null split, byte and multi-dimensional arrays, reference counting of interface pointers,
 * and same-kind ordering. Conversions that cannot succeed are expected to throw qv::EVariantError,
 * and one message is checked word for word. Texts holding a decimal separator are built through
 * dec(), so the expectations follow the system locale. Table cases run as value-parameterized
 * tests named after each case.
 */
#include "platform/base/qvException.h"
#include "platform/base/qvVariant.h"

#include "qvGtestPrint.h"

#include <QLocale>
#include <gtest/gtest.h>

using qv::VarKind;
using qv::Variant;

namespace {

// A decimal text in the user's regional format ("1.5" is "1,5" under a Russian locale).
QString dec(const char *text)
{
    // Every '.' is replaced, so this only suits texts whose dots are decimal points: "1.2345"
    // becomes "1,2345" where the separator is a comma.
    return QString::fromLatin1(text).replace('.', QLocale::system().decimalPoint());
}

struct ToIntCase {
    const char *name;
    Variant value;
    std::int32_t expected;
};
void PrintTo(const ToIntCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class VariantToInt : public ::testing::TestWithParam<ToIntCase> {};

TEST_P(VariantToInt, Converts)
{
    EXPECT_EQ(GetParam().value.toInt(), GetParam().expected);
}

// Halves round to even (2.5 to 2, 3.5 to 4, -2.5 to -2), and true becomes -1. The currency value
// 25000 is 2.5 (12345 prints as 1.2345), so it also gives 2. 0x100000005 keeps only its low 32
// bits, giving 5.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantToInt,
    ::testing::Values(ToIntCase{"empty", Variant(), 0},
                      ToIntCase{"text", Variant("15"), 15},
                      ToIntCase{"negative_text", Variant(" -7 "), -7},
                      ToIntCase{"true_word", Variant("True"), -1},
                      ToIntCase{"false_word", Variant("false"), 0},
                      ToIntCase{"bool_true", Variant(true), -1},
                      ToIntCase{"half_down_to_even", Variant(2.5), 2},
                      ToIntCase{"half_up_to_even", Variant(3.5), 4},
                      ToIntCase{"negative_half", Variant(-2.5), -2},
                      ToIntCase{"currency_half", Variant::fromCurrencyScaled(25000), 2},
                      ToIntCase{"single", Variant(1.6f), 2},
                      ToIntCase{"uint8", Variant::fromUInt8(200), 200},
                      ToIntCase{"int64_wraps", Variant(0x100000005LL), 5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Variant, ToIntRefusesNonNumbers)
{
    // The cases are a non-numeric text, trailing junk, null and an array; each kind's name is
    // streamed so a failure shows which one.
    for (const Variant &v : {Variant("abc"), Variant("1x"), Variant::null(), Variant::arrayOf({1})})
        EXPECT_THROW(v.toInt(), qv::EVariantError) << qv::VarKindName(v.kind()).toStdString();
    try {
        Variant("abc").toInt();
        FAIL() << "no exception";
    } catch (const qv::EVariantError &e) {
        EXPECT_EQ(e.message(), "Could not convert variant of type (UnicodeString) into type (Integer)");
    }
    // 1e12 is outside the 32-bit range, so it throws instead of wrapping the way the 64-bit
    // integer in the table does.
    EXPECT_THROW(Variant(1e12).toInt(), qv::EVariantError);
}

TEST(Variant, ToStringOfKinds)
{
    EXPECT_EQ(Variant().toString(), "");
    EXPECT_EQ(Variant(42).toString(), "42");
    EXPECT_EQ(Variant(true).toString(), "True");
    EXPECT_EQ(Variant(false).toString(), "False");
    EXPECT_EQ(Variant(1.5).toString(), dec("1.5"));
    EXPECT_EQ(Variant(0.1).toString(), dec("0.1"));
    // Very large and very small doubles take the exponent form with a capital E and no plus sign
    // or padding.
    EXPECT_EQ(Variant(1e20).toString(), "1E20");
    EXPECT_EQ(Variant(1e-7).toString(), "1E-7");
    EXPECT_EQ(Variant::fromCurrencyScaled(12345).toString(), dec("1.2345"));
    EXPECT_EQ(Variant(QStringLiteral("Ж€𝄞")).toString(), QStringLiteral("Ж€𝄞"));
    // The largest unsigned 64-bit value prints in full, not as -1.
    EXPECT_EQ(Variant(0xFFFFFFFFFFFFFFFFull).toString(), "18446744073709551615");
    EXPECT_THROW(Variant::null().toString(), qv::EVariantError);
}

TEST(Variant, BooleanWords)
{
    EXPECT_TRUE(Variant("TRUE").toBool());
    EXPECT_FALSE(Variant("False").toBool());
    // Any nonzero numeric text is true; words other than true or false throw, whatever their case.
    EXPECT_TRUE(Variant("2").toBool());
    EXPECT_FALSE(Variant("0").toBool());
    EXPECT_THROW(Variant("yes").toBool(), qv::EVariantError);
}

TEST(Variant, EmptyAndNullAreDistinct)
{
    EXPECT_TRUE(Variant().isEmpty());
    EXPECT_FALSE(Variant().isNull());
    EXPECT_TRUE(Variant::null().isNull());
    EXPECT_FALSE(Variant::null().isEmpty());
    // An empty byte array is still an array, so it is not Empty.
    EXPECT_FALSE(Variant::fromByteArray({}).isEmpty());
}

TEST(Variant, ByteArrayRoundTripSharesData)
{
    const QByteArray bytes("\x00\x01\xff sig", 7);
    const Variant v = Variant::fromByteArray(bytes);
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(v.elementKind(), VarKind::UInt8);
    EXPECT_EQ(v.dimCount(), 1);
    EXPECT_EQ(v.lowBound(), 0);
    EXPECT_EQ(v.highBound(), 6);
    EXPECT_EQ(v.element(2).toInt(), 255);
    const QByteArray back = v.toByteArray();
    EXPECT_EQ(back, bytes);
    // Equal data pointers show the QByteArray's buffer is shared, not copied.
    EXPECT_EQ(back.constData(), bytes.constData());  // no copy

    const Variant none = Variant::fromByteArray({});
    // With low bound 0 and no elements, the high bound is one below it.
    EXPECT_EQ(none.highBound(), -1);
    EXPECT_EQ(none.elementCount(), 0);
    EXPECT_TRUE(none.toByteArray().isEmpty());
}

TEST(Variant, ArrayCopiesAreIndependent)
{
    // Bounds are 1 to 3, so 0 and 4 throw; b's write must not show through a.
    Variant a = Variant::createArray(1, 3, VarKind::Int32);
    a.setElement(1, 10);
    Variant b = a;
    b.setElement(1, 20);
    EXPECT_EQ(a.element(1).toInt(), 10);
    EXPECT_EQ(b.element(1).toInt(), 20);
    EXPECT_EQ(a.element(2).kind(), VarKind::Int32);
    EXPECT_THROW(a.element(0), qv::EVariantError);
    EXPECT_THROW(a.element(4), qv::EVariantError);
    // Text into an Int32 element throws and leaves the element at its initial 0.
    EXPECT_THROW(a.setElement(2, "x"), qv::EVariantError);
    EXPECT_EQ(a.element(2).toInt(), 0);
}

TEST(Variant, TwoDimensionalArray)
{
    // Each pair is a low bound and a count: {5, 3} gives 5 to 7, as the highBound(2) check shows.
    Variant a = Variant::createArray({{0, 2}, {5, 3}}, VarKind::Variant);
    a.setElement({1, 7}, "x");
    EXPECT_EQ(a.dimCount(), 2);
    EXPECT_EQ(a.lowBound(2), 5);
    EXPECT_EQ(a.highBound(2), 7);
    EXPECT_EQ(a.element({1, 7}).toString(), "x");
    EXPECT_TRUE(a.element({0, 5}).isEmpty());
    // A single index on a two-dimensional array throws.
    EXPECT_THROW(a.element(0), qv::EVariantError);
}

class Probe : public qv::RefCounted<> {
public:
    explicit Probe(int *alive) : m_alive(alive) { ++*m_alive; }
    ~Probe() override { --*m_alive; }

private:
    // The int pointed to counts live instances, so the test sees when the last reference frees the
    // object.
    int *m_alive;
};

// A stray pointer must not turn into a Boolean; references to interfaces are welcome.
static_assert(!std::is_constructible_v<Variant, int *>);
static_assert(!std::is_constructible_v<Variant, const QString *>);
static_assert(std::is_constructible_v<Variant, Probe *>);

TEST(Variant, InterfaceReferenceIsCounted)
{
    int alive = 0;
    {
        // The copy shares the one Probe: clearing v leaves it alive, and only leaving the scope
        // brings the count to 0.
        Variant v(new Probe(&alive));
        Variant copy = v;
        EXPECT_EQ(alive, 1);
        EXPECT_NE(copy.interfaceAs<Probe>(), nullptr);
        v = Variant();
        EXPECT_EQ(alive, 1);
        EXPECT_THROW(copy.toString(), qv::EVariantError);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Variant, SameKindOrder)
{
    EXPECT_EQ(Variant(3).compareSameKind(Variant(5)), -1);
    EXPECT_EQ(Variant("b").compareSameKind(Variant("a")), 1);
    // Text order is case-sensitive; values of different kinds throw rather than convert.
    EXPECT_NE(Variant("a").compareSameKind(Variant("A")), 0);
    EXPECT_EQ(Variant(2.0).compareSameKind(Variant(2.0)), 0);
    EXPECT_THROW(Variant(1).compareSameKind(Variant("1")), qv::EVariantError);
}

} // namespace
