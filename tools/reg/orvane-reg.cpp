// orvane-reg: reads and writes text values of the registry hives, like the platform's own
// registry command. The install and uninstall steps use it for "InstallPath" and to move a staged
// registration to the place the files will have.
#include "platform/base/qvLastError.h"
#include "platform/registry/Registry.h"

#include <QStringDecoder>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <exception>

namespace reg = qv::reg;

namespace {

// Printed on stdout when asked for help and on stderr after wrong use; the exit statuses it lists
// are the Status values below.
const char kUsage[] =
    "Usage: orvane-reg COMMAND ROOT KEY NAME [VALUE]\n"
    "\n"
    "  query ROOT KEY NAME          print a text value (NAME \"\" is the default value)\n"
    "  set ROOT KEY NAME VALUE      write a text value, creating the key\n"
    "  delete ROOT KEY NAME         delete a value; the key goes too when nothing is left in it\n"
    "  relocate ROOT KEY FROM TO    in KEY and below, every text (REG_SZ, REG_EXPAND_SZ, each string\n"
    "                               of a REG_MULTI_SZ) that is the path FROM or lies inside it names\n"
    "                               the same place under TO, all in one write, every other byte kept;\n"
    "                               a trailing \"/\" of FROM or TO is dropped; prints \"N values moved\"\n"
    "                               or \"nothing matched FROM\"\n"
    "\n"
    "ROOT: HKLM, HKCR or HKCU (or their long names). KEY uses \"\\\" between its parts.\n"
    "Names and values are UTF-8 text.\n"
    "The hives live under $ORVANE_MACHINE_DIR (default /var/lib/orvane) and $ORVANE_USER_DIR.\n"
    "Exit status: 0 success, 1 wrong use, 2 the key or value is missing (or is not text),\n"
    "3 the registry cannot be read or written; every failure prints its reason.\n";

// Missing also covers a value that exists but is not text, so a caller can treat "no usable text"
// as one case.
enum Status { Done = 0, WrongUse = 1, Missing = 2, Failed = 3 };

// Prints one line on stderr and hands back the status, so each caller can return the result of
// Fail as its exit status.
int Fail(int status, const QString &text)
{
    std::fprintf(stderr, "orvane-reg: %s\n", text.toUtf8().constData());
    return status;
}

// A failed call: a key or value that is not there, or the registry layer's reason.
int FailCall(reg::LONG code, const QString &missing, const QString &what = QString())
{
    if (code == reg::ERROR_FILE_NOT_FOUND)
        return Fail(Missing, missing);
    // Any other code takes its reason from the last-error slot, prefixed by `what` when given,
    // e.g. "cannot create HKLM\Software\X: <reason>", with status 3.
    const QString why = qv::GetLastErrorSlot().text;
    return Fail(Failed, what.isEmpty() ? why : what + QStringLiteral(": ") + why);
}

reg::HKEY RootOf(const QString &name)
{
    // Case is ignored, so "hkcu" and "Hkey_Current_User" both work; an unknown name gives nullptr,
    // which Run treats as wrong use.
    const QString n = name.toUpper();
    if (n == QLatin1String("HKLM") || n == QLatin1String("HKEY_LOCAL_MACHINE"))
        return reg::HKEY_LOCAL_MACHINE;
    if (n == QLatin1String("HKCR") || n == QLatin1String("HKEY_CLASSES_ROOT"))
        return reg::HKEY_CLASSES_ROOT;
    if (n == QLatin1String("HKCU") || n == QLatin1String("HKEY_CURRENT_USER"))
        return reg::HKEY_CURRENT_USER;
    return nullptr;
}

// "/a/b/" and "/a/b" name one folder; "/" stays itself.
QString WithoutTrailingSlash(QString path)
{
    // Every trailing slash goes: "/a//" becomes "/a" and "//" becomes "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// `key` is the path below `root` (empty for the root itself); `keyText` is used only in messages.
struct Command {
    reg::HKEY root;
    QString keyText; // "HKLM\KEY" for messages
    QString key;
};

// Opens the key for reading only and closes it before judging the result; only REG_SZ and
// REG_EXPAND_SZ values are printed, with a newline, and any other type counts as Missing.
int Query(const Command &c, const QString &name)
{
    reg::HKEY key = nullptr;
    reg::LONG r = reg::RegOpenKeyEx(c.root, c.key, 0, reg::KEY_QUERY_VALUE, &key);
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QStringLiteral("no key %1").arg(c.keyText));
    reg::DWORD type = reg::REG_NONE;
    QByteArray data;
    r = reg::RegQueryValue(key, name, &type, &data);
    reg::RegCloseKey(key);
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QStringLiteral("no value '%1' in %2").arg(name, c.keyText));
    if (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ)
        return Fail(Missing, QStringLiteral("value '%1' in %2 is not text").arg(name, c.keyText));
    std::fputs(reg::RegDataToString(data).toUtf8().append('\n').constData(), stdout);
    return Done;
}

