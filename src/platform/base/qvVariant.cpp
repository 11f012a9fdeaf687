/*
 * Implements the variant, a tagged value that holds a number, date, currency, Boolean, text or
 * interface, or a shared array of one element kind. Scalars keep their number in the m_num union,
 * text in m_str and interfaces in m_intf, and m_kind says which one is live; any variant whose
 * m_array is set is an array, and its m_kind then names the element kind. Conversions read m_kind
 * and then convert, round half to even into the 64-bit range, or throw EVariantError. Array
 * elements are located by offsetOf, read by flatElement and written by setElement, which copies
 * shared array data before changing it.
 */
#include "platform/base/qvVariant.h"

#include "platform/base/qvException.h"

#include <QLocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// These are the texts toString gives for Booleans; toBool and toIntegral also accept them in any
// case, after trimming.
const QString BoolTrue = QStringLiteral("True");
const QString BoolFalse = QStringLiteral("False");

[[noreturn]] void throwOverflow()
{
    throw EVariantError(QStringLiteral("Variant overflow"));
}

[[noreturn]] void throwBadIndex()
{
    throw EVariantError(QStringLiteral("Variant or safe array index out of bounds"));
}

[[noreturn]] void throwInvalidOp()
{
    throw EVariantError(QStringLiteral("Invalid variant operation"));
}

// String, Interface and Variant elements live as Variant objects in items; every other kind is
// packed into raw bytes.
bool isFixedSize(VarKind k)
{
    return k != VarKind::String && k != VarKind::Interface && k != VarKind::Variant;
}

// This is the byte width of one packed element; createArray uses it to size raw and to keep the
// byte count within int.
int kindSize(VarKind k)
{
    switch (k) {
    case VarKind::Int8:
    case VarKind::UInt8:
        return 1;
    case VarKind::Int16:
    case VarKind::UInt16:
    case VarKind::Boolean:  // stored as the platform's 16-bit Boolean: -1 or 0
        return 2;
    case VarKind::Int32:
    case VarKind::UInt32:
    case VarKind::Single:
        return 4;
    case VarKind::Variant:
        return 24;
    default:
        return 8;  // 64-bit numbers, double, currency, date, and references
    }
}

bool parseInt64(const QString &text, std::int64_t &value)
{
    bool ok = false;
    // Parses with the system locale after trimming; value is left as it was when parsing fails.
    const qlonglong v = QLocale::system().toLongLong(text.trimmed(), &ok);
    if (ok)
        value = v;
    return ok;
}

std::int64_t roundToInt64(double v, VarKind from, VarKind to)
{
    // NaN and infinities cannot be rounded, so they raise the cast error from the caller's kind to
    // its target.
    if (!std::isfinite(v))
        ThrowVariantCastError(from, to);
    const double r = RoundHalfEven(v);
    // Both bounds are plus or minus 2^63, which double holds exactly, so any r that passes fits
    // int64; the upper test uses >= because 2^63 itself does not fit.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throwOverflow();
    return std::int64_t(r);
}

