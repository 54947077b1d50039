#include "app/helptext.h"

#include <QStringList>

namespace vellora {

namespace {

const QString Q = QStringLiteral("\"");

QString quoted(const QString &text) { return Q + text + Q; }

// Troubleshooting lines both modes share (lines 11 to 17).
QStringList commonProblems()
{
    return {
        QString(),
        quoted(QStringLiteral("Download failed")),
        QString(),
        QStringLiteral("Check that you have space on your drive available for the size of the download. "
                       "Check that you have permissions to download to that location."),
        QString(),
        quoted(QStringLiteral("Authorization Header Mismatch")),
        QString(),
    };
}

} // namespace

QString helptext(const QString &mode, const Settings &s)
{
    QStringList lines;
    if (mode == QLatin1String("sso")) {
        // Empty and spaces-only entries count as lines too: this list and the one in the other
        // branch each need nine entries to keep the second heading at index 9.
        lines = {
            QStringLiteral("Brenmoor SSO Instructions"),
            QString(8, QLatin1Char(' ')),
            QStringLiteral("1. Login with your ") + s.account_domain + QStringLiteral(" account by clicking ")
                + quoted(QStringLiteral("Brenmoor Login (SSO)")) + QStringLiteral(" on the main window."),
            QString(),
            QStringLiteral("2. Click on the file or folder you wish to download"),
            QString(),
            QStringLiteral("3. Click ") + quoted(QStringLiteral("Download Now")),
            QString(),
            QString(),
        };
    } else {
        lines = {
            QStringLiteral("Easy Download Code Instructions"),
            QString(),
            QStringLiteral("1. Copy the download code provided to you (typically by email). "
                           "It will be a link that looks like this:"),
            QStringLiteral("\t") + s.example_download_code,
            QString(4, QLatin1Char(' ')),
            QStringLiteral("2. Paste the download code into the entry box labeled ")
                + quoted(QStringLiteral("Download code here:")),
            QString(),
            QStringLiteral("3. Press ") + quoted(QStringLiteral("Download Now")) + QStringLiteral("."),
            QString(),
        };
    }
    // Nine lines, each ended, so that troubleshooting starts on line 10.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString troubleshooting(const QString &mode, const Settings &s)
{
    QStringList lines;
    if (mode == QLatin1String("sso")) {
        lines << QStringLiteral("Brenmoor SSO Troubleshooting and FAQ") << commonProblems()
              << QStringLiteral("Your permissions are incorrectly configured, or the file no longer exists. "
                                "Request support from ") + s.support_email
              << QString() << quoted(QStringLiteral("No files are visible")) << QString()
              << QStringLiteral("If you can't see any files, you have not been assigned permissions to view "
                                "files. Request support from ") + s.support_email;
    } else {
        lines << QStringLiteral("Easy Download Code Troubleshooting and FAQ") << commonProblems()
              << QStringLiteral("Your download code may have expired, or is incorrectly copied. If you are "
                                "still within our data retention period, request a new download code from ")
                     + s.support_email
              << QString(8, QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace vellora
