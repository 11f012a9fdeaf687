// The registry hive reader: any bytes are either refused with a reason, or read into keys and
// values that the writer writes back into a text reading to the same keys, value names, types
// and data (round trip).
#include "platform/registry/RegHive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

using qv::reg::Hive;
using qv::reg::RegNode;

namespace {

[[noreturn]] void violated(const char *what, const QString &where)
{
    std::fprintf(stderr, "round trip broken: %s at \"%s\"\n", what, qPrintable(where));
    std::abort();
}

// Walks two trees in step, comparing values and subkeys by position, so the rewrite must keep
// order as well as content; the path grows with "\" before each key name and "|" before a value
// name.
void compare(const RegNode &a, const RegNode &b, const QString &path)
{
    if (a.values().size() != b.values().size())
        violated("value count differs", path);
    for (size_t i = 0; i < a.values().size(); ++i) {
        const auto &x = a.values()[i];
        const auto &y = b.values()[i];
        if (x.name != y.name)
            violated("a value name changed", path + QLatin1Char('|') + x.name);
        if (x.type != y.type)
            violated("a value type changed", path + QLatin1Char('|') + x.name);
        if (x.data != y.data)
            violated("value data changed", path + QLatin1Char('|') + x.name);
    }
    if (a.keys().size() != b.keys().size())
        violated("key count differs", path);
    for (size_t i = 0; i < a.keys().size(); ++i) {
        const RegNode &x = *a.keys()[i], &y = *b.keys()[i];
        if (x.name() != y.name())
            violated("a key name changed", path + QLatin1Char('\\') + x.name());
        compare(x, y, path + QLatin1Char('\\') + x.name()); // as deep as a key may lie: 512 levels
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Hive first(QStringLiteral("HKEY_LOCAL_MACHINE"));
    QString error;
    if (!first.parse(bytes, &error)) {
        // A refusal must carry a reason that begins with "line ", or the run aborts.
        if (!error.startsWith(QLatin1String("line ")))
            violated("a refusal without its line", error);
        return 0;
    }
    QByteArray written;
    if (!first.serialize(&written, std::numeric_limits<qsizetype>::max()))
        violated("the hive is not written", QString());
    // A second hive with the same root name reads the rewrite; error is reused and holds the
    // reason if it is refused.
    Hive second(QStringLiteral("HKEY_LOCAL_MACHINE"));
    if (!second.parse(written, &error))
        violated(qPrintable(QStringLiteral("the rewrite is refused (%1)").arg(error)), QString::fromUtf8(written));
    // Compared from the roots, with the path starting at the first hive's root name.
    compare(first.root(), second.root(), first.rootName());
    QByteArray again;
    // Writing the reread hive must give the same bytes, so one write and read reaches a fixed
    // point.
    if (!second.serialize(&again, std::numeric_limits<qsizetype>::max()) || again != written)
        violated("the rewrite writes back differently", QString::fromUtf8(written));
    return 0;
}