template <class T>
T readRaw(const char *p)
{
    // memcpy reads an element at any byte offset without alignment or aliasing concerns.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void writeRaw(char *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace

// Holds one array's data, shared between variants through m_array; detachArray copies it before a
// write when it has more than one holder.
struct Variant::ArrayData {
    std::vector<VarBound> bounds;
    VarKind elementKind = VarKind::Variant;
    QByteArray raw;                 // fixed-size element kinds
    std::vector<Variant> items;     // String, Interface and Variant elements
};

// These are the names used in conversion error messages; Interface reads as "Unknown".
QString VarKindName(VarKind kind)
{
    switch (kind) {
    case VarKind::Empty: return QStringLiteral("Empty");
    case VarKind::Null: return QStringLiteral("Null");
    case VarKind::Int8: return QStringLiteral("ShortInt");
    case VarKind::Int16: return QStringLiteral("SmallInt");
    case VarKind::Int32: return QStringLiteral("Integer");
    case VarKind::Int64: return QStringLiteral("Int64");
    case VarKind::UInt8: return QStringLiteral("Byte");
    case VarKind::UInt16: return QStringLiteral("Word");
    case VarKind::UInt32: return QStringLiteral("LongWord");
    case VarKind::UInt64: return QStringLiteral("UInt64");
    case VarKind::Single: return QStringLiteral("Single");
    case VarKind::Double: return QStringLiteral("Double");
    case VarKind::Currency: return QStringLiteral("Currency");
    case VarKind::Date: return QStringLiteral("Date");
    case VarKind::Boolean: return QStringLiteral("Boolean");
    case VarKind::String: return QStringLiteral("UnicodeString");
    case VarKind::Interface: return QStringLiteral("Unknown");
    case VarKind::Variant: return QStringLiteral("Variant");
    }
    return QStringLiteral("Unknown");
}

void ThrowVariantCastError(VarKind from, VarKind to)
{
    throw EVariantError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                            .arg(VarKindName(from), VarKindName(to)));
}

void ThrowVariantCastError(const Variant &from, VarKind to)
{
    // An array is named "Array <element kind>" so the message says what the array held.
    if (from.isArray())
        throw EVariantError(QStringLiteral("Could not convert variant of type (Array %1) into type (%2)")
                                .arg(VarKindName(from.elementKind()), VarKindName(to)));
    ThrowVariantCastError(from.kind(), to);
}

double RoundHalfEven(double v)
{
    // std::round sends halves away from zero, so exact halves go to the nearest even number
    // instead: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    const double r = std::round(v);  // halves away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5)
        return 2.0 * std::round(v / 2.0);
    return r;
}

QString FloatToStr(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    char buf[64];
    // %g with 15 significant digits drops trailing zeros: 0.1 prints as "0.1" and 1e20 as "1e+20"
    // before the rewrite below.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    QString s = QString::fromLatin1(buf);
    // "1e+20" -> "1E20", "1e-05" -> "1E-5"
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        QString sign;
        if (exp.startsWith(QLatin1Char('+')) || exp.startsWith(QLatin1Char('-'))) {
            if (exp[0] == QLatin1Char('-'))
                sign = QStringLiteral("-");
            exp.remove(0, 1);
        }
        while (exp.size() > 1 && exp[0] == QLatin1Char('0'))
            exp.remove(0, 1);
        s = mant + QLatin1Char('E') + sign + exp;
    }
    // The point becomes the system locale's decimal separator, the same locale TryStrToFloat reads
    // with.
    s.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    return s;
}

bool TryStrToFloat(const QString &text, double &value)
{
    bool ok = false;
    const double v = QLocale::system().toDouble(text.trimmed(), &ok);
    if (ok)
        value = v;
    return ok;
}

