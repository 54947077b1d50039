/*
 * Translates glob patterns into anchored regular expressions and decides with them which relative
 * paths are taken. regexOf() walks a pattern from left to right, handing each class to bracket()
 * and plain characters to appendLiteral(). make() compiles the results once into two lists that
 * takes() then only reads, while toolRegex() joins the same texts for AzCopy. The first pattern
 * that fails ends the whole call.
 */
#include "download/pathfilter.h"

namespace download {

namespace {

// A character that stands for itself, written so that both Qt's and RE2's syntax read it so: ASCII
// punctuation escaped, everything else (letters, digits, non-ASCII) as it is.
void appendLiteral(QString &regex, QChar c)
{
    if (c.unicode() < 0x80 && !c.isLetterOrNumber() && c != QLatin1Char('/') && c != QLatin1Char('_')
        && c != QLatin1Char(' '))
        regex += QLatin1Char('\\');
    regex += c;
}

// "[...]" from `at` (the "["): the class as a regular expression that never matches "/", or nothing
// when it is not closed. *end is the index of its "]".
std::optional<QString> bracket(const QString &glob, qsizetype at, qsizetype *end)
{
    qsizetype i = at + 1;
    QString out = QStringLiteral("[");
    if (i < glob.size() && (glob[i] == QLatin1Char('!') || glob[i] == QLatin1Char('^'))) {
        // A negated class would otherwise match "/" as well: "[!a]" becomes "[^/a]" and stays
        // within one name.
        out += QStringLiteral("^/");
        ++i;
    }
    const qsizetype first = i;
    for (; i < glob.size(); ++i) {
        const QChar c = glob[i];
        // A "]" in first place is a member, not the end: "[]a]" becomes "[\]a]".
        if (c == QLatin1Char(']') && i > first) {
            *end = i;
            return out + QLatin1Char(']');
        }
        // A "-" is a range sign only between two members; in first or last place it is escaped
        // below, so "[a-]" becomes "[a\-]".
        if (c == QLatin1Char('-') && i > first && i + 1 < glob.size() && glob[i + 1] != QLatin1Char(']')) {
            out += QLatin1Char('-');
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < glob.size())
            ++i;
        appendLiteral(out, glob[i]);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> PathFilter::regexOf(const QString &glob, QString *error)
{
    if (glob.isEmpty()) {
        *error = QStringLiteral("an empty pattern matches no file");
        return std::nullopt;
    }
    QString regex = QStringLiteral("^");
    for (qsizetype i = 0; i < glob.size(); ++i) {
        const QChar c = glob[i];
        if (c == QLatin1Char('*')) {
            if (i + 1 < glob.size() && glob[i + 1] == QLatin1Char('*')) {
                // Now i is on the second star, so glob[i - 2] is the character before the pair; i
                // == 1 has none and must be tested first.
                ++i;
                // "**/" may also stand for no folder at all: "**/x" takes "x" as well as "a/b/x".
                const bool startsName = i == 1 || glob[i - 2] == QLatin1Char('/');
                if (startsName && i + 1 < glob.size() && glob[i + 1] == QLatin1Char('/')) {
                    ++i;
                    regex += QStringLiteral("(?:.*/)?");
                } else {
                    regex += QStringLiteral(".*");
                }
            } else {
                regex += QStringLiteral("[^/]*");
            }
        } else if (c == QLatin1Char('?')) {
            regex += QStringLiteral("[^/]");
        } else if (c == QLatin1Char('[')) {
            qsizetype end = 0;
            const std::optional<QString> cls = bracket(glob, i, &end);
            if (!cls) {
                *error = QStringLiteral("the pattern \"%1\" has a \"[\" without its \"]\"").arg(glob);
                return std::nullopt;
            }
            regex += *cls;
            // Leaves i on the "]", which the loop's own step then passes.
            i = end;
        } else if (c == QLatin1Char('\\') && i + 1 < glob.size()) {
            appendLiteral(regex, glob[++i]);
        } else {
            // A "\" that ends the pattern has nothing to escape and lands here as itself.
            appendLiteral(regex, c);
        }
    }
    return regex + QLatin1Char('$');
}

std::optional<PathFilter> PathFilter::make(const QStringList &include, const QStringList &exclude, QString *error)
{
    PathFilter filter;
    for (const auto &[patterns, into] : {std::pair{&include, &filter.m_include}, std::pair{&exclude, &filter.m_exclude}}) {
        for (const QString &glob : *patterns) {
            const std::optional<QString> regex = regexOf(glob, error);
            if (!regex)
                return std::nullopt;
            QRegularExpression re(*regex, QRegularExpression::DontCaptureOption);
            // Catches what the translation lets through: "[z-a]" is closed, so regexOf() accepts
            // it, but its backward range does not compile.
            if (!re.isValid()) {
                *error = QStringLiteral("the pattern \"%1\" cannot be used: %2").arg(glob, re.errorString());
                return std::nullopt;
            }
            into->push_back(re);
        }
    }
    return filter;
}

bool PathFilter::takes(const QString &relativePath) const
{
    const auto matches = [&](const QVector<QRegularExpression> &list) {
        for (const QRegularExpression &re : list) {
            if (re.match(relativePath).hasMatch())
                return true;
        }
        return false;
    };
    // An empty include list takes every path, whereas an empty exclude list matches none.
    return (m_include.isEmpty() || matches(m_include)) && !matches(m_exclude);
}

std::optional<QString> PathFilter::toolRegex(const QStringList &patterns, QString *error)
{
    QStringList regexes;
    for (const QString &glob : patterns) {
        // Tested before translating, since escaping would not help: "\;" still holds the
        // separator.
        if (glob.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("the pattern \"%1\" holds a \";\", which AzCopy cannot take (it splits its "
                                    "patterns there); use --engine=builtin for it")
                         .arg(glob);
            return std::nullopt;
        }
        const std::optional<QString> regex = regexOf(glob, error);
        if (!regex)
            return std::nullopt;
        regexes << *regex;
    }
    return regexes.join(QLatin1Char(';'));
}

} // namespace download
