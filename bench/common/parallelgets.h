#pragma once

#include <memory>
#include <vector>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace bench {

// Plain ranged GETs of one blob by SAS link, each on a connection of its own, driven on the caller's
// thread: how fast the link itself is, without any download logic. The connections stay open from one
// fetch() to the next, as a client's keep-alive connections do.
class ParallelGets {
public:
    struct Result {
        bool ok = false;
        qint64 bytes = 0;            // body bytes received
        double firstHeadSeconds = -1; // until the first answer's head arrived
        double seconds = -1;         // until the last answer ended
        QString error;
    };

    explicit ParallelGets(int connections);
    ~ParallelGets();

    // Fetches [offset, offset + length) of `link`, cut into one range per connection (the last range
    // takes the remainder), and waits for every answer, at most timeoutSeconds.
    Result fetch(const QUrl &link, qint64 offset, qint64 length, int timeoutSeconds);

private:
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_nams;
};

} // namespace bench
