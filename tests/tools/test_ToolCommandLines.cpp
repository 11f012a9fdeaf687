// Every tool of the project answers "--help" with its usage and refuses an option it does not
// know, and neither writes anything: run in an empty folder with every place it could write to
// pointing into another empty folder. The desktop program has no options: whatever its first
// parameter is, it is the path to check.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qvGtestPrint.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

struct Tool {
    const char *name; // as its usage names it
    const char *path;
};

void PrintTo(const Tool &tool, std::ostream *os)
{
    *os << tool.name;
}

const Tool kTools[] = {
    {"orvane_makedemo", QV_TOOL_MAKEDEMO},
    {"orvane_rootca_shots", QV_TOOL_ROOTCA_SHOTS},
    {"certstore", QV_TOOL_CERTSTORE},
    {"orvane-reg", QV_TOOL_REG},
    {"orvane-shell", QV_TOOL_SHELL},
    {"bench_check_folder", QV_TOOL_BENCH_CHECK_FOLDER},
    {"bench_rootca_check", QV_TOOL_BENCH_ROOTCA_CHECK},
    {"bench_sign_large", QV_TOOL_BENCH_SIGN_LARGE},
    {"bench_verify", QV_TOOL_BENCH_VERIFY},
    {"bench_catalogue_depth", QV_TOOL_BENCH_CATALOGUE_DEPTH},
    {"bench_trust_lock", QV_TOOL_BENCH_TRUST_LOCK},
    {"bench_hive_read", QV_TOOL_BENCH_HIVE_READ},
    {"bench_catalogue_size", QV_TOOL_BENCH_CATALOGUE_SIZE},
    {"bench_settings_file", QV_TOOL_BENCH_SETTINGS_FILE},
    {"orvane-install", QV_TOOL_INSTALL_WORKER},
    {"orvane-uninstall", QV_TOOL_UNINSTALL},
};

QStringList FilesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Runs a program in the empty folder `cwd`, with every place it could write to under `places`.
class ProgramRun {
protected:
    QTemporaryDir cwd, places, tmp, cache;

    Outcome RunProgram(const char *program, const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", places.path() + "/home");
        env.insert("XDG_CONFIG_HOME", places.path() + "/config");
        env.insert("XDG_DATA_HOME", places.path() + "/data");
        env.insert("ORVANE_MACHINE_DIR", places.path() + "/machine");
        env.insert("ORVANE_USER_DIR", places.path() + "/user");
        env.insert("TMPDIR", tmp.path());
        env.insert("XDG_CACHE_HOME", cache.path()); // fonts' caches, not the program's
        env.insert("XDG_RUNTIME_DIR", cache.path());
        env.insert(extra);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.path());
        p.start(QString::fromUtf8(program), arguments);
        Outcome run;
        // A program that took the option for an argument runs on (a window, a bench): it fails here.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "still running after 30 s";
        }
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
};

class ToolCommandLine : public ProgramRun, public ::testing::TestWithParam<Tool> {
protected:
    Outcome Start(const QStringList &arguments) { return RunProgram(GetParam().path, arguments); }

    std::string UsageLine() const { return std::string("sage: ") + GetParam().name; }
};

TEST_P(ToolCommandLine, HelpPrintsTheUsageAndWritesNothing)
{
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{"-h"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome run = Start(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_THAT(run.out.toStdString(), HasSubstr(UsageLine()));
        EXPECT_THAT(run.err.toStdString(), IsEmpty());
        EXPECT_THAT(FilesUnder(cwd.path()), IsEmpty());
        EXPECT_THAT(FilesUnder(places.path()), IsEmpty());
        EXPECT_THAT(FilesUnder(tmp.path()), IsEmpty());
    }
}

TEST_P(ToolCommandLine, UnknownOptionIsRefusedWithTheUsageAndWritesNothing)
{
    for (const QStringList &arguments : {QStringList{"--no-such-option"}, QStringList{"--no-such-option", "x", "y"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome run = Start(arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_THAT(run.out.toStdString(), IsEmpty());
        EXPECT_THAT(run.err.toStdString(), HasSubstr(UsageLine()));
        EXPECT_THAT(FilesUnder(cwd.path()), IsEmpty());
        EXPECT_THAT(FilesUnder(places.path()), IsEmpty());
        EXPECT_THAT(FilesUnder(tmp.path()), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolCommandLine, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<Tool> &info) {
                             std::string name = info.param.name;
                             for (char &c : name) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return name;
                         });

// The desktop program, run until its first check has ended: the window closes itself once it has
// grabbed its picture.
class OrvaneCommandLine : public ProgramRun, public ::testing::Test {
protected:
    QString shot = tmp.path() + "/window.png";

    Outcome Open(const char *program, const QStringList &arguments)
    {
        QProcessEnvironment env;
        env.insert("ORVANE_SCREENSHOT", shot);
        return RunProgram(program, arguments, env);
    }
};

TEST_F(OrvaneCommandLine, ToolOptionsOpenTheWindow)
{
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{"--no-such-option", "x", "y"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QFile::remove(shot);
        const Outcome run = Open(QV_TOOL_ORVANE, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_THAT(run.out.toStdString(), IsEmpty());
        EXPECT_THAT(run.err.toStdString(), Not(HasSubstr("sage")));
        EXPECT_TRUE(QFileInfo(shot).size() > 0) << "the window did not open";
    }
}

// A first parameter that looks like an option is a path like any other, Qt's own options and the
// COM server's switches with two dashes too: one that names nothing only shows in the caption,
// without a row or a message; a file of that name in the current folder is checked (its companion
// holds no signature, so its row is a failed one). The parameters after it are not read.
TEST_F(OrvaneCommandLine, FirstParameterThatLooksLikeAnOptionIsAPath)
{
    const QString caption = QStringLiteral("Проверка подписей файлов");
    const struct {
        QStringList arguments;
        QStringList files; // made in the current folder for the run
        QStringList rows;
    } cases[] = {
        {{"-x"}, {}, {}},
        {{"--help"}, {}, {}},
        {{"--help"}, {"--help", "--help.sig"}, {"--help"}},
        {{"--version"}, {"--help", "--help.sig"}, {}},
        {{"-"}, {}, {}},
        {{"--"}, {}, {}},
        {{"-reverse"}, {"-reverse", "-reverse.sig"}, {"-reverse"}},
        {{"-style", "fusion", "b.txt"}, {"b.txt", "b.txt.sig"}, {}},
        {{"-platform", "nosuch", "b.txt"}, {"b.txt", "b.txt.sig"}, {}},
        {{"--REGSERVER"}, {}, {}},
        {{"--unregserver"}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + " with files: " + c.files.join(' ')).toStdString());
        for (const QString &name : c.files) {
            QFile f(cwd.path() + '/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a signature\n");
        }
        const Outcome run = Open(QV_ORVANE_PROBE, c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QStringList expected{"caption " + caption + " [" + c.arguments.first() + "]"};
        for (const QString &row : c.rows)
            expected << "row " + row + QStringLiteral("\tПодпись повреждена или имеет неверный формат");
        // The reason in brackets is the crypto library's wording, not the program's.
        QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        for (QString &line : lines)
            line.remove(QRegularExpression(QStringLiteral(" \\([^\t]*\\)$")));
        EXPECT_EQ(lines, expected);
        // No switch was run: nothing registered.
        for (const QString &file : FilesUnder(places.path()))
            EXPECT_FALSE(file.endsWith(".reg")) << file.toStdString();
        for (const QString &name : c.files)
            QFile::remove(cwd.path() + '/' + name);
    }
}

} // namespace
