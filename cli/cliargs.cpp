/*
 * Turns the program's arguments into one Arguments value and builds the usage and help texts.
 * parseArguments looks at the first word and hands the rest to parseDownload or parseList, which
 * walk the list once, sorting options from positional arguments, and check the positional ones
 * after the walk. Wrong input is not thrown: it comes back as an Arguments whose action is Invalid
 * and whose error holds the message, ready for usageErrorText. The helpers share the loop index
 * with the walk, because an option may take the following argument as its value.
 */
#include "cli/cliargs.h"

#include <cstring>
#include <limits>

#include "storage/storageerror.h"

namespace vellora::cli {

namespace {

// The bare word "help" counts as well. In the two subcommand parsers this is asked only about
// arguments that start with a dash, so there a plain "help" is a positional argument.
bool isHelp(const QString &a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("help");
}

// A usage error may quote any argument, a download code among them: its signature is never shown.
Arguments invalid(const QString &error)
{
    // Starts from a fresh Arguments, so nothing parsed before the error reaches the caller along
    // with it.
    Arguments r;
    r.action = Arguments::Action::Invalid;
    r.error = storage::redactSecrets(error);
    return r;
}

// "azcopy" or "builtin"; anything else is nothing.
std::optional<bool> engineValue(const QString &value)
{
    // The comparison is exact: "AzCopy" or an empty value gives nothing, which the caller reports
    // as an unknown engine.
    if (value == QLatin1String("azcopy"))
        return true;
    if (value == QLatin1String("builtin"))
        return false;
    return std::nullopt;
}

// "--name VALUE" or "--name=VALUE" at args[*i]: true when `a` is that option; the value (or why it is
// missing) is then set and *i moved past it.
bool optionValue(const QStringList &args, int *i, const QLatin1String &name, QString *value, QString *error)
{
    // The index is written only when the separate-value form matches and a value follows. A caller
    // can therefore try one option after another on the same argument.
    const QString &a = args.at(*i);
    if (a == name) {
        // A missing value still returns true, since the option was recognised. Callers must look
        // at error before they use value.
        if (*i + 1 == args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return true;
        }
        *value = args.at(++*i);
        return true;
    }
    // The "=" is part of the test, so "--includes" is not taken for "--include". "--include="
    // matches with an empty value and sets no error.
    if (a.startsWith(name + QLatin1Char('='))) {
        *value = a.mid(name.size() + 1);
        return true;
    }
    return false;
}

// --include or --exclude with its pattern, added to r; true when args[*i] is one of them.
bool takePattern(const QStringList &args, int *i, Arguments &r, QString *error)
{
    QString value;
    // On a missing value an empty pattern is added too. That does no harm, because both callers
    // then see the error and return invalid(), which drops r.
    if (optionValue(args, i, QLatin1String("--include"), &value, error)) {
        r.include << value;
        return true;
    }
    if (optionValue(args, i, QLatin1String("--exclude"), &value, error)) {
        r.exclude << value;
        return true;
    }
    return false;
}

// Shared by the two --limit-rate errors, so a missing rate and a malformed one are explained in
// the same words. The suffixes named here have to match those parseRate accepts.
const QLatin1String kRateForm("bytes per second, a whole number with an optional k, M or G (1024-based); 0 means no limit");

// Options and positional arguments may come in any order. The first wrong option ends the walk,
// while the count of positional arguments and the clash between options are judged only once all
// have been read.
Arguments parseDownload(const QStringList &args)
{
    Arguments r;
    r.action = Arguments::Action::Download;
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // New for each argument, so a non-empty text can come only from the option being read now.
        QString error;
        // A lone "-" is positional because it stands for a code on standard input. After "--"
        // every argument is positional, which lets a destination start with a dash.
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            positional << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (isHelp(a)) {
            // Returns at once, so whatever follows is not checked. A wrong option before it wins,
            // though: "download --bogus --help" is an error.
            r.action = Arguments::Action::Help;
            return r;
        } else if (a == QLatin1String("--force")) {
            r.force = true;
        } else if (a == QLatin1String("--dry-run")) {
            r.dryRun = true;
        } else if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            r.quiet = true;
        } else if (QString value; optionValue(args, &i, QLatin1String("--progress"), &value, &error)) {
            // The error comes first because value is empty when the argument is missing. The
            // message then reads "--progress needs a value: json or text" instead of complaining
            // about an unknown format "".
            if (!error.isEmpty() || (value != QLatin1String("json") && value != QLatin1String("text")))
                return invalid(error.isEmpty() ? QStringLiteral("unknown progress format \"%1\": use json or text").arg(value)
                                               : error + QStringLiteral(": json or text"));
            // Given twice, the later one counts: "--progress=json --progress=text" ends with
            // false.
            r.progressJson = value == QLatin1String("json");
        } else if (takePattern(args, &i, r, &error)) {
            if (!error.isEmpty())
                return invalid(error);
        } else if (a == QLatin1String("--engine") || a.startsWith(QLatin1String("--engine="))) {
            QString value;
            if (a == QLatin1String("--engine")) {
                // Steps to the value and checks the end in one go. When --engine is the last
                // argument, i equals the size and args.at(i) must not be reached.
                if (++i == args.size())
                    return invalid(QStringLiteral("--engine needs a value: azcopy or builtin"));
                value = args.at(i);
            } else {
                // Cuts the 9 characters of "--engine=", so "--engine=builtin" leaves "builtin".
                value = a.mid(int(std::strlen("--engine=")));
            }
            // Stays unset when the option is not given, so a caller can tell "no choice" from a
            // choice of builtin. The test below asks whether a value is present, not whether it is
            // true: builtin holds false and passes.
            r.useAzcopy = engineValue(value);
            if (!r.useAzcopy)
                return invalid(QStringLiteral("unknown engine \"%1\": use azcopy or builtin").arg(value));
        } else if (QString value; optionValue(args, &i, QLatin1String("--limit-rate"), &value, &error)) {
            if (!error.isEmpty())
                return invalid(QStringLiteral("%1: %2").arg(error, kRateForm));
            const std::optional<qint64> rate = parseRate(value);
            // Both parts are filled in by one arg call. A value that itself contains "%2" is
            // therefore quoted as typed and not replaced.
            if (!rate)
                return invalid(QStringLiteral("invalid rate \"%1\" for --limit-rate: give %2").arg(value, kRateForm));
            r.limitRate = *rate;
        } else {
            return invalid(QStringLiteral("unknown option %1").arg(a));
        }
    }
    // Checked after the loop because the two options can come in either order.
    if (r.progressJson && r.dryRun)
        return invalid(QStringLiteral("--progress=json does not go with --dry-run: a dry run's report is text"));
    // Exactly two are taken. The message depends on the side missed: one argument gives the
    // "needs" text, three give "too many".
    if (positional.size() != 2) {
        return invalid(positional.size() < 2 ? QStringLiteral("download needs a CODE and a DESTINATION")
                                             : QStringLiteral("too many arguments for download"));
    }
    // A code pasted with a blank or a line end around it is the same code (as on standard input).
    r.code = positional.at(0).trimmed();
    // Kept as typed, unlike the code, since a blank can be part of a file name. A code made of
    // blanks only has become empty by now and is refused below.
    r.destination = positional.at(1);
    if (r.code.isEmpty() || r.destination.isEmpty())
        return invalid(QStringLiteral("the CODE and the DESTINATION must not be empty"));
    return r;
}

