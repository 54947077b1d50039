#pragma once

#include <atomic>
#include <memory>
#include <QtGlobal>
#include <QUrl>

class QNetworkReply;

namespace download {

class FetchLanes;

// A range of the blob asked for before the transfer knew the blob's version: while the program still
// checked the download code, on a lane of its own (lanesahead.h). A fetch that starts at the blob's
// first byte takes it over as the request of its piece (the answer's ETag is checked then like any
// other's); any other fetch cancels it.
struct AskedAhead {
    // When the request went out on its connection, and when its answer's first body bytes came, as
    // QElapsedTimer::msecsSinceReference() values; 0 until then. Set on the thread of the reply.
    struct Times {
        std::atomic<qint64> sent{0};
        std::atomic<qint64> firstBytes{0};
    };
    QNetworkReply *reply = nullptr;   // a child of its lane's network access
    QUrl url;                         // the blob's link it asked
    int lane = 0;
    qint64 from = 0;
    qint64 to = 0;                    // one past the last byte asked for
    std::shared_ptr<Times> times;

    // Sends the request for [from, to) on `lane` of `lanes`, and follows its times.
    static AskedAhead ask(FetchLanes &lanes, int lane, const QUrl &url, qint64 from, qint64 to);
};

} // namespace download
