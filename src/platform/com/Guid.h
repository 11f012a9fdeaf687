/*
 * Defines the GUID value type with field-by-field equality, parses its braced text form at run
 * time or compile time, and hashes it for unordered containers. ParseGuid reads the 32 hexadecimal
 * digits into 16 bytes in text order and packs the first eight big-endian into Data1, Data2 and
 * Data3. MakeGuid runs the same parser during constant evaluation, so a bad literal stops the
 * build.
 */
#pragma once
// GUIDs (class, interface and type-library identifiers) and their registry form
// "{677DB9B0-1E6F-45F0-86B7-CD64B9BC64B3}".
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace qv::com {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID &a, const GUID &b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;
using REFGUID = const GUID &;

inline constexpr GUID GUID_NULL{};

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case.
constexpr std::optional<GUID> ParseGuid(std::string_view s)
{
    // Checking the braces and the four dash positions first keeps the two-digits-per-step loop
    // aligned; any other length or layout is rejected.
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (std::size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        const int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = std::uint8_t(hi * 16 + lo);
        // This step and the loop's own increment together move two characters per byte, while a
        // dash position moves only one, so 32 digits fill exactly 16 bytes.
        ++i;
    }
    GUID g;
    // Example: text beginning "{00000001-" gives the bytes 00 00 00 01, so Data1 = 1.
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

// A GUID written in the source: a malformed text does not compile.
consteval GUID MakeGuid(std::string_view s)
{
    const std::optional<GUID> g = ParseGuid(s);
    // A throw cannot be evaluated in a consteval call, so a malformed literal becomes a compile
    // error.
    if (!g)
        throw "malformed GUID text";
    return *g;
}

// Registry form: braces, upper-case hexadecimal.
QString GuidToString(const GUID &g);
// Registry form in; nullopt when the text is not one.
std::optional<GUID> GuidFromString(const QString &text);

} // namespace qv::com

template <>
struct std::hash<qv::com::GUID> {
    std::size_t operator()(const qv::com::GUID &g) const noexcept
    {
        // Every field feeds the hash, so GUIDs that are equal under operator== always hash alike;
        // the Data4 bytes are folded in order with the multiplier 131.
        std::size_t h = g.Data1 ^ (std::size_t(g.Data2) << 16) ^ (std::size_t(g.Data3) << 32);
        for (int i = 0; i < 8; ++i)
            h = h * 131 + g.Data4[i];
        return h;
    }
};
