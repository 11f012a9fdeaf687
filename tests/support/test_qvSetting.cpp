/*
 * Tests TqvSettingManager and the TMemIniFile text beneath it. The tests cover load-and-save round
 * trips, how the byte-order mark picks and keeps an encoding, and the text each value kind is
 * saved as. They also cover files that cannot be read or written: each raises and leaves the file
 * as it was. The rest covers Boolean coercion on full and partial loads, case-blind lookups in
 * memory and the ini parsing rules. The SettingsFile fixture gives each test its own temporary
 * folder and raw byte access to one settings file in it.
 */
#include "support/qvSetting.h"

#include "platform/base/qvException.h"
#include "support/qvCommon.h"

#include "qvBoundedChild.h"
#include "qvFileSizeLimit.h"
#include "qvGtestPrint.h"
#include "qvTestEnv.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

using qv::TMemIniFile;
using qv::TqvSettingManager;
using qv::Variant;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so dir must stay declared above it: members are initialised in declaration
    // order.
    QString path = dir.path() + "/Orvane.ini";

    void write(const QByteArray &bytes)
    {
        QFile f(path);
        // ASSERT in a void helper returns only from write, not from the test; the test then fails
        // on what it reads back.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read() const
    {
        QFile f(path);
        // A file that is absent reads as this marker, so it cannot pass for an expected empty
        // file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Load everything and save it again, as the main window does on a run without changes.
    void roundTrip()
    {
        TqvSettingManager store;
        // Load with false takes every setting in the file, and Save with false writes every
        // setting, changed or not.
        store.Load(path, false);
        store.Save(path, false);
    }
};

QByteArray utf16(const QString &text, QStringEncoder::Encoding e)
{
    // Encodes without a byte-order mark; the tests prepend the mark they want.
    return QStringEncoder(e).encode(text);
}

// ---- the file format

TEST_F(SettingsFile, RoundTripDropsCommentsAndOutsideLines)
{
    // Traced: top=1 before any section and both comment lines are dropped, keys and values are
    // trimmed, and the later [main] merges into [Main] under its first spelling. Width's tab is
    // trimmed, "empty=" survives with an empty value, LF endings come back as CRLF, and each
    // section ends in a blank line.
    write("top=1\r\n; comment\r\n[Main]\r\n  FormPos = 10,20,300,400,1  \r\n\r\n;x=1\r\nempty=\r\n"
          "[COL_clFileName]\nWidth\t=250\n\n[main]\nedFullDir=-1\n");
    roundTrip();
    EXPECT_EQ(read(), "[Main]\r\nFormPos=10,20,300,400,1\r\nempty=\r\nedFullDir=-1\r\n\r\n"
                      "[COL_clFileName]\r\nWidth=250\r\n\r\n");
}

TEST_F(SettingsFile, Utf16WithMarkKeepsItsEncoding)
{
    const QString in = QStringLiteral("; комментарий\r\n[Секция]\r\n Ключ = Значение ✓ \r\nkey2=v\r\n");
    const QString out = QStringLiteral("[Секция]\r\nКлюч=Значение ✓\r\nkey2=v\r\n\r\n");
    // The comment and the spaces around key and value, the one after ✓ included, go, while the FF
    // FE mark makes the file come back as UTF-16LE with its mark; FE FF does the same for
    // big-endian.
    write("\xFF\xFE" + utf16(in, QStringEncoder::Utf16LE));
    roundTrip();
    EXPECT_EQ(read(), "\xFF\xFE" + utf16(out, QStringEncoder::Utf16LE));

    write("\xFE\xFF" + utf16(in, QStringEncoder::Utf16BE));
    roundTrip();
    EXPECT_EQ(read(), "\xFE\xFF" + utf16(out, QStringEncoder::Utf16BE));
}

TEST_F(SettingsFile, Utf8MarkKeptAndNoMarkMeansUtf8)
{
    // A UTF-8 mark is written back too.
    write("\xEF\xBB\xBF[S]\r\nk=Жж\r\n\r\n");
    roundTrip();
    EXPECT_EQ(read(), "\xEF\xBB\xBF[S]\r\nk=Жж\r\n\r\n");

    // With no file loaded there is no mark to keep, so the store writes plain UTF-8 with none.
    QFile::remove(path);
    TqvSettingManager store;
    store.SetValue("S", "k", QStringLiteral("Жж"));
    store.Save(path, false);
    EXPECT_EQ(read(), "[S]\r\nk=Жж\r\n\r\n");
}

TEST_F(SettingsFile, EmptyValuesRemoveKeysAndEmptySections)
{
    write("[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n\r\n");
    TqvSettingManager store;
    store.Load(path, false);
    // An empty Variant removes the key, unlike an empty string loaded from a file. B loses its
    // only key and is not written at all.
    store.SetValue("A", "x", Variant());
    store.SetValue("B", "z", Variant());
    store.Save(path, false);
    EXPECT_EQ(read(), "[A]\r\ny=2\r\n\r\n");
}

TEST_F(SettingsFile, ValueTextsByKind)
{
    TqvSettingManager store;
    store.SetValue("K", "text", "a=b");
    store.SetValue("K", "yes", true);
    store.SetValue("K", "no", false);
    store.SetValue("K", "int", 42);
    store.SetValue("K", "byte", Variant::fromUInt8(200));
    // 0x100000007 keeps its low 32 bits only, which are 7.
    store.SetValue("K", "big", Variant(0x100000007LL));  // written as a 32-bit integer
    store.SetValue("K", "null", Variant::null());
    store.SetValue("K", "array", Variant::fromByteArray("x"));
    store.SetValue("K", "date", Variant::fromDate(qv::EncodeDateTime(2030, 5, 6, 7, 8, 9)));
    // Add returns the setting; one typed stConfiguration is left out of the file, as are the null
    // and the byte array.
    store.Add("K", "config", "hidden")->SetSettingType(qv::stConfiguration);
    store.Save(path, false);
    // True and False are written as 1 and 0, and a date as its date part through DateToStr. Text
    // holding '=' is written as it is.
    const QString expected = QStringLiteral("[K]\r\ntext=a=b\r\nyes=1\r\nno=0\r\nint=42\r\nbyte=200\r\nbig=7\r\n"
                                            "date=%1\r\n\r\n")
                                 .arg(qv::DateToStr(qv::EncodeDate(2030, 5, 6)));
    EXPECT_EQ(QString::fromUtf8(read()), expected);
}

TEST_F(SettingsFile, FloatUsesTheRegionalSeparator)
{
    TqvSettingManager store;
    store.SetValue("K", "f", 1.5);
    store.Save(path, false);
    // The separator comes from the system locale, not from FormatSettings.
    EXPECT_EQ(QString::fromUtf8(read()), "[K]\r\nf=1" + QLocale::system().decimalPoint() + "5\r\n\r\n");

    TqvSettingManager again;
    // Adding f as a double first makes the partial load turn the text back into a double.
    again.Add("K", "f", 0.0);
    again.Load(path, true);
    EXPECT_EQ(again.GetValue("K", "f").toDouble(), 1.5);
}

TEST_F(SettingsFile, DateLosesItsTimeOfDay)
{
    TqvSettingManager store;
    store.SetValue("K", "d", Variant::fromDate(qv::EncodeDateTime(2031, 7, 4, 13, 30, 0)));
    store.Save(path, false);
    TqvSettingManager again;
    // The date-typed default makes the load read the text back as a date, and the time of day is
    // gone.
    again.Add("K", "d", Variant::fromDate(0));
    again.Load(path, true);
    EXPECT_TRUE(again.GetValue("K", "d").isDate());
    EXPECT_EQ(again.GetValue("K", "d").toDate(), qv::EncodeDate(2031, 7, 4));
}

TEST_F(SettingsFile, OnlyModifiedSkipsUnchangedSettings)
{
    TqvSettingManager store;
    store.Add("K", "old", "1");
    store.SetValue("K", "new", "2");
    // Add does not mark a setting modified, SetValue does, so Save with true writes new only.
    store.Save(path, true);
    EXPECT_EQ(read(), "[K]\r\nnew=2\r\n\r\n");
}

// ---- failures

TEST_F(SettingsFile, MissingFileLoadsNothing)
{
    TqvSettingManager store;
    // A missing file raises nothing and adds nothing.
    store.Load(path, false);
    EXPECT_EQ(store.Count(), 0);
}

TEST_F(SettingsFile, UnreadableFileIsReportedAndNotOverwritten)
{
    // Each would load with U+FFFD in place of what it cannot decode, and be rewritten so.
    const QByteArray text = utf16(QStringLiteral("[Main]\r\nFormPos=1,2,3,4,1\r\n"), QStringEncoder::Utf16LE);
    const QByteArray textBE = utf16(QStringLiteral("[Main]\r\nFormPos=1,2,3,4,1\r\n"), QStringEncoder::Utf16BE);
    // Case one holds the bytes C0 C1, which UTF-8 never uses. The LE case has one byte too many
    // and the BE case one byte too few for whole code units.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"not UTF-8", "[Main]\r\nFormPos=\xC0\xC1 not UTF-8\r\n"},
        {"UTF-16LE of odd length", "\xFF\xFE" + text + "\n"},
        {"UTF-16BE of odd length", "\xFE\xFF" + textBE.left(textBE.size() - 1)},
    };
    // The class library's message with the program's own reason, as the main window shows it.
    const QString message = QStringLiteral("Cannot open file \"%1\". Текст не соответствует своей кодировке").arg(path);
    // Returns the message of an EFOpenError, or a marker when nothing was raised; any other
    // exception leaves the lambda and fails the test.
    const auto raised = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const qv::EFOpenError &e) {
            return e.message();
        }
        return QStringLiteral("<nothing raised>");
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        TqvSettingManager store;
        EXPECT_EQ(raised([&] { store.Load(path, false); }), message);
        // The save must refuse even with a change to write, since it could only write back what
        // the load could not read.
        store.SetValue("Main", "FormPos", "1,2,3,4,1");
        EXPECT_EQ(raised([&] { store.Save(path, false); }), message);
        // The bytes are exactly as written.
        EXPECT_EQ(read(), c.bytes);
    }
}

