#pragma once
// Process-wide names of the application and the small text, variant and path helpers the
// support library and the program stand on.
//
// Start-up and shutdown are explicit: main() calls qvCommonInit() first and qvCommonDone()
// last. The window part of this module (message font, cursor stack, window placement, average
// character size) lives in support/gui with its own init/done, which the program calls right
// after qvCommonInit() and right before qvCommonDone().
#include "platform/base/qvVariant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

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

} // namespace qv
