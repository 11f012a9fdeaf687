// Time of one registry read (open a key, read a value) and of one write (a value set under the
// lock) against hives of N values in one key and of N keys with a value each, for each N given.
// With --colliding, random names against names chosen to collide in the name index as it was
// hashed before (FNV-1a from a fixed start, the same in every process).
//   bench_hive_read [--rounds R] [--colliding] [N...]   (default: 10000 20000 40000 200000)
#include "platform/base/qvToolOptions.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

namespace reg = qv::reg;

namespace {

const char kUsage[] = "usage: bench_hive_read [--rounds R] [--colliding] [N...]\n"
                      "Times a read and a write of the machine hive when it holds N values in one key,\n"
                      "and N keys of one value each (default N: 10000 20000 40000 200000; R: 3, the\n"
                      "best round counts). --colliding: random names of 12 letters and digits, then\n"
                      "as many that collided in the name index of fixed FNV-1a.\n";

// The hive text as a file written by hand would hold it: every value about 40 bytes. Without
// names given, values are "Value<i>" and keys "Key<i>"; with names, both are names[i].
QByteArray HiveText(int n, bool keys, const QList<QByteArray> &names = {})
{
    QByteArray text = "Windows Registry Editor Version 5.00\n\n";
    if (!keys)
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big]\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray number = QByteArray::number(i);
        const QByteArray value = names.isEmpty() ? "Value" + number : names[i];
        if (keys)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\" + (names.isEmpty() ? "Key" + number : names[i]) + "]\n";
        text += "\"" + value + "\"=\"/opt/orvane/lib/" + number + "\"\n";
        if (keys)
            text += '\n';
    }
    return text;
}

// The name index's hash as it was: FNV-1a of the case-folded code points from the fixed offset
// basis, its high bits folded down. For the lower-case letters and digits used here folding
// changes nothing.
quint64 OldFixedHash(const QByteArray &name)
{
    quint64 h = 14695981039346656037ull;
    for (const char c : name)
        h = (h ^ uchar(c)) * 1099511628211ull;
    return h ^ (h >> 29);
}

// `count` distinct random names of 12 lower-case letters and digits. With `colliding`, only those
// whose old hash puts them into the first 1/64 of the index of 2^18 slots that 100,000 names get
// (and so into the first 1/64 of every smaller one): each name probes past most of those before it.
QList<QByteArray> RandomNames(int count, bool colliding)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937_64 random(20261213);
    QList<QByteArray> names;
    QSet<QByteArray> seen;
    QByteArray name(12, 'a');
    while (names.size() < count) {
        for (char &c : name)
            c = alphabet[random() % 36];
        if (colliding && (OldFixedHash(name) & ((1u << 18) - 1)) >= (1u << 12))
            continue;
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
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
    if (const std::optional<int> rc = qv::AnswerHelpOrRefuse(
            qv::ToolArguments(argc, argv), {kUsage, {QStringLiteral("--rounds")}, {QStringLiteral("--colliding")}}))
        return *rc;
    QCoreApplication app(argc, argv);
    int rounds = 3;
    bool colliding = false;
    QList<int> sizes;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--rounds"))
            rounds = args.value(++i).toInt(&ok);
        else if (args[i] == QLatin1String("--colliding"))
            ok = colliding = true;
        else
            sizes << args[i].toInt(&ok);
        if (!ok || rounds < 1 || (!sizes.isEmpty() && sizes.last() < 1)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (sizes.isEmpty())
        sizes = {10000, 20000, 40000, 200000};

    // Name sets: none (numbered names), or random ones and colliding ones.
    QList<std::pair<const char *, QList<QByteArray>>> nameSets{{"", {}}};
    if (colliding) {
        const int most = *std::max_element(sizes.begin(), sizes.end());
        QElapsedTimer search;
        search.start();
        nameSets = {{"random    ", RandomNames(most, false)}, {"colliding ", RandomNames(most, true)}};
        std::printf("%d colliding names found in %.1f s\n", most, search.nsecsElapsed() / 1e9);
    }

    QTemporaryDir tmp;
    qputenv("ORVANE_MACHINE_DIR", QFile::encodeName(tmp.path()));
    const QString hive = reg::HiveFilePath(reg::HKEY_LOCAL_MACHINE);
    QDir().mkpath(tmp.path() + QStringLiteral("/registry"));
    for (const bool keys : {false, true}) {
        for (const int n : sizes) {
            for (const auto &[label, names] : nameSets) {
                const QByteArray text = HiveText(n, keys, names);
                QFile file(hive);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
                    qFatal("cannot write %s", qPrintable(hive));
                file.close();
                const QString lastName = QString::fromLatin1(names.value(n - 1));
                const QString key = QStringLiteral("SOFTWARE\\Big")
                                    + (keys ? QStringLiteral("\\") + (names.isEmpty() ? QStringLiteral("Key%1").arg(n - 1) : lastName)
                                            : QString());
                const QString last = names.isEmpty() ? QStringLiteral("Value%1").arg(n - 1) : lastName;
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
                std::printf("%7d %s%s (%6.1f MB): read %9.1f ms, write %9.1f ms\n", n, label,
                            keys ? "keys of a value each " : "values in one key    ", text.size() / 1e6, read, write);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
