#pragma once

#include <optional>
#include <QString>
#include <QStringList>

namespace vellora::cli {

// What the command line asks for.
struct Arguments {
    enum class Action { Window, Help, Version, Download, List, Invalid };
    Action action = Action::Window;
    QString code;                    // "-": read it from standard input
    QString destination;
    std::optional<bool> useAzcopy;   // --engine; unset: the build's choice
    bool force = false;              // --force: download a file again that is already there
    bool json = false;               // list --json: one JSON object per file
    bool dryRun = false;             // download --dry-run: say what would be fetched, write nothing
    QStringList include;             // --include GLOB, repeatable: a folder's files to take
    QStringList exclude;             // --exclude GLOB, repeatable: ... and to leave
    qint64 limitRate = 0;            // --limit-rate: bytes per second for the whole transfer; 0: none
    bool quiet = false;              // -q, --quiet: only warnings and errors
    bool progressJson = false;       // --progress=json: standard output carries JSON lines only
    QString error;                   // Invalid: what is wrong
};

// True when the arguments ask for the command line rather than the window: any argument at all. The
// window takes none, so an option that is not ours is told as a usage error, never opens the window.
bool wantsCommandLine(int argc, const char *const *argv);

// `args` without the program's name.
Arguments parseArguments(const QStringList &args);

// A rate as curl's --limit-rate takes it: bytes per second as a whole number, optionally followed by
// k, M or G (either case; 1024-based); "0" is no limit. Nothing for anything else (a sign, a fraction,
// another suffix, a value beyond 64 bits).
std::optional<qint64> parseRate(const QString &text);

QString helpText(bool useAzcopyByDefault, const QString &azcopyPath);

// What a usage error prints on standard error: the error, the usage lines and where to learn more.
QString usageErrorText(const QString &error);

} // namespace vellora::cli
