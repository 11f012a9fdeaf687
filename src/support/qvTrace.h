#pragma once
// The trace log: nested operations ("Enter"/"Leave" lines indented by depth), exceptions and
// errors framed by delimiter lines, and a header block about the program and the machine,
// written through an output sink into a list of its own or into a file.
#include "support/qvOutput.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

namespace qv {

enum TqvTraceMode {
    tmTraceExcept,  // leaving the last open level clears the trace and prints the header anew
    tmTraceAll,     // everything is kept
};

class TqvTrace {
public:
    using TNotifyEvent = std::function<void(TqvTrace *Sender)>;

    // In memory: the trace writes into a list of its own.
    TqvTrace();
    // In a file, opened (appended to) at the first line.
    explicit TqvTrace(const QString &AFileName);
    // Drops open levels; deletes the file unless an exception was recorded or deletion is off.
    ~TqvTrace();
    TqvTrace(const TqvTrace &) = delete;
    TqvTrace &operator=(const TqvTrace &) = delete;

    TqvTraceMode Mode() const { return FMode; }
    void SetMode(TqvTraceMode value) { FMode = value; }
    QString FileName() const;
    void SetFileName(const QString &value);
    bool CanDeleteFile() const { return FCanDeleteFile; }
    void SetCanDeleteFile(bool value) { FCanDeleteFile = value; }
    const TNotifyEvent &OnPrintHeader() const { return FOnPrintHeader; }
    void SetOnPrintHeader(TNotifyEvent value) { FOnPrintHeader = std::move(value); }

    void Enter(const QString &AName, const QString &AParams);
    void Leave(const QString &AParams);
    // Forgets all open levels without writing.
    void LeaveAll();
    void Clear();
    void Print(const QString &AMessage);
    template <class... Args>
        requires(sizeof...(Args) > 0)
    void Print(const char *format, Args... args)
    {
        FOutput->Print(format, args...);
    }
    void PrintDelimLine();
    // An empty line, the delimiter line, the text, the delimiter line and an empty line.
    void PrintDelimText(const QString &AText);
    // Nothing for no exception. A handled one is recorded, which keeps the file.
    void AddException(const std::exception *AException, bool Handled);
    void AddError(const QString &AMessage);
    void PrintHeader();
    void PrintDefaultHeader();

private:
    QString FormatLevelLine(const QString &kind, const QString &params) const;
    void PrintSystemInfo();

    TqvTraceMode FMode = tmTraceExcept;
    std::unique_ptr<QStringList> FStorage;
    std::unique_ptr<QStringList> FLevels;
    std::unique_ptr<TqvOutput> FOutput;
    std::unique_ptr<QStringList> FExceptions;
    bool FCanDeleteFile = true;
    TNotifyEvent FOnPrintHeader;
};

// The exception's class name as the trace shows it ("EqvOutput", "runtime_error").
QString ExceptionClassName(const std::exception &e);

// Empty until a user of the module creates it; freed by qvTraceDone().
extern TqvTrace *GlobalTrace;
void qvTraceInit();
void qvTraceDone();

} // namespace qv
