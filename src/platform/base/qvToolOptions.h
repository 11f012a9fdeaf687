#pragma once
// The part of a small program's command line that every tool of the project treats alike:
// "--help" (or "-h") prints the usage on stdout, and an option the tool does not know (or one
// without its value) prints the usage on stderr, both before anything is read or written.
#include <QStringList>

#include <optional>

namespace qv {

struct ToolOptions {
    const char *usage;
    QStringList valueOptions; // options followed by a value, "--files N"
    QStringList flags = {};   // options on their own, "--machine"
};

// The exit status when the run ends here: 0 after "--help", 2 after an option not in `options`;
// nothing when the arguments (without the program's name) are for the tool to run. "--" ends the
// options; "-" alone and anything not starting with "-" are the tool's own arguments.
std::optional<int> AnswerHelpOrRefuse(const QStringList &arguments, const ToolOptions &options);

// The arguments of main() after the program's name.
QStringList ToolArguments(int argc, char **argv);

} // namespace qv
