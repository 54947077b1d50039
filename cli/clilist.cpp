/*
 * Lists what a download code names, without downloading it. listCode() settles the filters first,
 * then has the code checked, and goes on either to listFile() for a single file or to a paged
 * listing for a folder. With JSON, standard output carries objects only, and the totals and the
 * code's validity go to the error stream; as text, both follow the list on standard output.
 * Failures end in an exit status that tells a refusal, a missing target and other trouble apart.
 */
#include "cli/clilist.h"

#include <exception>
#include <optional>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "cli/clicheck.h"
#include "cli/cliprogress.h"
#include "cli/cliview.h"
#include "download/folder/folderlink.h"
#include "download/pathfilter.h"
#include "storage/blobclient.h"
#include "storage/links.h"
#include "storage/sasvalidity.h"
#include "storage/storageerror.h"

namespace vellora::cli {

namespace {

constexpr int kPageSize = 5000;   // the service's largest page

// A raw MD5 has 16 bytes and becomes 32 hex digits. Another length, such as the empty value of a
// blob without a digest, becomes null.
QJsonValue md5Value(const QByteArray &md5)
{
    return md5.size() == 16 ? QJsonValue(QString::fromLatin1(md5.toHex())) : QJsonValue(QJsonValue::Null);
}

// Converted to UTC first, so the text does not depend on the time zone of the machine.
QJsonValue timeValue(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// Compact output has no line breaks of its own, so the added newline leaves exactly one object per
// line.
QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

QString validityText(const QString &code)
{
    const storage::SasValidity validity = storage::sasValidity(QUrl(code));
    // A code without a readable expiry gets its own sentence and is not reported as expired.
    if (!validity.expiry.isValid())
        return QStringLiteral("The code names no end of its validity");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (validity.expiredAt(now))
        return QStringLiteral("The code expired on ") + storage::localAndUtcText(validity.expiry);
    return QStringLiteral("The code is valid until ") + storage::localAndUtcText(validity.expiry);
}

ExitCode listFile(const QString &code, const storage::BlobProperties &blob, bool json, std::FILE *out, std::FILE *err)
{
    const std::optional<storage::BlobLink> link = storage::parseBlobLink(code);
    // Keeps what follows the last slash: "a/b/c.bin" gives "c.bin". Without a slash lastIndexOf()
    // returns -1, and mid(0) keeps the whole name.
    const QString name = link ? link->blobName.mid(link->blobName.lastIndexOf(QLatin1Char('/')) + 1) : QString();
    if (json) {
        writeText(out, jsonLine({{"path", name}, {"size", blob.size}, {"md5", md5Value(blob.contentMd5)},
                                 {"lastModified", timeValue(blob.lastModified)}}));
        // Goes to the error stream so that a script can parse standard output line by line.
        writeText(err, validityText(code) + QLatin1Char('\n'));
        return Done;
    }
    QString text = name + QLatin1Char('\n');
    // The English locale is fixed so that digits are grouped the same for every user: 1234567
    // reads "1,234,567".
    text += QStringLiteral("  size           %1 (%2 bytes)\n").arg(formatBytes(blob.size), QLocale(QLocale::English).toString(blob.size));
    text += QStringLiteral("  MD5            %1\n")
                .arg(blob.contentMd5.size() == 16 ? QString::fromLatin1(blob.contentMd5.toHex())
                                                  : QStringLiteral("none on the service (checked in transit only)"));
    if (blob.lastModified.isValid())
        text += QStringLiteral("  last modified  %1\n").arg(storage::localAndUtcText(blob.lastModified));
    writeText(out, text + validityText(code) + QLatin1Char('\n'));
    return Done;
}

ExitCode listingFailed(const QString &text, int status, std::FILE *err)
{
    // The text of an exception may quote the link, so the whole message is redacted before it is
    // printed.
    writeText(err, storage::redactSecrets(QStringLiteral("The folder could not be listed: ") + text) + QLatin1Char('\n'));
    // A status of 0 stands for an error that did not come with an HTTP answer; it matches neither
    // test and ends as Failed.
    if (status == 401 || status == 403)
        return Refused;
    if (status == 404)
        return BadCode;
    return Failed;
}

} // namespace

QString listTotalText(qint64 files, qint64 bytes)
{
    // Only exactly 1 takes the singular, so an empty listing reads "0 files".
    return QStringLiteral("%1 %2, %3").arg(QLocale(QLocale::English).toString(files),
                                          files == 1 ? QStringLiteral("file") : QStringLiteral("files"), formatBytes(bytes));
}

ExitCode listCode(const ListRequest &request, std::FILE *out, std::FILE *err)
{
    QString error;
    // Done before the service is asked, so a bad pattern is a usage error even when the code is
    // bad too.
    const std::optional<download::PathFilter> filter = download::PathFilter::make(request.include, request.exclude, &error);
    if (!filter) {
        writeText(err, QStringLiteral("vellora-downloader: ") + error + QLatin1Char('\n'));
        return Usage;
    }
    const CodeCheck check = checkDownloadCode(request.code);
    if (check.status != Done) {
        writeText(err, check.message + QLatin1Char('\n'));
        return check.status;
    }
    const std::optional<download::FolderLink> folder = download::parseFolderLink(request.code);
    // Only the part before "?" is tested for a closing slash, since the query can contain slashes
    // too. A blob of size 0 does not count as a file here, because it may stand for a folder; it
    // is then listed if the link can be read as a folder link.
    const bool namesFile = check.properties && check.properties->size > 0 && !request.code.section(QLatin1Char('?'), 0, 0).endsWith(QLatin1Char('/'));
    if (namesFile || !folder) {
        // Filters match paths inside a folder, so with a single file they are turned down and not
        // silently ignored.
        if (!filter->isEmpty()) {
            writeText(err, QStringLiteral("vellora-downloader: --include and --exclude are for a folder code; this code names one file\n"));
            return Usage;
        }
        // The check can accept a code without finding a blob; empty properties then stand in.
        return listFile(request.code, check.properties.value_or(storage::BlobProperties{}), request.json, out, err);
    }

    qint64 files = 0;
    qint64 bytes = 0;
    try {
        storage::listBlobPages(folder->link, folder->container, folder->folderPrefix,
                               [&](const QVector<storage::BlobItem> &page) {
                                   QString text;
                                   for (const storage::BlobItem &item : page) {
                                       // Folder markers are no files, and the prefix test ensures
                                       // that the cut below removes the prefix and nothing else.
                                       if (item.isFolderMarker || !item.name.startsWith(folder->folderPrefix))
                                           continue;
                                       // Paths are shown relative to the folder, and the filter
                                       // sees them in that form: with the prefix "a/b/",
                                       // "a/b/c/d.txt" becomes "c/d.txt". A blob named exactly
                                       // like the prefix leaves nothing and is skipped.
                                       const QString relative = item.name.mid(folder->folderPrefix.size());
                                       if (relative.isEmpty() || !filter->takes(relative))
                                           continue;
                                       ++files;
                                       // A negative size adds nothing, so it cannot lower the
                                       // total; the file is still counted and listed.
                                       bytes += qMax<qint64>(item.size, 0);
                                       if (request.json) {
                                           text += jsonLine({{"path", relative}, {"size", item.size},
                                                             {"md5", md5Value(item.contentMd5)},
                                                             {"lastModified", timeValue(item.lastModified)}});
                                       } else {
                                           text += relative + QStringLiteral("  ") + formatBytes(item.size) + QLatin1Char('\n');
                                       }
                                   }
                                   // Written page by page, so a long listing appears as it arrives
                                   // and is not held in memory. Lines already written stay if a
                                   // later page fails.
                                   if (!text.isEmpty())
                                       writeText(out, text);
                                   // Returning true asks for the next page; the listing has no
                                   // early end of its own.
                                   return true;
                               },
                               kPageSize);
    } catch (const storage::StorageError &e) {
        // Caught ahead of std::exception because this type carries the HTTP status that picks the
        // exit status.
        return listingFailed(e.text(), e.httpStatus(), err);
    } catch (const std::exception &e) {
        return listingFailed(QString::fromUtf8(e.what()), 0, err);
    }
    // Reached only when the listing ended without an exception, so a partial count is never given
    // as the total.
    if (request.json) {
        writeText(err, listTotalText(files, bytes) + QStringLiteral("; ") + validityText(request.code) + QLatin1Char('\n'));
    } else {
        writeText(out, listTotalText(files, bytes) + QLatin1Char('\n') + validityText(request.code) + QLatin1Char('\n'));
    }
    return Done;
}

} // namespace vellora::cli