// Follows the same rules for "-", "--" and help as parseDownload, with only --json and the two
// patterns as options. A download option such as --force is an unknown option here.
Arguments parseList(const QStringList &args)
{
    Arguments r;
    r.action = Arguments::Action::List;
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        QString error;
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            positional << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (isHelp(a)) {
            r.action = Arguments::Action::Help;
            return r;
        } else if (a == QLatin1String("--json")) {
            r.json = true;
        } else if (takePattern(args, &i, r, &error)) {
            // takePattern has already moved i past a separate value, so the loop's own step goes
            // on to the next argument.
            if (!error.isEmpty())
                return invalid(error);
        } else {
            return invalid(QStringLiteral("unknown option %1").arg(a));
        }
    }
    // A destination has no place here, so a second positional argument is refused rather than
    // ignored.
    if (positional.size() != 1)
        return invalid(positional.isEmpty() ? QStringLiteral("list needs a CODE") : QStringLiteral("too many arguments for list"));
    r.code = positional.at(0).trimmed();
    if (r.code.isEmpty())
        return invalid(QStringLiteral("the CODE must not be empty"));
    return r;
}

} // namespace

// Reads a whole number with an optional 1024-based suffix in either case: "500k" gives 512000,
// "2M" gives 2097152 and "0" gives 0. Anything else, or a result too big for qint64, gives
// nothing.
std::optional<qint64> parseRate(const QString &text)
{
    qint64 unit = 1;
    QString digits = text;
    if (!digits.isEmpty()) {
        switch (digits.back().toLower().unicode()) {
        case 'k': unit = qint64(1) << 10; break;
        case 'm': unit = qint64(1) << 20; break;
        case 'g': unit = qint64(1) << 30; break;
        default: break;
        }
        // A unit above 1 means a suffix was found, and only then is the last character removed. In
        // "500" the last character is a digit and must stay.
        if (unit > 1)
            digits.chop(1);
    }
    // Catches an empty text and a suffix alone, such as "k". Any 18-digit number fits in qint64,
    // whose maximum has 19 digits, so the conversion below cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    // Checked by hand because toLongLong would also accept a sign. "-5" and "1.5M" are refused
    // here, as are digits outside ASCII.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const qint64 value = digits.toLongLong();
    // Divides the limit instead of multiplying the value, since the product could overflow before
    // it is compared. For G the limit is 8589934591: that number passes and 8589934592 does not.
    if (value > std::numeric_limits<qint64>::max() / unit)
        return std::nullopt;
    return value * unit;
}