// Creates the key and any parents when needed and always writes REG_SZ, so an existing value of
// another type is replaced by text.
int Set(const Command &c, const QString &name, const QString &value)
{
    reg::HKEY key = nullptr;
    reg::LONG r = reg::RegCreateKeyEx(c.root, c.key, reg::KEY_ALL_ACCESS, &key);
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QString(), QStringLiteral("cannot create %1").arg(c.keyText));
    const QByteArray data = reg::StringToRegData(value);
    r = reg::RegSetValueEx(key, name, reg::REG_SZ, data.constData(), reg::DWORD(data.size()));
    reg::RegCloseKey(key);
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QString(), QStringLiteral("Failed to set data for '%1'").arg(name));
    return Done;
}

// A key that is not there counts as done, so deleting twice gives status 0 both times.
int Delete(const Command &c, const QString &name)
{
    reg::HKEY key = nullptr;
    reg::LONG r = reg::RegOpenKeyEx(c.root, c.key, 0, reg::KEY_READ | reg::KEY_SET_VALUE, &key);
    if (r == reg::ERROR_FILE_NOT_FOUND)
        return Done; // nothing to delete
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QString(), QStringLiteral("cannot open %1").arg(c.keyText));
    r = reg::RegDeleteValue(key, name);
    QStringList values, keys;
    // A value that is already gone is no failure; the remaining values and subkeys are still
    // listed to decide whether the key can go.
    if (r == reg::ERROR_SUCCESS || r == reg::ERROR_FILE_NOT_FOUND) {
        r = reg::RegEnumValueNames(key, &values);
        if (r == reg::ERROR_SUCCESS)
            r = reg::RegEnumKeys(key, &keys);
    }
    reg::RegCloseKey(key);
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QString(), QStringLiteral("cannot delete '%1' from %2").arg(name, c.keyText));
    // The key goes only when it holds neither values nor subkeys, and never when it is the root
    // itself (empty key path); a key already gone by then is no failure.
    if (values.isEmpty() && keys.isEmpty() && !c.key.isEmpty()) {
        r = reg::RegDeleteKey(c.root, c.key);
        if (r != reg::ERROR_SUCCESS && r != reg::ERROR_FILE_NOT_FOUND)
            return FailCall(r, QString(), QStringLiteral("cannot delete %1").arg(c.keyText));
    }
    return Done;
}

