#pragma once

#include <optional>
#include <QString>
#include <QStringList>

namespace vellora::cli {

// What the command line asks for.
struct Arguments {
    enum class Action { Window, Help, Version, Download, Invalid };
    Action action = Action::Window;
    QString code;                    // "-": read it from standard input
    QString destination;
    std::optional<bool> useAzcopy;   // --engine; unset: the build's choice
    QString error;                   // Invalid: what is wrong
};

// True when the arguments ask for the command line rather than the window. A first argument that is
// a word (a command) or one of our own options does; none, or an option of the toolkit's, does not.
bool wantsCommandLine(int argc, const char *const *argv);

// `args` without the program's name.
Arguments parseArguments(const QStringList &args);

QString helpText(bool useAzcopyByDefault, const QString &azcopyPath);

} // namespace vellora::cli