// The first of argc is the program's name, so one argument of any kind is enough. Even an unknown
// word counts, and parseArguments then reports it.
bool wantsCommandLine(int argc, const char *const *)
{
    return argc >= 2;
}

// Expects the arguments without the program's name: the first one must be the command.
Arguments parseArguments(const QStringList &args)
{
    if (args.isEmpty())
        return Arguments{};
    const QString &command = args.first();
    if (isHelp(command)) {
        Arguments r;
        r.action = Arguments::Action::Help;
        return r;
    }
    // Known only as the first argument. After download or list it is an unknown option.
    if (command == QLatin1String("--version")) {
        Arguments r;
        r.action = Arguments::Action::Version;
        return r;
    }
    // The command word is dropped before the rest is parsed. With nothing after it the list is
    // empty, and the subcommand reports what it needs.
    if (command == QLatin1String("download"))
        return parseDownload(args.mid(1));
    if (command == QLatin1String("list") || command == QLatin1String("ls"))
        return parseList(args.mid(1));
    // Only the wording differs between the two errors. A code given without a command ends up in
    // the last one, quoted through invalid().
    if (command.startsWith(QLatin1Char('-')))
        return invalid(QStringLiteral("unknown option %1").arg(command));
    return invalid(QStringLiteral("unknown command \"%1\"").arg(command));
}

// Shared by the error text and the help, so the two show the same synopsis. It ends with a line
// end because both put more text right after it.
static QString usageLines()
{
    return QStringLiteral("Usage: vellora-downloader download [--engine=azcopy|builtin] [--force] [--limit-rate=RATE]\n"
                          "                          [--dry-run] [--quiet] [--progress=json]\n"
                          "                          [--include GLOB]... [--exclude GLOB]... CODE DESTINATION\n"
                          "       vellora-downloader list [--json] [--include GLOB]... [--exclude GLOB]... CODE\n"
                          "       vellora-downloader --help | --version\n");
}