// Every text naming FROM or a path inside it is moved under TO, in one write of the hive; says how
// many values moved, so that an install that moved nothing is seen to.
int Relocate(const Command &c, const QString &fromArg, const QString &toArg)
{
    // Both paths are checked before trimming, so "" or "opt/a" is refused as wrong use.
    if (!fromArg.startsWith(QLatin1Char('/')) || !toArg.startsWith(QLatin1Char('/')))
        return Fail(WrongUse, QStringLiteral("FROM and TO must be absolute paths"));
    const QString from = WithoutTrailingSlash(fromArg);
    const QString to = WithoutTrailingSlash(toArg);
    // FROM "/" would match every absolute path in the subtree.
    if (from == QLatin1String("/"))
        return Fail(WrongUse, QStringLiteral("FROM may not be the root folder"));
    bool matched = false;
    const auto edit = [&](const QString &text) -> std::optional<QString> {
        // The match ends at a whole path part: FROM "/opt/a" matches "/opt/a" and "/opt/a/b" but
        // not "/opt/ab".
        if (text != from && !text.startsWith(from + QLatin1Char('/')))
            return std::nullopt;
        matched = true;
        const QString rest = text.mid(from.size());
        // With TO "/srv", "/opt/a/b" becomes "/srv/b"; with TO "/", the rest already begins with
        // "/", so "/opt/a/b" becomes "/b" and "/opt/a" itself becomes "/" rather than "//b" or "".
        return to == QLatin1String("/") ? (rest.isEmpty() ? to : rest) : to + rest;
    };
    reg::DWORD moved = 0;
    // `edit` is called for each text in KEY and below; it sets `matched` as a side effect, while
    // `moved` comes back from the registry layer.
    const reg::LONG r = reg::RegRewriteStrings(c.root, c.key, edit, &moved);
    if (r != reg::ERROR_SUCCESS)
        return FailCall(r, QStringLiteral("no key %1").arg(c.keyText), QStringLiteral("cannot relocate %1").arg(c.keyText));
    // FROM = TO matches and moves nothing: that is "0 values moved", not "nothing matched".
    const QString said = matched ? QStringLiteral("%1 %2 moved").arg(moved).arg(moved == 1 ? QLatin1String("value") : QLatin1String("values"))
                                 : QStringLiteral("nothing matched %1").arg(from);
    std::fputs(said.toUtf8().append('\n').constData(), stdout);
    return Done;
}

// Help is answered only when it is the sole argument; "--help" in any other place is wrong use.
int Run(const QStringList &args)
{
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return Done;
    }
    const QString command = args.value(0);
    const bool relocate = command == QLatin1String("relocate");
    // Relocate shares the five-argument shape of set (ROOT KEY FROM TO), so `set` stays true for
    // it and is tested after relocate below.
    const bool set = command == QLatin1String("set") || relocate;
    const reg::HKEY root = args.size() >= 2 ? RootOf(args[1]) : nullptr;
    // The root is checked first, then the count (5 for set and relocate, 4 for query and delete),
    // then that the command is known.
    if (!root || args.size() != (set ? 5 : 4) ||
        !(set || command == QLatin1String("query") || command == QLatin1String("delete"))) {
        std::fputs(kUsage, stderr);
        return WrongUse;
    }
    // The root name is kept as typed for messages: "HKLM" alone for an empty KEY, otherwise e.g.
    // "HKLM\Software\X".
    const Command c{root, args[2].isEmpty() ? args[1] : args[1] + QLatin1Char('\\') + args[2], args[2]};
    if (command == QLatin1String("query"))
        return Query(c, args[3]);
    if (relocate)
        return Relocate(c, args[3], args[4]);
    if (set)
        return Set(c, args[3], args[4]);
    return Delete(c, args[3]);
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, ""); // the system's reasons in the user's language
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // A byte that is no UTF-8 would be stored as U+FFFD: the value would not be what was given.
        QStringDecoder utf8(QStringDecoder::Utf8);
        // A fresh decoder per argument, so hasError speaks of this argument alone, and `i` names
        // its position counting from 1.
        args.append(utf8.decode(QByteArrayView(argv[i])));
        if (utf8.hasError())
            return Fail(WrongUse, QStringLiteral("argument %1 is not valid UTF-8 text").arg(i));
    }
    // An exception from the registry layer or Qt becomes status 3 with its text, rather than
    // ending the program without a reason.
    try {
        return Run(args);
    } catch (const std::exception &e) {
        return Fail(Failed, QString::fromUtf8(e.what()));
    }
}
