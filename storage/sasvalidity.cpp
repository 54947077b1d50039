#include "storage/sasvalidity.h"

#include <QLocale>
#include <QUrlQuery>

namespace storage {

namespace {

QDateTime readTime(const QString &text)
{
    if (text.isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid())
            t = QDateTime(day, QTime(0, 0), Qt::UTC);
    }
    if (!t.isValid())
        return {};
    // A time without a zone is UTC for the service.
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC);
    return t.toUTC();
}

} // namespace

SasValidity sasValidity(const QUrl &link)
{
    const QUrlQuery query(link);
    SasValidity v;
    v.start = readTime(query.queryItemValue(QStringLiteral("st"), QUrl::FullyDecoded));
    v.expiry = readTime(query.queryItemValue(QStringLiteral("se"), QUrl::FullyDecoded));
    return v;
}

QString localAndUtcText(const QDateTime &utc)
{
    const QLocale english(QLocale::English);
    const QDateTime local = utc.toLocalTime();
    return QStringLiteral("%1 at %2 (%3 UTC)")
        .arg(english.toString(local.date(), QStringLiteral("d MMMM yyyy")),
             local.time().toString(QStringLiteral("HH:mm")), utc.toUTC().time().toString(QStringLiteral("HH:mm")));
}

} // namespace storage