bool TryStrToInt(const QString &text, std::int32_t &value)
{
    // The text is parsed as 64 bits first, so a value outside int32 is refused rather than
    // wrapped.
    std::int64_t v = 0;
    if (!parseInt64(text, v) || v < std::numeric_limits<std::int32_t>::min()
        || v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = std::int32_t(v);
    return true;
}

// ---- construction

Variant::Variant(bool v) : m_kind(VarKind::Boolean) { m_num.b = v; }
Variant::Variant(int v) : m_kind(VarKind::Int32) { m_num.i = v; }
Variant::Variant(unsigned int v) : m_kind(VarKind::UInt32) { m_num.u = v; }
Variant::Variant(long v) : m_kind(VarKind::Int64) { m_num.i = v; }
Variant::Variant(unsigned long v) : m_kind(VarKind::UInt64) { m_num.u = v; }
Variant::Variant(long long v) : m_kind(VarKind::Int64) { m_num.i = v; }
Variant::Variant(unsigned long long v) : m_kind(VarKind::UInt64) { m_num.u = v; }
Variant::Variant(double v) : m_kind(VarKind::Double) { m_num.d = v; }
Variant::Variant(float v) : m_kind(VarKind::Single) { m_num.f = v; }
Variant::Variant(const QString &v) : m_kind(VarKind::String), m_str(v) {}
Variant::Variant(const char *v) : m_kind(VarKind::String), m_str(QString::fromUtf8(v)) {}
Variant::Variant(IInterface *v) : m_kind(VarKind::Interface), m_intf(v) {}

// Null differs from Empty: the conversions below reject Null, while Empty reads as zero, empty
// text or false.
Variant Variant::null()
{
    Variant v;
    v.m_kind = VarKind::Null;
    return v;
}

// The small kinds are built through the int or unsigned constructor and then relabelled, so they
// share that constructor's slot in m_num.
Variant Variant::fromInt8(std::int8_t x) { Variant v{int(x)}; v.m_kind = VarKind::Int8; return v; }
Variant Variant::fromInt16(std::int16_t x) { Variant v{int(x)}; v.m_kind = VarKind::Int16; return v; }
Variant Variant::fromUInt8(std::uint8_t x) { Variant v{unsigned(x)}; v.m_kind = VarKind::UInt8; return v; }
Variant Variant::fromUInt16(std::uint16_t x) { Variant v{unsigned(x)}; v.m_kind = VarKind::UInt16; return v; }

Variant Variant::fromDate(TDateTime x)
{
    Variant v(x);
    v.m_kind = VarKind::Date;
    return v;
}

Variant Variant::fromCurrency(double x)
{
    // The value is scaled to ten-thousandths and rounded half to even, so 1.23456 becomes 12346
    // scaled.
    return fromCurrencyScaled(roundToInt64(x * 10000.0, VarKind::Double, VarKind::Currency));
}

Variant Variant::fromCurrencyScaled(std::int64_t x)
{
    Variant v;
    v.m_kind = VarKind::Currency;
    v.m_num.i = x;
    return v;
}

Variant Variant::createArray(const std::vector<VarBound> &bounds, VarKind elementKind)
{
    // An array needs at least one dimension and an element kind that can hold a value.
    if (bounds.empty() || elementKind == VarKind::Empty || elementKind == VarKind::Null)
        throw EVariantError(QStringLiteral("Error creating variant or safe array"));
    qint64 total = 1;
    for (const VarBound &b : bounds) {
        if (b.count < 0)
            throw EVariantError(QStringLiteral("Error creating variant or safe array"));
        total *= b.count;
        // The total is checked after each dimension, so the byte size total * kindSize always fits
        // int and the qint64 product cannot overflow on the way; for example, 1000 by 1000 Int32
        // elements is 4000000 bytes and is allowed.
        if (total > std::numeric_limits<int>::max() / kindSize(elementKind))
            throw EVariantError(QStringLiteral("Error creating variant or safe array"));
    }
    auto data = std::make_shared<ArrayData>();
    data->bounds = bounds;
    data->elementKind = elementKind;
    if (isFixedSize(elementKind))
        data->raw = QByteArray(total * kindSize(elementKind), '\0');
    else
        data->items.resize(size_t(total));
    // String arrays start with empty String elements, so each element reads back as a String
    // rather than as a default Variant.
    if (elementKind == VarKind::String)
        for (Variant &item : data->items)
            item = QString();
    Variant v;
    // An array keeps its element kind in m_kind; a set m_array is what marks it as an array.
    v.m_kind = elementKind;
    v.m_array = std::move(data);
    return v;
}

Variant Variant::createArray(int low, int high, VarKind elementKind)
{
    // A high bound below the low bound gives zero elements: (1, 3) has 3 elements and (5, 4) has
    // none.
    return createArray({VarBound{low, high < low ? 0 : high - low + 1}}, elementKind);
}

Variant Variant::fromByteArray(const QByteArray &bytes)
{
    auto data = std::make_shared<ArrayData>();
    // Makes a one-dimensional UInt8 array with low bound 0 over the given bytes.
    data->bounds = {VarBound{0, int(bytes.size())}};
    data->elementKind = VarKind::UInt8;
    data->raw = bytes;
    Variant v;
    v.m_kind = VarKind::UInt8;
    v.m_array = std::move(data);
    return v;
}

Variant Variant::arrayOf(std::initializer_list<Variant> values)
{
    // An empty list gives bounds (0, -1), an array with zero elements.
    Variant v = createArray(0, int(values.size()) - 1, VarKind::Variant);
    v.m_array->items.assign(values.begin(), values.end());
    return v;
}

// ---- kinds

bool Variant::isInteger() const
{
    // An array is never an integer, whatever its element kind.
    if (m_array)
        return false;
    switch (m_kind) {
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::isFloat() const
{
    return !m_array && (m_kind == VarKind::Single || m_kind == VarKind::Double || m_kind == VarKind::Currency);
}

// ---- conversions

QString Variant::toString() const
{
    if (m_array)
        ThrowVariantCastError(*this, VarKind::String);
    switch (m_kind) {
    case VarKind::Empty: return QString();
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
        return QString::number(m_num.i);
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64:
        return QString::number(m_num.u);
    // A Single widens to double first, so 0.1f prints as 0.100000001490116.
    case VarKind::Single: return FloatToStr(double(m_num.f));
    case VarKind::Double: return FloatToStr(m_num.d);
    // Currency is stored in ten-thousandths: 12345 prints as 1.2345.
    case VarKind::Currency: return FloatToStr(double(m_num.i) / 10000.0);
    case VarKind::Date: return DateTimeToStr(m_num.d);
    case VarKind::Boolean: return m_num.b ? BoolTrue : BoolFalse;
    case VarKind::String: return m_str;
    default:
        ThrowVariantCastError(m_kind, VarKind::String);
    }
}

std::int64_t Variant::toInt64() const
{
    return toIntegral(VarKind::Int64);
}

std::int64_t Variant::toIntegral(VarKind target) const
{
    if (m_array)
        ThrowVariantCastError(*this, target);
    switch (m_kind) {
    case VarKind::Empty: return 0;
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
    case VarKind::Currency:
        // Currency is scaled back and rounded half to even, so 25000 (2.5) gives 2.
        if (m_kind == VarKind::Currency)
            return roundToInt64(double(m_num.i) / 10000.0, m_kind, target);
        return m_num.i;
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64:
        return std::int64_t(m_num.u);
    case VarKind::Single: return roundToInt64(double(m_num.f), m_kind, target);
    case VarKind::Double: case VarKind::Date: return roundToInt64(m_num.d, m_kind, target);
    case VarKind::Boolean: return m_num.b ? -1 : 0;
    // Text is tried as an integer, then as a float rounded half to even ("2.5" gives 2), and then
    // as True or False (-1 or 0).
    case VarKind::String: {
        std::int64_t v = 0;
        if (parseInt64(m_str, v))
            return v;
        double d = 0;
        if (TryStrToFloat(m_str, d))
            return roundToInt64(d, m_kind, target);
        const QString t = m_str.trimmed();
        if (t.compare(BoolTrue, Qt::CaseInsensitive) == 0)
            return -1;
        if (t.compare(BoolFalse, Qt::CaseInsensitive) == 0)
            return 0;
        ThrowVariantCastError(m_kind, target);
    }
    default:
        ThrowVariantCastError(m_kind, target);
    }
}

std::int32_t Variant::toInt() const
{
    // Integer kinds keep their low 32 bits, so UInt32 4294967295 gives -1; every other kind is
    // rounded and must fit, so Double 3e9 raises Variant overflow.
    if (isInteger())
        return std::int32_t(std::uint32_t(m_num.u));  // wraps as a cast does
    const std::int64_t v = toIntegral(VarKind::Int32);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throwOverflow();
    return std::int32_t(v);
}

double Variant::toDouble() const
{
    if (m_array)
        ThrowVariantCastError(*this, VarKind::Double);
    switch (m_kind) {
    case VarKind::Empty: return 0;
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
        return double(m_num.i);
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64:
        return double(m_num.u);
    case VarKind::Single: return double(m_num.f);
    case VarKind::Double: case VarKind::Date: return m_num.d;
    case VarKind::Currency: return double(m_num.i) / 10000.0;
    // True is -1, matching the Boolean's 16-bit storage.
    case VarKind::Boolean: return m_num.b ? -1.0 : 0.0;
    case VarKind::String: {
        double d = 0;
        if (TryStrToFloat(m_str, d))
            return d;
        ThrowVariantCastError(m_kind, VarKind::Double);
    }
    default:
        ThrowVariantCastError(m_kind, VarKind::Double);
    }
}

bool Variant::toBool() const
{
    if (m_array)
        ThrowVariantCastError(*this, VarKind::Boolean);
    switch (m_kind) {
    case VarKind::Empty: return false;
    case VarKind::Boolean: return m_num.b;
    case VarKind::String: {
        // Words are tried first, then numbers: "0" is false and "2" is true.
        const QString t = m_str.trimmed();
        if (t.compare(BoolTrue, Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(BoolFalse, Qt::CaseInsensitive) == 0)
            return false;
        double d = 0;
        if (TryStrToFloat(m_str, d))
            return d != 0;
        ThrowVariantCastError(m_kind, VarKind::Boolean);
    }
    case VarKind::Null: case VarKind::Interface: case VarKind::Variant:
        ThrowVariantCastError(m_kind, VarKind::Boolean);
    default:
        // Numeric kinds and dates are true when they are not zero.
        return toDouble() != 0;
    }
}

TDateTime Variant::toDate() const
{
    // Text is parsed as a date; numbers pass through as day counts, so Int32 2 is 1 January 1900
    // and Empty is 30 December 1899.
    if (m_kind == VarKind::String && !m_array) {
        TDateTime d = 0;
        if (TryStrToDateTime(m_str, d))
            return d;
        ThrowVariantCastError(m_kind, VarKind::Date);
    }
    if (m_array || m_kind == VarKind::Null || m_kind == VarKind::Interface)
        ThrowVariantCastError(*this, VarKind::Date);
    return toDouble();
}

std::int64_t Variant::toCurrencyScaled() const
{
    if (m_kind == VarKind::Currency && !m_array)
        return m_num.i;
    // Integers other than UInt64 scale exactly (5 gives 50000); UInt64 and every other kind go
    // through double and are rounded half to even.
    if (isInteger() && m_kind != VarKind::UInt64)
        return toInt64() * 10000;
    return roundToInt64(toDouble() * 10000.0, m_kind, VarKind::Currency);
}

IInterface *Variant::toInterface() const
{
    if (m_kind == VarKind::Interface && !m_array)
        return m_intf.get();
    // Empty stands for no interface and gives null.
    if (m_kind == VarKind::Empty && !m_array)
        return nullptr;
    ThrowVariantCastError(*this, VarKind::Interface);
}

// ---- arrays

VarKind Variant::elementKind() const
{
    if (!m_array)
        throw EVariantError(QStringLiteral("Variant is not an array"));
    return m_array->elementKind;
}

int Variant::dimCount() const
{
    return m_array ? int(m_array->bounds.size()) : 0;
}

int Variant::lowBound(int dim) const
{
    if (!m_array)
        throw EVariantError(QStringLiteral("Variant is not an array"));
    if (dim < 1 || dim > dimCount())
        throw EVariantError(QStringLiteral("Variant array bounds error"));
    return m_array->bounds[size_t(dim - 1)].low;
}

int Variant::highBound(int dim) const
{
    // With zero elements the high bound is one below the low bound.
    const int low = lowBound(dim);
    return low + m_array->bounds[size_t(dim - 1)].count - 1;
}

int Variant::elementCount() const
{
    if (!m_array)
        return 0;
    // The result is the product of the counts, which createArray checked fits in int.
    int total = 1;
    for (const VarBound &b : m_array->bounds)
        total *= b.count;
    return total;
}

int Variant::elementSize() const
{
    return kindSize(elementKind());
}

int Variant::offsetOf(const std::vector<int> &indexes) const
{
    if (!m_array)
        throw EVariantError(QStringLiteral("Variant is not an array"));
    if (indexes.size() != m_array->bounds.size())
        throwBadIndex();
    int offset = 0;
    int stride = 1;
    // For example, bounds (low 1, count 3) and (low 0, count 2) with indexes {2, 1} give offset 1
    // + 1 * 3 = 4.
    for (size_t d = 0; d < indexes.size(); ++d) {  // the first index runs fastest
        const VarBound &b = m_array->bounds[d];
        const int i = indexes[d] - b.low;
        // Each index must lie between low and low + count - 1, otherwise the index error is
        // thrown.
        if (indexes[d] < b.low || i >= b.count)
            throwBadIndex();
        offset += i * stride;
        stride *= b.count;
    }
    return offset;
}

Variant Variant::element(int index) const
{
    return element(std::vector<int>{index});
}

Variant Variant::element(const std::vector<int> &indexes) const
{
    return flatElement(offsetOf(indexes));
}

Variant Variant::flatElement(int at) const
{
    // elementCount is 0 for a non-array, so a scalar fails here too.
    if (at < 0 || at >= elementCount())
        throwBadIndex();
    const ArrayData &a = *m_array;
    if (!isFixedSize(a.elementKind))
        return a.items[size_t(at)];
    const char *p = a.raw.constData() + qsizetype(at) * kindSize(a.elementKind);
    switch (a.elementKind) {
    case VarKind::Int8: return fromInt8(readRaw<std::int8_t>(p));
    case VarKind::Int16: return fromInt16(readRaw<std::int16_t>(p));
    case VarKind::Int32: return Variant(readRaw<std::int32_t>(p));
    case VarKind::Int64: return Variant(readRaw<long long>(p));
    case VarKind::UInt8: return fromUInt8(readRaw<std::uint8_t>(p));
    case VarKind::UInt16: return fromUInt16(readRaw<std::uint16_t>(p));
    case VarKind::UInt32: return Variant(readRaw<std::uint32_t>(p));
    case VarKind::UInt64: return Variant(readRaw<unsigned long long>(p));
    case VarKind::Single: return Variant(readRaw<float>(p));
    case VarKind::Double: return Variant(readRaw<double>(p));
    case VarKind::Currency: return fromCurrencyScaled(readRaw<std::int64_t>(p));
    case VarKind::Date: return fromDate(readRaw<double>(p));
    // Booleans are stored as -1 or 0; any non-zero value reads as true.
    case VarKind::Boolean: return Variant(readRaw<std::int16_t>(p) != 0);
    default: throwInvalidOp();
    }
}

Variant::ArrayData &Variant::detachArray()
{
    // Only the writing variant gets a new copy, and the others that share the data keep the old
    // values.
    if (m_array.use_count() > 1)
        m_array = std::make_shared<ArrayData>(*m_array);
    return *m_array;
}

void Variant::setElement(int index, const Variant &value)
{
    setElement(std::vector<int>{index}, value);
}

void Variant::setElement(const std::vector<int> &indexes, const Variant &value)
{
    const int at = offsetOf(indexes);
    const VarKind k = m_array->elementKind;
    // Convert before detaching so a failed conversion leaves the array as it was.
    if (!isFixedSize(k)) {
        Variant stored = value;
        // String and Interface arrays convert the value to their own kind; Variant arrays store it
        // as it is.
        if (k == VarKind::String)
            stored = Variant(value.toString());
        else if (k == VarKind::Interface)
            stored = Variant(value.toInterface());
        detachArray().items[size_t(at)] = stored;
        return;
    }
    // Eight bytes hold the widest packed kind, since Variant elements are never packed.
    char buf[8];
    switch (k) {
    // The narrow kinds keep the low bits of toInt, so 300 stored in a UInt8 array becomes 44.
    case VarKind::Int8: writeRaw(buf, std::int8_t(value.toInt())); break;
    case VarKind::Int16: writeRaw(buf, std::int16_t(value.toInt())); break;
    case VarKind::Int32: writeRaw(buf, value.toInt()); break;
    case VarKind::Int64: writeRaw(buf, value.toInt64()); break;
    case VarKind::UInt8: writeRaw(buf, std::uint8_t(value.toInt())); break;
    case VarKind::UInt16: writeRaw(buf, std::uint16_t(value.toInt())); break;
    case VarKind::UInt32: writeRaw(buf, std::uint32_t(value.toInt64())); break;
    // A UInt64 source is copied bit for bit, so values above the int64 range survive.
    case VarKind::UInt64: writeRaw(buf, value.kind() == VarKind::UInt64 ? value.m_num.u : std::uint64_t(value.toInt64())); break;
    case VarKind::Single: writeRaw(buf, float(value.toDouble())); break;
    case VarKind::Double: writeRaw(buf, value.toDouble()); break;
    case VarKind::Currency: writeRaw(buf, value.toCurrencyScaled()); break;
    case VarKind::Date: writeRaw(buf, value.toDate()); break;
    case VarKind::Boolean: writeRaw(buf, std::int16_t(value.toBool() ? -1 : 0)); break;
    default: throwInvalidOp();
    }
    const int size = kindSize(k);
    // The conversion above may throw; only after it succeeds is the array detached and the bytes
    // copied in.
    std::memcpy(detachArray().raw.data() + qsizetype(at) * size, buf, size_t(size));
}

QByteArray Variant::toByteArray() const
{
    // Only one-dimensional Int8 or UInt8 arrays qualify; the bytes are returned whatever the low
    // bound.
    if (!m_array || m_array->bounds.size() != 1
        || (m_array->elementKind != VarKind::UInt8 && m_array->elementKind != VarKind::Int8))
        throw EVariantError(QStringLiteral("Variant is not a byte array"));
    return m_array->raw;
}

QByteArray Variant::rawArrayData() const
{
    // Returns the packed bytes, first index fastest, for fixed-size element kinds only.
    if (!m_array || !isFixedSize(m_array->elementKind))
        throwInvalidOp();
    return m_array->raw;
}

// ---- ordering

namespace {
template <class T>
int order(T a, T b) { return a < b ? -1 : (a == b ? 0 : 1); }
}

int Variant::compareSameKind(const Variant &other) const
{
    // Both sides must be scalars of one kind; values of different kinds are not converted.
    if (m_array || other.m_array || m_kind != other.m_kind)
        throwInvalidOp();
    switch (m_kind) {
    case VarKind::Empty: case VarKind::Null: return 0;
    case VarKind::Int8: case VarKind::Int16: case VarKind::Int32: case VarKind::Int64:
    case VarKind::Currency:
        // Currency compares by its scaled integer, which orders the same way as its value.
        return order(m_num.i, other.m_num.i);
    case VarKind::UInt8: case VarKind::UInt16: case VarKind::UInt32: case VarKind::UInt64:
        return order(m_num.u, other.m_num.u);
    case VarKind::Single: return order(m_num.f, other.m_num.f);
    case VarKind::Double: case VarKind::Date: return order(m_num.d, other.m_num.d);
    case VarKind::Boolean: return order(m_num.b, other.m_num.b);
    case VarKind::String: {
        // Compares UTF-16 code units, case-sensitive, without the locale.
        const int c = QString::compare(m_str, other.m_str, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
        throwInvalidOp();
    }
}

} // namespace qv
