/*
 * Declares the integer aliases used by the COM layer and the helpers that build and test status
 * codes. A status holds a failure bit at the top, a facility from bit 16 up, and a 16-bit code.
 * The named constants are fixed statuses that callers compare results against.
 */
#pragma once
// Status codes of COM calls. Negative values are failures.
#include <cstdint>

namespace qv::com {

using HRESULT = std::int32_t;
using ULONG = unsigned long;
using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using UINT_PTR = std::uintptr_t;

constexpr HRESULT MakeHResult(unsigned severity, unsigned facility, unsigned code)
{
    // The code is masked to 16 bits. Severity 1 shifted to bit 31 makes the cast value negative,
    // and that is what FAILED tests for.
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | (code & 0xffff));
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Drops the severity and facility and keeps only the low 16 bits.
constexpr unsigned HResultCode(HRESULT hr) { return static_cast<unsigned>(hr) & 0xffff; }
// A system error code as a status (facility WIN32).
constexpr HRESULT HResultFromWin32(long code)
{
    // Zero and negative values pass through unchanged, so S_OK and statuses that are already built
    // stay as they are. For example, 5 becomes MakeHResult(1, 7, 5) = 0x80070005, which equals
    // E_ACCESSDENIED.
    return code <= 0 ? static_cast<HRESULT>(code) : MakeHResult(1, 7, static_cast<unsigned>(code));
}

inline constexpr HRESULT S_OK = 0;
// Non-negative, so it counts as a success even though it answers "no", as CanUnloadNow does.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
inline constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);

} // namespace qv::com