QString usageErrorText(const QString &error)
{
    // The error is filled in before the usage lines are joined on, so they are not searched for
    // placeholders.
    return QStringLiteral("vellora-downloader: %1\n").arg(error) + usageLines() +
           QStringLiteral("Try 'vellora-downloader --help'.\n");
}

QString helpText(bool useAzcopyByDefault, const QString &azcopyPath)
{
    // The arg call at the end belongs to this long text alone, not to the usage lines. %1 is the
    // AzCopy path and %2 the default engine, replaced in one pass, so a path containing "%2" stays
    // intact. A new percent sign followed by a digit would be read as a placeholder. The options,
    // suffixes and defaults described here are plain text: a change in the parsers above must be
    // made here as well.
    return usageLines() + QStringLiteral(
               "Without arguments the program opens its window.\n"
               "\n"
               "Downloads the file or folder that a download code names, without a window.\n"
               "\n"
               "  CODE         the download code (a link that carries a shared access signature).\n"
               "               \"-\" reads it from the first line of standard input, which keeps it\n"
               "               out of the shell's history and, with the built-in engine, out of the\n"
               "               list of processes. AzCopy takes the code only on its own command line:\n"
               "               while it runs, other users of this computer can see the code in the\n"
               "               list of processes (ps). Use --engine=builtin where that matters.\n"
               "  DESTINATION  for a file: the file to write, or a folder (an existing one, or a path\n"
               "               ending in \"/\") that takes the file's own name; for a folder code: the\n"
               "               folder to download into. Missing folders are created.\n"
               "\n"
               "vellora-downloader list CODE (or ls) shows what a code holds without downloading\n"
               "it: for a file its name, size, the MD5 the service holds (if any) and when it\n"
               "was last modified; for a folder one line per file (its path under the folder\n"
               "and its size), then the total (\"1,204 files, 3.2 TiB\"). Both say until when\n"
               "the code is valid. With --json, standard output has one JSON object per file\n"
               "(path, size, md5, lastModified) and nothing else. --include GLOB and\n"
               "--exclude GLOB (each may be given several times) choose a folder's files by\n"
               "their path under the folder: \"*\" and \"?\" stay within a name, \"**\" crosses\n"
               "folders, \"[abc]\" is one of the characters; an exclude wins.\n"
               "\n"
               "Options:\n"
               "  --engine=azcopy   transfer with AzCopy, run from %1\n"
               "                    (the data folder of the working directory)\n"
               "  --engine=builtin  transfer with the built-in downloader: ranges of at most\n"
               "                    4 MiB into DESTINATION.tmp, each checked against the MD5\n"
               "                    the service sends with it, continued from there; the whole\n"
               "                    file is verified by the blob's MD5 where it has one.\n"
               "                    This build uses %2 unless told otherwise.\n"
               "  --force           download a file again although DESTINATION already holds it\n"
               "                    (without it, a file of the same length and, where the server\n"
               "                    holds one, the same MD5 is left as it is: exit status 0)\n"
               "  --dry-run         say what would be fetched (files and bytes, what is already\n"
               "                    complete at DESTINATION left out) and write nothing\n"
               "  --limit-rate=RATE at most RATE bytes per second for the whole download, all\n"
               "                    its files and connections together; k, M or G after the\n"
               "                    number mean KiB, MiB or GiB (1024-based), as curl takes it:\n"
               "                    --limit-rate=500k, --limit-rate=2M. 0 (the default) is no\n"
               "                    limit. AzCopy gets it as --cap-mbps (megabits per second).\n"
               "  -q, --quiet       print only warnings and errors (on standard error);\n"
               "                    standard output stays empty (a dry run still reports)\n"
               "  --progress=json   standard output carries JSON lines and nothing else: at\n"
               "                    most one a second while the download runs, e.g.\n"
               "                    {\"bytesDone\":1048576,\"bytesPerSecond\":524288,\n"
               "                     \"bytesTotal\":4194304,\"event\":\"progress\",\"filesDone\":0,\n"
               "                     \"filesTotal\":1,\"listingDone\":true,\"secondsLeft\":6}\n"
               "                    (null where not known yet; a folder's totals grow until\n"
               "                    listingDone), and one at the end:\n"
               "                    {\"event\":\"end\",\"exitStatus\":0,\"outcome\":\"verified\"}\n"
               "                    where outcome is verified, unverified, empty, md5Mismatch,\n"
               "                    paused, refused, notFound, localWrite, destinationBusy,\n"
               "                    serviceBusy, network, failed or usage; \"codeExpired\":true\n"
               "                    when the code ran out during the download. The same on a\n"
               "                    terminal, with or without --quiet; the texts that would go\n"
               "                    to standard output are left out, warnings and errors still\n"
               "                    go to standard error. Not with --dry-run.\n"
               "  --include GLOB    a folder code: fetch only the files whose path under the\n"
               "                    folder matches GLOB (as for list; may be given several times)\n"
               "  --exclude GLOB    a folder code: leave out the files that match GLOB; an\n"
               "                    exclude wins. AzCopy takes them as regular expressions; a\n"
               "                    pattern holding \";\" needs --engine=builtin\n"
               "  -h, --help        show this help and exit\n"
               "  --version         show the version and exit\n"
               "\n"
               "Progress goes to standard output (one updating line on a terminal, plain lines\n"
               "otherwise), warnings and errors to standard error. The code's signature is never\n"
               "shown.\n"
               "\n"
               "A code runs out at its expiry (the se in it). When the download, at the rate\n"
               "measured at its start, needs longer than the code has left, a warning says so\n"
               "at once. When the service refuses the code after it has run out, the download\n"
               "stops with exit status 4 and keeps what it received; the same command with a\n"
               "new code for the same file or folder continues: with the built-in engine from\n"
               "the partial file's kept bytes (the partial file belongs to the blob's version,\n"
               "not to the code), with AzCopy from the files it completed.\n"
               "\n"
               "Ctrl-C stops cleanly, like Pause in the window. With the built-in engine the\n"
               "partial file keeps every whole piece, and running the same command again\n"
               "continues from it; a second Ctrl-C stops at once, and what was written stays.\n"
               "AzCopy cannot continue a partly written file: it is stopped at its next status\n"
               "line (a second Ctrl-C: at once), its partial files are removed, and the same\n"
               "command starts an unfinished file again (for a folder, the files already\n"
               "complete are kept). AzCopy's logs are kept in the cache folder\n"
               "(~/.cache/vellora-downloader/azcopy/logs on Linux).\n"
               "\n"
               "Exit status:\n"
               "  0    done: downloaded and verified (a file for which the server holds no MD5\n"
               "       is verified in transit by the built-in engine, range by range, and not\n"
               "       verified by AzCopy; standard error says so)\n"
               "  1    failed for another reason (network, service, transfer tool)\n"
               "  2    wrong usage of the command line\n"
               "  3    bad download code: not a link to a file or folder, or nothing there\n"
               "  4    the link was refused or has expired (also during the download)\n"
               "  5    verification failed: the file's MD5 differs from the server's (with the\n"
               "       built-in engine every range matched on the way: the stored MD5 is stale)\n"
               "  6    the destination could not be created or written (a full disk too)\n"
               "  130  interrupted (Ctrl-C, or a termination signal); run it again to go on\n")
        .arg(azcopyPath, useAzcopyByDefault ? QStringLiteral("azcopy") : QStringLiteral("builtin"));
}

} // namespace vellora::cli
