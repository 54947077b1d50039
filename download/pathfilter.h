#pragma once

#include <optional>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

namespace download {

// Which files of a folder a download takes: --include and --exclude patterns matched against a file's
// path relative to the folder ("a/b/c.txt"). "*" and "?" match within one name and never a "/", "**"
// matches across names ("**/" also matches no folder at all), "[abc]", "[a-z]" and "[!abc]" match one
// character of a name; any other character stands for itself ("\" takes the next one literally).
// A path is taken when no include is given or one matches, and no exclude matches: an exclude wins.
class PathFilter {
public:
    // Made from the patterns, or nothing and why in *error (an unclosed "[", an empty pattern, ...).
    static std::optional<PathFilter> make(const QStringList &include, const QStringList &exclude, QString *error);

    bool takes(const QString &relativePath) const;
    bool isEmpty() const { return m_include.isEmpty() && m_exclude.isEmpty(); }

    // The same patterns as regular expressions of the RE2 form AzCopy's --include-regex and
    // --exclude-regex take (several joined by ";", each anchored to the whole path). Nothing, and why
    // in *error, when a pattern cannot be said that way (AzCopy splits its list at every ";").
    static std::optional<QString> toolRegex(const QStringList &patterns, QString *error);

    // One pattern as an anchored regular expression ("^...$"), or nothing and why in *error.
    static std::optional<QString> regexOf(const QString &glob, QString *error);

private:
    QVector<QRegularExpression> m_include;
    QVector<QRegularExpression> m_exclude;
};

} // namespace download
