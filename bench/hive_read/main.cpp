// Time of one registry read (open a key, read a value) and of one write (a value set under the
// lock) against hives of N values in one key and of N keys with a value each, for each N given.
//   bench_hive_read [--rounds R] [N...]          (default: 10000 20000 40000 200000)
#include "platform/base/qvToolOptions.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace reg = qv::reg;

namespace {

const char kUsage[] = "usage: bench_hive_read [--rounds R] [N...]\n"
                      "Times a read and a write of the machine hive when it holds N values in one key,\n"
                      "and N keys of one value each (default N: 10000 20000 40000 200000; R: 3, the\n"
                      "best round counts).\n";

// The hive text as a file written by hand would hold it: every value about 40 bytes.
QByteArray HiveText(int n, bool keys)
{
    QByteArray text = "Windows Registry Editor Version 5.00\n\n";
    if (!keys)
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big]\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray number = QByteArray::number(i);
        if (keys)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\Key" + number + "]\n";
        text += "\"Value" + number + "\"=\"/opt/orvane/lib/" + number + "\"\n";
        if (keys)
            text += '\n';
    }
    return text;
}

// Milliseconds of the best of `rounds` runs of `work`, which must succeed.
template <typename Work>
double BestOf(int rounds, Work work)
{
    double best = -1;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            qFatal("the registry call failed");
        const double ms = timer.nsecsElapsed() / 1e6;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> rc =
            qv::AnswerHelpOrRefuse(qv::ToolArguments(argc, argv), {kUsage, {QStringLiteral("--rounds")}}))
        return *rc;
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QList<int> sizes;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--rounds"))
            rounds = args.value(++i).toInt(&ok);
        else
            sizes << args[i].toInt(&ok);
        if (!ok || rounds < 1 || (!sizes.isEmpty() && sizes.last() < 1)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (sizes.isEmpty())
        sizes = {10000, 20000, 40000, 200000};

    QTemporaryDir tmp;
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(tmp.path()));
    const QString hive = reg::HiveFilePath(reg::HKEY_LOCAL_MACHINE);
    QDir().mkpath(tmp.path() + QStringLiteral("/registry"));
    for (const bool keys : {false, true}) {
        for (const int n : sizes) {
            const QByteArray text = HiveText(n, keys);
            QFile file(hive);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
                qFatal("cannot write %s", qPrintable(hive));
            file.close();
            const QString key = keys ? QStringLiteral("SOFTWARE\\Big\\Key%1").arg(n - 1) : QStringLiteral("SOFTWARE\\Big");
            const QString last = QStringLiteral("Value%1").arg(n - 1);
            const double read = BestOf(rounds, [&] {
                reg::HKEY k = nullptr;
                if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, key, 0, reg::KEY_READ, &k) != reg::ERROR_SUCCESS)
                    return false;
                QByteArray value;
                const bool ok = reg::RegQueryValue(k, last, nullptr, &value) == reg::ERROR_SUCCESS;
                reg::RegCloseKey(k);
                return ok;
            });
            int round = 0;
            const double write = BestOf(rounds, [&] {
                const QByteArray d = reg::StringToRegData(QStringLiteral("/opt/orvane%1").arg(round++));
                return reg::RegSetValueEx(reg::HKEY_LOCAL_MACHINE, QStringLiteral("Written"), reg::REG_SZ, d.constData(),
                                          reg::DWORD(d.size())) == reg::ERROR_SUCCESS;
            });
            std::printf("%7d %s (%6.1f MB): read %9.1f ms, write %9.1f ms\n", n,
                        keys ? "keys of a value each " : "values in one key    ", text.size() / 1e6, read, write);
            std::fflush(stdout);
        }
    }
    return 0;
}
