// orvane-uninstall: undoes the install it lies beside, from the record the install left there.
// It holds the machine data's lock, as the install does, for its whole run. Run from a staged
// tree it undoes the staged install in the staged registry.
#include "qvInstallWork.h"
#include "qvUninstall.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace inst = qv::install;

namespace {

const char kUsage[] =
    "Usage: orvane-uninstall\n"
    "\n"
    "Removes the install it lies in: its registration (or hands the context-menu entry to another\n"
    "install of the machine), then its files. Uses the registry of the machine folder the install\n"
    "wrote, as its record names it.\n";

int uninstall()
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        throw inst::Failure{QStringLiteral("cannot find its own folder")};
    const QString here = inst::FolderOf(QFile::decodeName(QByteArray(exe, n)));
    const inst::Folder program = inst::OpenFolder(here);
    if (!inst::HasEntry(program, inst::kRecordName)) {
        // Killed after its record went, or the record was removed by hand: the build knows the rest.
        const QString prefix = here.endsWith(QLatin1String("/lib/orvane")) ? here.chopped(11) : here;
        throw inst::Failure(QStringLiteral("%1: the install's record is gone, so this uninstall cannot tell what is left; "
                                           "undo it with `make uninstall PREFIX=%2` from a build of Orvane")
                                .arg(program.child(inst::kRecordName), prefix));
    }
    const inst::Record record = inst::ReadRecord(program);
    const QString dir = record.programDir;
    QString root;
    if (here != dir) {
        if (!here.endsWith(dir))
            throw inst::Failure{QStringLiteral("%1 is neither %2 nor a staged copy of it").arg(here, dir)};
        root = here.chopped(dir.size());
    }
    // An older record names no machine folder: the one given now, as that install took it.
    const QString machine = qEnvironmentVariable("ORVANE_MACHINE_DIR", QStringLiteral("/var/lib/orvane"));
    inst::UndoInstall(program, record, root, machine);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return inst::RunTool(argc, argv, kUsage, QStringLiteral("orvane-uninstall: "), [](const QStringList &args) {
        if (!args.isEmpty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return uninstall();
    });
}