// What is no regular file, or far larger than any settings file, is unreadable at once: a FIFO
// would wait for a writer for good and a link to /dev/zero would grow without end (each runs in a
// child with a deadline and a memory bound). The save raises too and leaves it as it was.
TEST_F(SettingsFile, SettingsThatCannotBeReadInBoundsAreUnreadableAtOnce)
{
    // The POSIX calls below need the path in the file system's encoding.
    const QByteArray native = QFile::encodeName(path);
    const struct {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"folder", [&] { ASSERT_TRUE(QDir().mkdir(path)); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); }},
        {"one byte over the cap",
         [&] { write("[Main]\r\nFormPos=1,2,3,4,1\r\n;" + QByteArray(TMemIniFile::MaxFileSize - 27, ' ')); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left at the path, whether a folder or a file or link.
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.make();
        // lstat describes the entry itself, not what a link points at, so a save that replaced the
        // link would show.
        struct stat before {};
        ASSERT_EQ(::lstat(native.constData(), &before), 0);
        // Exit codes of the child: Refused only when both the load and the save raise EFOpenError.
        enum { Refused, LoadRead, SaveRead, OtherError };
        const ChildOutcome child = RunInChild([&](QByteArray &) {
            BoundChild();
            TqvSettingManager store;
            try {
                store.Load(path, false);
                // A load that returns at all has read the entry, which counts as a failure here.
                return int(LoadRead);
            } catch (const qv::EFOpenError &) {
            } catch (...) {
                return int(OtherError);
            }
            store.SetValue("Main", "FormPos", "1,2,3,4,1");
            try {
                store.Save(path, false);
                return int(SaveRead);
            } catch (const qv::EFOpenError &) {
            } catch (...) {
                return int(OtherError);
            }
            return int(Refused);
        });
        // A child that did not exit was stopped by its bound, meaning it waited or kept reading.
        EXPECT_TRUE(child.exited) << "a wait or a growth without end";
        EXPECT_EQ(child.code, int(Refused));
        struct stat after {};
        ASSERT_EQ(::lstat(native.constData(), &after), 0);
        // Same inode, mode and size: the save neither replaced the entry nor wrote into it.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

TEST_F(SettingsFile, FailedWriteLeavesTheOldFileWhole)
{
    const QByteArray old("[Main]\r\nFormPos=1,2,3,4,1\r\n\r\n");
    write(old);
    TqvSettingManager store;
    store.Load(path, false);
    // 100000 characters are far past the 4096-byte file size limit set below, so the write stops
    // part-way.
    store.SetValue("Main", "Big", QString(100000, 'x'));

    // The write runs out of file size part-way (as on a full disk), in a child process.
    const ChildOutcome child = RunWithFileSizeLimitCatching<qv::EFCreateError>(4096, [&] { store.Save(path, false); });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.code, 1);
    EXPECT_EQ(QString::fromUtf8(child.report),
              "Cannot create file \"" + path + "\". " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(read(), old);
    // Only the settings file remains, so the save wrote no partial file beside it that was left
    // behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Orvane.ini"}) << "no temporary left";
    // A folder that does not exist makes the save raise EFCreateError.
    EXPECT_THROW(store.Save(dir.path() + "/missing/Orvane.ini", false), qv::EFCreateError);
}

// ---- the program's own keys across runs

TEST_F(SettingsFile, MainWindowAndCertWorkKeysAcrossRuns)
{
    {   // first run: no file
        TqvSettingManager store;
        store.Load(path, false);
        // With no file, ReadInteger gives the default, 0.
        EXPECT_EQ(store.ReadInteger("Main", "edFullDir", 0), 0);
        EXPECT_FALSE(store.Exists("Main", "FormPos"));
        store.SetValue("CertWork", "ShowNoInstalled", true);
        store.SetValue("Main", "FormPos", "10,20,300,400,2");
        store.SetValue("COL_clFileName", "Width", 250);
        store.SetValue("Main", "edFullDir", -1);
        store.Save(path, false);
    }
    // Sections come in the order they were first set. edFullDir, set last, goes into the Main
    // section already there, and true is saved as 1.
    EXPECT_EQ(read(), "[CertWork]\r\nShowNoInstalled=1\r\n\r\n[Main]\r\nFormPos=10,20,300,400,2\r\nedFullDir=-1\r\n\r\n"
                      "[COL_clFileName]\r\nWidth=250\r\n\r\n");
    {   // second run: everything comes back as text
        TqvSettingManager store;
        store.Load(path, false);
        EXPECT_EQ(store.ReadInteger("Main", "edFullDir", 0), -1);
        // Section and key lookups ignore case.
        ASSERT_TRUE(store.Exists("main", "formpos"));
        EXPECT_EQ(qv::VarToStrOrEmpty(store.GetValue("Main", "FormPos")), "10,20,300,400,2");
        EXPECT_EQ(qv::VarToIntOrZero(store.GetValue("COL_clFileName", "Width")), 250);
        ASSERT_TRUE(store.Exists("CertWork", "ShowNoInstalled"));
        EXPECT_TRUE(store.Find("CertWork", "ShowNoInstalled")->AsBoolean());
        store.SetValue("CertWork", "ShowNoInstalled", false);
        // A differently cased name updates the existing setting, and the file keeps the spelling
        // FormPos.
        store.SetValue("main", "FORMPOS", "1,2,3,4,1");
        store.Save(path, false);
    }
    EXPECT_EQ(read(), "[CertWork]\r\nShowNoInstalled=0\r\n\r\n[Main]\r\nFormPos=1,2,3,4,1\r\nedFullDir=-1\r\n\r\n"
                      "[COL_clFileName]\r\nWidth=250\r\n\r\n");
    {   // third run: the unticked filter stays unticked
        TqvSettingManager store;
        store.Load(path, false);
        EXPECT_FALSE(store.Find("CertWork", "ShowNoInstalled")->AsBoolean());
    }
}

TEST_F(SettingsFile, HandWrittenSubfolderOptionAndNonIntegers)
{
    write("[Main]\r\nedFullDir=1\r\n");
    TqvSettingManager store;
    store.Load(path, false);
    EXPECT_EQ(store.ReadInteger("Main", "edFullDir", 0), 1);
    store.SetValue("Main", "edFullDir", "False");
    // The text "False" is no integer, so the default 0 comes back.
    EXPECT_EQ(store.ReadInteger("Main", "edFullDir", 0), 0) << "not an integer: the default";
    store.SetValue("Main", "edFullDir", true);
    EXPECT_EQ(store.ReadInteger("Main", "edFullDir", 7), 7) << "a Boolean reads as True";
}

// ---- Boolean coercion of full and partial loads

struct BoolLoadCase {
    const char *name;
    // The Boolean given to Add before the load, which fixes the setting's kind.
    bool initial;
    const char *text;
    // Expected after Load with onlyExisting false; the field below is for true.
    bool afterFullLoad;
    bool afterPartialLoad;
};
// Gtest prints the case by its name, not its bytes.
void PrintTo(const BoolLoadCase &c, std::ostream *os) { *os << c.name; }  // the case, not its bytes

class BooleanLoad : public SettingsFile, public ::testing::WithParamInterface<BoolLoadCase> {};

// The table shows the pattern: on a full load only "0" gives False. On a partial load "False"
// gives False and "maybe" keeps the value the setting held, for example initial true with "maybe"
// stays true.
TEST_P(BooleanLoad, Coerces)
{
    const BoolLoadCase &c = GetParam();
    write(QByteArray("[CertWork]\r\nShowNoInstalled=") + c.text + "\r\n");
    for (bool onlyExisting : {false, true}) {
        TqvSettingManager store;
        store.Add("CertWork", "ShowNoInstalled", c.initial);
        store.Load(path, onlyExisting);
        const Variant v = store.GetValue("CertWork", "ShowNoInstalled");
        ASSERT_TRUE(v.isBoolean());
        EXPECT_EQ(v.toBool(), onlyExisting ? c.afterPartialLoad : c.afterFullLoad) << "onlyExisting " << onlyExisting;
        EXPECT_TRUE(store.Loaded("CertWork", "ShowNoInstalled"));
        // A setting counts as modified exactly when the load changed its value from the initial
        // one.
        EXPECT_EQ(store.Modified("CertWork", "ShowNoInstalled"), v.toBool() != c.initial);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BooleanLoad,
    ::testing::Values(BoolLoadCase{"one", false, "1", true, true}, BoolLoadCase{"zero", true, "0", false, false},
                      BoolLoadCase{"false_word", false, "False", true, false},
                      BoolLoadCase{"true_word", false, "true", true, true},
                      BoolLoadCase{"minus_one", false, "-1", true, true},
                      BoolLoadCase{"empty_text", false, "", true, false},
                      BoolLoadCase{"other_text", true, "maybe", true, true},
                      BoolLoadCase{"other_text_false", false, "maybe", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Adding again under a name held by a Boolean keeps it Boolean. 0.0 and byte 0 give False, 5 gives
// True, and null gives True.
TEST(SettingAdd, CoercionOfNonTextValues)
{
    TqvSettingManager store;
    store.Add("S", "b", true);
    store.Add("S", "b", 0.0);
    EXPECT_FALSE(store.GetValue("S", "b").toBool());
    store.Add("S", "b", 5);
    EXPECT_TRUE(store.GetValue("S", "b").toBool());
    store.Add("S", "b", Variant::fromUInt8(0));
    EXPECT_FALSE(store.GetValue("S", "b").toBool());
    store.Add("S", "b", Variant::null());
    EXPECT_TRUE(store.GetValue("S", "b").toBool());
}

// ---- the store in memory

TEST(SettingStore, ChangeDetection)
{
    TqvSettingManager store;
    qv::TqvSetting *s = store.Add("S", "k", "1");
    EXPECT_FALSE(s->Modified());
    s->SetValue("1");
    EXPECT_FALSE(s->Modified()) << "same value";
    s->SetValue(1);
    // The text "1" and the integer 1 differ in kind, and that counts as a change.
    EXPECT_TRUE(s->Modified()) << "integer over text";
    s->SetModified(false);
    s->SetAsInteger(5);
    EXPECT_FALSE(s->Modified()) << "typed writes bypass change detection";
    EXPECT_EQ(s->AsInteger(), 5);
}

TEST(SettingStore, ConvertingViews)
{
    // The constructor takes section, name and value.
    qv::TqvSetting s("S", "k", "1");
    EXPECT_TRUE(s.AsBoolean());
    for (const auto &[value, expected] : std::vector<std::pair<Variant, bool>>{
             {Variant("0"), false}, {Variant("yes"), true}, {Variant(true), true}, {Variant(false), false},
             {Variant(), false}, {Variant::null(), false}, {Variant("Ttt"), true}}) {
        s.SetValue(value);
        EXPECT_EQ(s.AsBoolean(), expected) << qv::VariantToDisplayText(value).toStdString();
    }
    s.SetValue("x");
    EXPECT_EQ(s.AsInteger(), 0);
    s.SetValue(2.5);
    EXPECT_EQ(s.AsInteger(), 2);
    s.SetValue(true);
    // True reads as the integer -1, and "x" as 0.
    EXPECT_EQ(s.AsInteger(), -1);
}

TEST(SettingStore, LookupsReadsAndChecks)
{
    // An empty name for the default section falls back to Common.
    TqvSettingManager store(QString{});
    EXPECT_EQ(store.DefaultSection(), "Common");
    EXPECT_EQ(TqvSettingManager("Mine").DefaultSection(), "Mine");

    store.SetValue("Main", "FormPos", "a");
    // Names match without case, so this updates the first setting and keeps its spelling
    // Main/FormPos.
    store.SetValue("MAIN", "formpos", "b");
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.Items(0)->Section(), "Main");
    EXPECT_EQ(store.Items(0)->Name(), "FormPos");
    EXPECT_EQ(store.GetValue("Main", "FormPos").toString(), "b");

    // The two-argument form uses the default section, here Common.
    store.SetValue("n", "12");
    EXPECT_EQ(store.ReadInteger("n", 3), 12);
    EXPECT_EQ(store.ReadInteger("none", 3), 3);
    EXPECT_TRUE(store.GetValue("none").isEmpty());
    EXPECT_EQ(store.ReadString("none", "d"), "d");

    // CheckInteger does not add a setting that is missing.
    store.CheckInteger("missing", 1, 4, 2);
    EXPECT_FALSE(store.Exists("missing"));
    store.SetValue("c", "5");
    // 5 lies outside 1..4, so the setting becomes the default 2, stored as Int32.
    store.CheckInteger("c", 1, 4, 2);
    EXPECT_EQ(store.GetValue("c").kind(), qv::VarKind::Int32);
    EXPECT_EQ(store.GetValue("c").toInt(), 2);
    store.SetValue("c", "x");
    // Text that is no integer is replaced by the default given, here 9.
    store.CheckInteger("c", 9);
    EXPECT_EQ(store.GetValue("c").toInt(), 9);

    store.SetValue("null", Variant::null());
    EXPECT_EQ(store.ReadString("null", "d"), "");
    // Null reads as an empty string but raises on ReadInteger.
    EXPECT_THROW(store.ReadInteger("null", 0), qv::EVariantError);

    // Deleting an unknown name and indexing at Count both raise EListError.
    EXPECT_THROW(store.Delete("nothing"), qv::EListError);
    EXPECT_THROW(store.Items(store.Count()), qv::EListError);
    const int before = store.Count();
    store.Delete("MAIN", "FORMPOS");
    EXPECT_EQ(store.Count(), before - 1);
    EXPECT_FALSE(store.Exists("Main", "FormPos"));
    // Those after the deleted one move up and are still found where they now are.
    EXPECT_EQ(store.IndexOf("c"), store.Count() - 2);
    EXPECT_EQ(store.Find("Common", "NULL"), store.Items(store.Count() - 1));
}

TEST(SettingStore, GlobalInstance)
{
    // Init creates the global store with the Common default; Done frees it and sets it back to
    // null.
    qv::qvSettingInit();
    ASSERT_NE(qv::SettingManager, nullptr);
    EXPECT_EQ(qv::SettingManager->DefaultSection(), "Common");
    qv::qvSettingDone();
    EXPECT_EQ(qv::SettingManager, nullptr);
}

TEST(IniFile, ParsingRules)
{
    TMemIniFile ini(QString{});
    // Traced: x=0 before any section is ignored, a lone CR ends a line, and " a = 1 " is trimmed.
    // The duplicate A=2 and the line "lone" are kept as lines, and "[ a ]" is trimmed and merged
    // into A. b=c=d splits at the first '=', and [B] is kept though it is empty.
    ini.SetText("x=0\r[A]\r\n a = 1 \rA=2\n\n[ a ]\nb=c=d\nlone\n[B]\r\n");
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B"}));
    EXPECT_EQ(ini.ReadString("a", "A", "-"), "1") << "first occurrence, case ignored";
    EXPECT_EQ(ini.ReadString("A", "b", "-"), "c=d");
    EXPECT_FALSE(ini.ValueExists("A", "lone"));
    EXPECT_FALSE(ini.ValueExists("", "x"));
    ini.WriteString("A", "a", "9");
    ini.WriteString("C", "k", "v");
    ini.DeleteKey("A", "b");
    // WriteString changes the first a in place, a new section C goes at the end, and "lone" and
    // the duplicate stay in the text.
    EXPECT_EQ(ini.Text(), "[A]\r\na=9\r\nA=2\r\nlone\r\n\r\n[B]\r\n\r\n[C]\r\nk=v\r\n\r\n");
    // Deleting the first of a key leaves the next one to be found; later keys are still found.
    ini.WriteString("A", "z", "last");
    // Deleting removes the first a only, so the duplicate A=2 is found next, and z after it is
    // still found.
    ini.DeleteKey("a", "A");
    EXPECT_EQ(ini.ReadString("A", "a", "-"), "2");
    ini.DeleteKey("A", "a");
    EXPECT_FALSE(ini.ValueExists("A", "a"));
    EXPECT_EQ(ini.ReadString("A", "Z", "-"), "last");
    EXPECT_EQ(ini.Text(), "[A]\r\nlone\r\nz=last\r\n\r\n[B]\r\n\r\n[C]\r\nk=v\r\n\r\n");
}

} // namespace
