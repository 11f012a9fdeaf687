/*
 * Checks a tool's arguments for help and unknown options before the tool runs, and turns main()'s
 * argv into a QStringList.
 */
#include "platform/base/qvToolOptions.h"

#include <QFile>

#include <cstdio>

namespace qv {

std::optional<int> AnswerHelpOrRefuse(const QStringList &arguments, const ToolOptions &options)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(options.usage, stdout);
            return 0;
        }
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-") || options.flags.contains(arg))
            continue;
        // A value option takes the next argument as its value even when that argument starts with
        // "-"; as the last argument it has no value and is refused with exit status 2.
        if (options.valueOptions.contains(arg) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        std::fprintf(stderr, options.valueOptions.contains(arg) ? "option %s needs a value\n" : "unknown option %s\n",
                     QFile::encodeName(arg).constData());
        std::fputs(options.usage, stderr);
        return 2;
    }
    return std::nullopt;
}

QStringList ToolArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

} // namespace qv
