#pragma once
// Process-wide names of the application and the small text, variant and path helpers the
// support library and the program stand on.
//
// Start-up and shutdown are explicit: main() calls qvCommonInit() first and qvCommonDone()
// last. The window part of this module (message font, cursor stack, window placement, average
// character size) lives in support/gui with its own init/done, which the program calls right
// after qvCommonInit() and right before qvCommonDone().
#include "platform/base/qvVariant.h"

#include <QByteArray>
#include <QCollatorSortKey>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

// Set by the application manager (qvCore); emptied by qvCommonDone().
extern QString ApplicationName;
extern QString ApplicationCaption;
extern QString ApplicationVersion;

void qvCommonInit();
void qvCommonDone();

// Path of a special folder by the shell's number (26: the per-user settings folder,
// $XDG_CONFIG_HOME); without a trailing "/". An unknown folder gives GetTempFolder().
QString GetSpecialFolderPath(int folder);
// "<settings folder>/<ApplicationName>/<ApplicationVersion>/"; creates nothing.
QString GetAppDataFolder();
// GetAppDataFolder() + "Log/".
QString GetLogFolder();
// The system's temporary folder with a trailing "/".
QString GetTempFolder();

// The text with `c` appended when it is not empty and does not end with `c`.
QString IncludeTrailingChar(const QString &text, QChar c);

// Frees the object, if any, and leaves the variable empty in any case.
template <class T>
void FreeObjectAndNil(T *&object)
{
    T *doomed = object;
    object = nullptr;
    delete doomed;
}
template <class T>
void FreeObjectAndNil(std::unique_ptr<T> &object)
{
    object.reset();
}

// Removes leading and trailing characters from 0 to 32 (the class library's Trim).
QString TrimBlanks(const QString &text);

// Display form of any variant: "Empty", "Null", "[0.5,1.a,2.7]" for arrays, the value's text
// otherwise; never throws (a failure gives "Ошибка в Str(): " and the message).
QString VariantToDisplayText(const Variant &value);
// "" for Empty and Null, otherwise the standard conversion to text (which may throw).
QString VarToStrOrEmpty(const Variant &value);
// 0 for Empty, Null and blank texts, otherwise the value as a 32-bit integer (throws
// EVariantError for a text that is neither a number nor "True"/"False").
std::int32_t VarToIntOrZero(const Variant &value);
// Whole texts equal without regard to case.
bool TextEquals(const QString &a, const QString &b);
// Orders texts so that two are TextEquals exactly when neither key is less than the other: a
// sorted index finds a text in a long list without comparing it with every entry.
class TextKey {
public:
    explicit TextKey(const QString &text);
    bool operator<(const TextKey &other) const;

private:
    bool m_empty = false;
    std::optional<QCollatorSortKey> m_sortKey;  // by the locale's collation
    QString m_folded;                           // the "C" locale: folded code points
};
// Splits at `delimiter` outside double quotes into `list` (cleared first; items trimmed,
// quotes kept). False for no list or a blank text; an empty delimiter gives true and no items.
bool SplitQuoted(const QString &text, QStringList *list, const QString &delimiter);
// The calling thread's last error text (qvLastError.h) without trailing blanks and dots.
QString LastErrorText();
// -1, 0 or 1: Empty < Null < other values; arrays by data size, then byte by byte; values of
// one kind in the variant library's order; different kinds -1; a failed comparison 1.
int CompareVariants(const Variant &a, const Variant &b);

// Processes pending window messages. Window code installs its handler; without one, Qt's
// events are processed when an application object exists.
void ProcessMessages();
void SetProcessMessagesHandler(std::function<void()> handler);

// ---- Text stamp and regional separators

// The first text, the separator and the second text when both texts are not empty; otherwise
// the one that is not empty; empty when both are.
QString JoinWithSeparator(const QString &first, const QString &separator, const QString &second);

// The regional separators as read from QLocale::system() at first use; tests may change them.
struct TFormatSettings {
    QChar DateSeparator;
    QChar TimeSeparator;
    QChar DecimalSeparator;
};
TFormatSettings &FormatSettings();

// Every line feed becomes a blank and every carriage return goes: a CR LF pair is one blank.
QString FlattenLineBreaks(const QString &text);

// ---- System details

// True for a 32-bit process on a 64-bit kernel. Throws EOSError when the kernel cannot be asked.
bool IsWow64();
// The decision itself: the process's pointer width in bits and the kernel's machine name.
bool IsWow64Machine(int processBits, const QString &kernelMachine);

// ---- Registry strings
//
// Every registry read of this module goes through one reader. The default finds nothing, so
// ReadRegistryString and GetAppPath give empty texts until the program installs a reader that
// stands on the registry layer.

enum class RegistryRoot : std::uint32_t {
    ClassesRoot = 0x80000000u,
    CurrentUser = 0x80000001u,
    LocalMachine = 0x80000002u,
};
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;

// One value as stored: its type and its data bytes (UTF-16LE for strings, with the terminator
// when the value was stored with one).
struct RegistryValueData {
    std::uint32_t type = 0;
    QByteArray data;
};
// Nothing when the key cannot be opened for querying or has no such value. An empty value name
// is the key's default value. Key paths use "\" between keys.
using RegistryValueReader = std::function<std::optional<RegistryValueData>(
    RegistryRoot root, const QString &keyPath, const QString &valueName)>;
// Installs the reader; an empty one restores the default. Not thread-safe: set it at start-up.
void SetRegistryValueReader(RegistryValueReader reader);

// A plain string value (REG_SZ) less its last character (the stored terminator); empty for an
// absent key or value, any other type or a failed read.
QString ReadRegistryString(RegistryRoot root, const QString &keyPath, const QString &valueName);
// The registered full file name of a program: the default value of its App Paths entry.
QString GetAppPath(const QString &programFileName);

// ---- Version information of binaries
//
// The project's binaries carry a fixed version record in their ELF section ".qvversion" (the
// platform's 52-byte fixed file information). Other files have none.

struct TFixedFileInfo {
    std::uint32_t dwSignature;  // 0xFEEF04BD
    std::uint32_t dwStrucVersion;
    std::uint32_t dwFileVersionMS;
    std::uint32_t dwFileVersionLS;
    std::uint32_t dwProductVersionMS;
    std::uint32_t dwProductVersionLS;
    std::uint32_t dwFileFlagsMask;
    std::uint32_t dwFileFlags;
    std::uint32_t dwFileOS;
    std::uint32_t dwFileType;
    std::uint32_t dwFileSubtype;
    std::uint32_t dwFileDateMS;
    std::uint32_t dwFileDateLS;
};
static_assert(sizeof(TFixedFileInfo) == 52);

// True and `info` filled when the file carries a version record; false otherwise (`info`
// untouched).
bool GetFileFixedInfo(const QString &fileName, TFixedFileInfo &info);
// "1.0.0.0" (all parts) or "1.0.0"; empty when the file has no version record.
QString GetFileVersionText(const QString &fileName, bool allParts);

} // namespace qv
