// orvane-reg: reads and writes text values of the registry hives, like the platform's own
// registry command. The install and uninstall steps use it for "InstallPath" and to move a staged
// registration to the place the files will have.
#include "platform/registry/TRegistry.h"

#include <QStringList>

#include <cstdio>
#include <exception>

namespace reg = qv::reg;

namespace {

const char kUsage[] =
    "Usage: orvane-reg COMMAND ROOT KEY NAME [VALUE]\n"
    "\n"
    "  query ROOT KEY NAME          print a text value (NAME \"\" is the default value)\n"
    "  set ROOT KEY NAME VALUE      write a text value, creating the key\n"
    "  delete ROOT KEY NAME         delete a value; the key goes too when nothing is left in it\n"
    "  relocate ROOT KEY FROM TO    in KEY and below, every text value that is the path FROM or lies\n"
    "                               inside it names the same place under TO\n"
    "\n"
    "ROOT: HKLM, HKCR or HKCU (or their long names). KEY uses \"\\\" between its parts.\n"
    "The hives live under $ORVANE_MACHINE_DIR (default /var/lib/orvane) and $ORVANE_USER_DIR.\n"
    "Exit status: 0 success, 1 wrong use, 2 the value is missing or cannot be written.\n";

// Rewrites the text values of the open key and its subkeys (by path below `key`).
void Relocate(reg::TRegistry &r, const QString &key, const QString &from, const QString &to)
{
    r.CloseKey(); // `key` is a whole path, not one below the key last opened
    if (!r.OpenKey(key, false))
        return;
    for (const QString &name : r.GetValueNames()) {
        if (r.GetDataType(name) != reg::TRegDataType::rdString)
            continue;
        const QString text = r.ReadString(name);
        if (text == from || text.startsWith(from + QLatin1Char('/')))
            r.WriteString(name, to + text.mid(from.size()));
    }
    const QStringList subKeys = r.GetKeyNames();
    for (const QString &sub : subKeys)
        Relocate(r, key.isEmpty() ? sub : key + QLatin1Char('\\') + sub, from, to);
}

reg::HKEY RootOf(const QString &name)
{
    const QString n = name.toUpper();
    if (n == QLatin1String("HKLM") || n == QLatin1String("HKEY_LOCAL_MACHINE"))
        return reg::HKEY_LOCAL_MACHINE;
    if (n == QLatin1String("HKCR") || n == QLatin1String("HKEY_CLASSES_ROOT"))
        return reg::HKEY_CLASSES_ROOT;
    if (n == QLatin1String("HKCU") || n == QLatin1String("HKEY_CURRENT_USER"))
        return reg::HKEY_CURRENT_USER;
    return nullptr;
}

int Run(const QStringList &args)
{
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const QString command = args.value(0);
    const bool relocate = command == QLatin1String("relocate");
    const bool set = command == QLatin1String("set") || relocate;
    reg::HKEY root = args.size() >= 2 ? RootOf(args[1]) : nullptr;
    if (!root || args.size() != (set ? 5 : 4) ||
        !(set || command == QLatin1String("query") || command == QLatin1String("delete"))) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const QString key = args[2];
    const QString name = args[3];
    reg::TRegistry r(set ? reg::KEY_ALL_ACCESS : reg::KEY_READ | reg::KEY_SET_VALUE | reg::DELETE);
    r.SetRootKey(root);
    if (command == QLatin1String("query")) {
        if (!r.OpenKeyReadOnly(key) || !r.ValueExists(name))
            return 2;
        std::fputs(r.ReadString(name).toUtf8().append('\n').constData(), stdout);
        return 0;
    }
    if (relocate) {
        const QString from = args[3], to = args[4];
        if (!from.startsWith(QLatin1Char('/')) || !to.startsWith(QLatin1Char('/'))) {
            std::fputs(kUsage, stderr);
            return 1;
        }
        Relocate(r, key, from, to);
        return 0;
    }
    if (set) {
        if (!r.OpenKey(key, true)) {
            std::fprintf(stderr, "orvane-reg: cannot create %s\n", qPrintable(key));
            return 2;
        }
        r.WriteString(name, args[4]);
        return 0;
    }
    if (!r.OpenKey(key, false))
        return 0; // nothing to delete
    if (r.ValueExists(name) && !r.DeleteValue(name)) {
        std::fprintf(stderr, "orvane-reg: cannot delete %s\n", qPrintable(name));
        return 2;
    }
    const bool empty = r.GetValueNames().isEmpty() && !r.HasSubKeys();
    r.CloseKey();
    if (empty)
        r.DeleteKey(key);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    try {
        return Run(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvane-reg: %s\n", e.what());
        return 2;
    }
}
