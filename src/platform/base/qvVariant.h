#pragma once
// The class library's tagged value: Empty (unassigned) and Null are distinct, numbers keep
// their kind, arrays carry bounds and an element kind. Copies are cheap (arrays are shared
// and copied on write). Failed conversions throw qv::EVariantError.
#include "platform/base/qvDateTime.h"
#include "platform/base/qvInterface.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace qv {

enum class VarKind : std::uint8_t {
    Empty,
    Null,
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Single,
    Double,
    Currency,   // fixed point, 4 decimals
    Date,       // TDateTime
    Boolean,
    String,
    Interface,  // IInterface reference
    Variant,    // only as an array's element kind: elements are variants themselves
};

// The class library's name of a kind, as conversion errors show it ("Integer", "UnicodeString").
QString VarKindName(VarKind kind);

struct VarBound {
    int low = 0;
    int count = 0;  // elements in this dimension; high bound = low + count - 1
};

class Variant {
public:
    Variant() = default;  // Empty
    Variant(bool v);
    Variant(int v);                 // Int32
    Variant(unsigned int v);        // UInt32
    Variant(long v);                // Int64
    Variant(unsigned long v);       // UInt64
    Variant(long long v);           // Int64
    Variant(unsigned long long v);  // UInt64
    Variant(double v);
    Variant(float v);               // Single
    Variant(const QString &v);
    Variant(const char *v);         // UTF-8 text
    Variant(IInterface *v);         // takes a reference (nullptr: an interface kind holding none)
    template <class T, std::enable_if_t<std::is_base_of_v<IInterface, T>, int> = 0>
    Variant(T *v) : Variant(static_cast<IInterface *>(v)) {}
    // Any other pointer would silently become a Boolean.
    template <class T, std::enable_if_t<!std::is_base_of_v<IInterface, T> && !std::is_same_v<std::remove_cv_t<T>, char>, int> = 0>
    Variant(T *) = delete;

    static Variant null();
    static Variant fromInt8(std::int8_t v);
    static Variant fromInt16(std::int16_t v);
    static Variant fromUInt8(std::uint8_t v);
    static Variant fromUInt16(std::uint16_t v);
    static Variant fromDate(TDateTime v);
    static Variant fromCurrency(double v);              // rounded to 4 decimals
    static Variant fromCurrencyScaled(std::int64_t v);  // value * 10000

    // Arrays. Element kinds: any number kind, Boolean, Date, String, Interface or Variant.
    static Variant createArray(const std::vector<VarBound> &bounds, VarKind elementKind);
    static Variant createArray(int low, int high, VarKind elementKind);  // one dimension
    // A one-dimensional UInt8 array, bounds 0..size-1, sharing the bytes (no copy).
    static Variant fromByteArray(const QByteArray &bytes);
    // Variant array of the given values, bounds 0..n-1, element kind Variant.
    static Variant arrayOf(std::initializer_list<Variant> values);

    VarKind kind() const { return m_kind; }
    bool isEmpty() const { return m_kind == VarKind::Empty && !m_array; }
    bool isNull() const { return m_kind == VarKind::Null; }
    bool isArray() const { return bool(m_array); }
    bool isInteger() const;   // the integer kinds
    bool isFloat() const;     // single, double, currency
    bool isNumeric() const { return isInteger() || isFloat(); }
    bool isString() const { return m_kind == VarKind::String && !m_array; }
    bool isBoolean() const { return m_kind == VarKind::Boolean && !m_array; }
    bool isDate() const { return m_kind == VarKind::Date && !m_array; }

    // Standard conversions. Empty gives "", 0 or false; Null and arrays throw EVariantError.
    // Text is read under QLocale::system(); "True"/"False" (any case) are the Boolean words;
    // floating values become integers by rounding half to even.
    QString toString() const;
    std::int32_t toInt() const;   // integer kinds wrap to 32 bits as a cast would
    std::int64_t toInt64() const;
    double toDouble() const;
    bool toBool() const;
    TDateTime toDate() const;
    std::int64_t toCurrencyScaled() const;
    IInterface *toInterface() const;  // no reference added; throws for other kinds
    template <class T>
    T *interfaceAs() const { return dynamic_cast<T *>(toInterface()); }

    // Array access (throw EVariantError for a non-array; an index outside the bounds gives
    // "Variant or safe array index out of bounds").
    VarKind elementKind() const;
    int dimCount() const;
    int lowBound(int dim = 1) const;    // dims count from 1
    int highBound(int dim = 1) const;
    int elementCount() const;           // all dimensions
    int elementSize() const;            // bytes per element of the array's data
    Variant element(int index) const;
    Variant flatElement(int offset) const;  // 0..elementCount()-1, first index fastest
    Variant element(const std::vector<int> &indexes) const;
    void setElement(int index, const Variant &value);
    void setElement(const std::vector<int> &indexes, const Variant &value);
    // The bytes of a one-dimensional UInt8 or Int8 array, shared (no copy).
    QByteArray toByteArray() const;
    // The raw data of an array with a fixed-size element kind (elements first index fastest).
    QByteArray rawArrayData() const;

    // Same-kind ordering of the variant library: -1, 0 or 1. Texts by character code,
    // numbers and dates by value. Throws EVariantError for kinds that have no order.
    int compareSameKind(const Variant &other) const;

private:
    struct ArrayData;
    ArrayData &detachArray();
    std::int64_t toIntegral(VarKind target) const;
    int offsetOf(const std::vector<int> &indexes) const;

    VarKind m_kind = VarKind::Empty;  // for arrays: the element kind
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        float f;
        bool b;
    } m_num{0};
    QString m_str;
    IntfRef<IInterface> m_intf;
    std::shared_ptr<ArrayData> m_array;
};

// "Could not convert variant of type (%s) into type (%s)"
[[noreturn]] void ThrowVariantCastError(VarKind from, VarKind to);
[[noreturn]] void ThrowVariantCastError(const Variant &from, VarKind to);

// Rounds half to even, as the class library's Round does.
double RoundHalfEven(double v);
// General notation with at most 15 significant digits and the user's decimal separator.
QString FloatToStr(double v);
// Reads a number in the user's regional format; false when the text is none.
bool TryStrToFloat(const QString &text, double &value);
// Reads a whole number (optional sign, decimal digits, the user's group separators).
bool TryStrToInt(const QString &text, std::int32_t &value);

} // namespace qv
