#include "download/builtin/askedahead.h"

#include <QElapsedTimer>
#include <QNetworkReply>

#include "download/builtin/fetchbudget.h"
#include "download/builtin/piecefetch.h"

namespace download {

namespace {

qint64 monotonicNowMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

} // namespace

AskedAhead AskedAhead::ask(FetchLanes &lanes, int lane, const QUrl &url, qint64 from, qint64 to)
{
    AskedAhead asked;
    asked.url = url;
    asked.lane = lane;
    asked.from = from;
    asked.to = to;
    asked.times = std::make_shared<Times>();
    // The version is not known yet: the answer's ETag is checked once the fetch takes it over.
    asked.reply = requestRange(lanes.lane(lane), url, from, to, {});
    // The request goes out once its connection is open; the wait from then to the first bytes is the
    // round trip the fetch measures.
    const std::shared_ptr<Times> times = asked.times;
    QObject::connect(asked.reply, &QNetworkReply::requestSent, asked.reply, [times] {
        qint64 none = 0;
        times->sent.compare_exchange_strong(none, monotonicNowMs());
    });
    QObject::connect(asked.reply, &QNetworkReply::readyRead, asked.reply, [times] {
        qint64 none = 0;
        times->firstBytes.compare_exchange_strong(none, monotonicNowMs());
    });
    return asked;
}

} // namespace download
