#pragma once
// The line writer: text lines to no target, a string list or a text file, each stamped with
// the date, the time and the time since the previous stamped line, indented by a nesting
// level, seen by one observer, all under the sink's own re-entrant lock.
#include "platform/base/qvException.h"

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace qv {

enum TqvOutputMode { mmNone, mmMemory, mmFile };

QV_DECLARE_EXCEPTION(EqvOutput, Exception)

class TqvOutput;
// Called inside the sink's lock with the message as printed, without prefix or indentation.
using TqvOutputPrintEvent = std::function<void(TqvOutput *AOutput, QString AMessage)>;

// The clock of every sink: local date-time to the millisecond. Tests install a fixed one; an
// empty function restores the system clock.
void SetOutputClock(std::function<QDateTime()> clock);

class TqvOutput {
public:
    TqvOutput();
    ~TqvOutput();
    TqvOutput(const TqvOutput &) = delete;
    TqvOutput &operator=(const TqvOutput &) = delete;

    bool Ready() const { return FMode != mmNone; }
    TqvOutputMode Mode() const { return FMode; }

    // The target list; not owned. Setting drops the current target (an open file is closed).
    QStringList *Storage() const { return FStorage; }
    void SetStorage(QStringList *value);
    // The target file. Setting drops the current target; an empty name leaves no target. The
    // name is kept when the sink is switched to a list.
    QString FileName() const { return FFileName; }
    void SetFileName(const QString &value);

    bool InprintDate() const { return FInprintDate; }
    void SetInprintDate(bool value) { FInprintDate = value; }
    bool InprintTime() const { return FInprintTime; }
    void SetInprintTime(bool value) { FInprintTime = value; }
    bool InprintTick() const { return FInprintTick; }
    void SetInprintTick(bool value) { FInprintTick = value; }
    QString DelimLine() const { return FDelimLine; }
    void SetDelimLine(const QString &value) { FDelimLine = value; }
    const TqvOutputPrintEvent &OnPrint() const { return FOnPrint; }
    void SetOnPrint(TqvOutputPrintEvent value) { FOnPrint = std::move(value); }

    // One line. Throws EqvOutput without a target or when the file cannot be opened, and
    // EInOutError when a line cannot be written.
    void Print(const QString &AMessage);
    // printf-style format ("%s" takes UTF-8: pass qUtf8Printable(text)).
    template <class... Args>
        requires(sizeof...(Args) > 0)
    void Print(const char *format, Args... args)
    {
        Print(QString::asprintf(format, args...));
    }
    void PrintAndIndent(const QString &AMessage);
    void PrintAndUnindent(const QString &AMessage);
    void Indent();
    void Unindent();
    void ClearIndent();
    // Empties the list, or leaves an empty, closed file.
    void Clear();
    // The stamp prefix for this moment, which becomes the previous stamp. Takes no lock.
    QString GetDateTimeString();

private:
    void CheckReady() const;
    void ResetTarget();
    void OpenFile(bool append);
    void CloseFile();
    void WriteLine(const QString &line);

    bool FOpened = false;
    QRecursiveMutex FCriticalSection;
    std::atomic<TqvOutputMode> FMode{mmNone};
    QStringList *FStorage = nullptr;
    QString FFileName;
    int FFile = -1;
    int FIndentCount = 0;
    bool FInprintDate = true;
    bool FInprintTime = true;
    bool FInprintTick = true;
    QDateTime FPrevTime;
    QString FDelimLine;
    TqvOutputPrintEvent FOnPrint;
};

} // namespace qv
