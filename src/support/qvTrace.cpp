/*
 * Records a nested call trace through a TqvOutput, either into its own string list or into a file.
 * Enter pushes a level name and indents; Leave unindents and pops the level. In tmTraceExcept mode
 * the trace is cleared and its header reprinted whenever the outermost level is left, so only the
 * current top-level call's lines remain. AddException writes a framed exception line and drops
 * every level, and a handled exception is also kept in FExceptions with its stamp. On destruction
 * the trace file is deleted only when no handled exception was recorded and FCanDeleteFile allows
 * it.
 */
#include "support/qvTrace.h"

#include "support/qvCommon.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <unistd.h>

namespace qv {

TqvTrace *GlobalTrace = nullptr;

void qvTraceInit()
{
}

void qvTraceDone()
{
    FreeObjectAndNil(GlobalTrace);
}

namespace {

const QString notFound = QStringLiteral("Не найдено");

// The file of the module (program or shared library) that holds this code.
QString moduleFileName()
{
    Dl_info info{};
    link_map *map = nullptr;
    // dladdr1 with RTLD_DL_LINKMAP returns the link-map entry of the object that contains this
    // function, and for a shared library that entry carries its path.
    if (::dladdr1(reinterpret_cast<void *>(&moduleFileName), &info, reinterpret_cast<void **>(&map),
                  RTLD_DL_LINKMAP) != 0 &&
        map && map->l_name && map->l_name[0] != '\0')
        return QFile::decodeName(map->l_name);
    // The main program has no name in the link map.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString exceptionMessage(const std::exception &e)
{
    // The module's own exceptions supply their text through message(); any other std::exception
    // falls back to what(), decoded as UTF-8.
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

// Only the user's own regular file is removed; anything else at the name stays.
void deleteOwnFile(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the name is not a regular file and stays.
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(path.constData());
}

} // namespace

QString ExceptionClassName(const std::exception &e)
{
    const char *mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free below; when demangling
    // fails, the mangled name is used.
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    // The class's own name, without its namespaces.
    int depth = 0;
    // Each "::" at template depth zero cuts everything before it and restarts the scan. For
    // example, "qv::EqvOutput" becomes "EqvOutput", and "a::B<c::D>" becomes "B<c::D>", because
    // the colons inside the angle brackets are at depth one.
    for (qsizetype i = 0; i + 1 < name.size(); ++i) {
        const QChar c = name[i];
        if (c == QLatin1Char('<'))
            ++depth;
        else if (c == QLatin1Char('>'))
            --depth;
        else if (depth == 0 && c == QLatin1Char(':') && name[i + 1] == QLatin1Char(':')) {
            name.remove(0, i + 2);
            i = -1;
        }
    }
    return name;
}

TqvTrace::TqvTrace()
    : FStorage(std::make_unique<QStringList>()), FLevels(std::make_unique<QStringList>()),
      FOutput(std::make_unique<TqvOutput>()), FExceptions(std::make_unique<QStringList>())
{
    // The default trace writes to its own list, so the output has a target from construction
    // onward.
    FOutput->SetStorage(FStorage.get());
}

TqvTrace::TqvTrace(const QString &AFileName)
    : FLevels(std::make_unique<QStringList>()), FOutput(std::make_unique<TqvOutput>()),
      FExceptions(std::make_unique<QStringList>())
{
    FOutput->SetFileName(AFileName);
}

TqvTrace::~TqvTrace()
{
    // Levels and indentation are dropped before the output is destroyed.
    LeaveAll();
    // The name is taken now because FOutput, which holds it, is reset before the file is removed.
    const QString fileName = FOutput->FileName();
    FOutput.reset();
    FLevels.reset();
    FStorage.reset();
    // Only handled exceptions are appended to FExceptions, so AddException with Handled false does
    // not keep the file.
    if (FExceptions->isEmpty() && FCanDeleteFile && !fileName.isEmpty())
        deleteOwnFile(fileName);
}

QString TqvTrace::FileName() const
{
    return FOutput->FileName();
}

void TqvTrace::SetFileName(const QString &value)
{
    FOutput->SetFileName(value);
}

QString TqvTrace::FormatLevelLine(const QString &kind, const QString &params) const
{
    // The level number is the count minus one, so the first Enter prints level 0. With no levels,
    // the line shows the notFound text and -1.
    const QString name = FLevels->isEmpty() ? notFound : FLevels->last();
    return kind + QLatin1Char(':') + QString::number(FLevels->size() - 1) + QLatin1Char(':') + name +
           QStringLiteral(": ") + params;
}

void TqvTrace::Enter(const QString &AName, const QString &AParams)
{
    FLevels->append(AName);
    // The indent comes after the print, so the Enter line stands at the caller's depth and the
    // lines inside it one step deeper.
    FOutput->PrintAndIndent(FormatLevelLine(QStringLiteral("Enter"), AParams));
}

void TqvTrace::Leave(const QString &AParams)
{
    // The indent is removed before the print, so the Leave line lines up with its Enter line.
    FOutput->Unindent();
    FOutput->Print(FormatLevelLine(QStringLiteral("Leave"), AParams));
    if (!FLevels->isEmpty())
        FLevels->removeLast();
    // Leaving the outermost level in tmTraceExcept mode discards the whole trace and reprints the
    // header.
    if (FMode == tmTraceExcept && FLevels->isEmpty())
        Clear();
}

void TqvTrace::LeaveAll()
{
    FLevels->clear();
    FOutput->ClearIndent();
}

void TqvTrace::Clear()
{
    LeaveAll();
    FOutput->Clear();
    PrintHeader();
}

void TqvTrace::Print(const QString &AMessage)
{
    FOutput->Print(AMessage);
}

void TqvTrace::PrintDelimLine()
{
    FOutput->Print(FOutput->DelimLine());
}

void TqvTrace::PrintDelimText(const QString &AText)
{
    // The text is framed as a blank line, the delimiter, the text, the delimiter and another blank
    // line.
    FOutput->Print(QString());
    PrintDelimLine();
    FOutput->Print(AText);
    PrintDelimLine();
    FOutput->Print(QString());
}

void TqvTrace::AddException(const std::exception *AException, bool Handled)
{
    if (!AException)
        return;
    const QString text = QStringLiteral("Exception=") + ExceptionClassName(*AException) +
                         QStringLiteral(", Message=") + FlattenLineBreaks(exceptionMessage(*AException));
    // GetDateTimeString also becomes the previous stamp, so the tick of the next stamped line
    // counts from this moment.
    if (Handled)
        FExceptions->append(FOutput->GetDateTimeString() + QLatin1Char(' ') + text);
    PrintDelimText(text);
    // Levels are dropped after an exception, so the next Enter starts again at level 0.
    LeaveAll();
}

void TqvTrace::AddError(const QString &AMessage)
{
    PrintDelimText(AMessage);
}

void TqvTrace::PrintHeader()
{
    // When set, FOnPrintHeader replaces the default header entirely.
    if (FOnPrintHeader)
        FOnPrintHeader(this);
    else
        PrintDefaultHeader();
}

void TqvTrace::PrintDefaultHeader()
{
    const QString module = moduleFileName();
    PrintDelimLine();
    Print(QStringLiteral("Program Folder: ") + module);
    Print(QStringLiteral("Program Version: ") + GetFileVersionText(module, true));
    // The same folder and version lines are printed for two more executables, each located through
    // GetAppPath.
    const QString mapInfo = GetAppPath(QStringLiteral("MapInfow.exe"));
    Print(QStringLiteral("MapInfo Folder: ") + mapInfo);
    Print(QStringLiteral("MapInfo Version: ") + GetFileVersionText(mapInfo, true));
    const QString geoMedia = GetAppPath(QStringLiteral("GeoMedia.exe"));
    Print(QStringLiteral("GeoMedia Folder: ") + geoMedia);
    Print(QStringLiteral("GeoMedia Version: ") + GetFileVersionText(geoMedia, true));
    PrintDelimLine();
    PrintSystemInfo();
    PrintDelimLine();
    FOutput->Print(QString());
}

void TqvTrace::PrintSystemInfo()
{
    // The kernel stands for the operating system: its name, the numbers of its release and
    // its build description.
    struct utsname name {};
    QString system, build;
    int major = 0, minor = 0, patch = 0;
    if (::uname(&name) == 0) {
        system = QString::fromLocal8Bit(name.sysname);
        build = QString::fromLocal8Bit(name.version);
        // Up to three leading dot-separated numbers of the release are captured. For example,
        // "6.8.0-45-generic" gives 6, 8 and 0, and "5.15" gives 5, 15 and 0, because an absent
        // group converts to 0. If uname fails, the names stay empty and all numbers stay 0.
        static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
        const QRegularExpressionMatch match = numbers.match(QString::fromLocal8Bit(name.release));
        major = match.captured(1).toInt();
        minor = match.captured(2).toInt();
        patch = match.captured(3).toInt();
    }
    Print(QStringLiteral("Windows Version: %1 %2.%3.%4 %5")
              .arg(system, QString::number(major), QString::number(minor), QString::number(patch), build));
    Print(QStringLiteral("64bit: ") + VariantToDisplayText(Variant(IsWow64())));
    Print(QStringLiteral("Path: ") + qEnvironmentVariable("PATH"));
    Print(QStringLiteral("PathExt: ") + qEnvironmentVariable("PATHEXT"));
    Print(QStringLiteral("DecimalSeparator: (") + FormatSettings().DecimalSeparator + QLatin1Char(')'));
    Print(QStringLiteral("MDAC Version: (") +
          ReadRegistryString(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\DataAccess"),
                             QStringLiteral("Version")) +
          QLatin1Char(')'));
}

} // namespace qv
