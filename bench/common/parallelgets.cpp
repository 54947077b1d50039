/*
 * Cuts one byte range into adjoining parts and downloads them at the same time, each through a
 * QNetworkAccessManager of its own, so that no two parts share a connection pool. fetch() starts
 * the requests, then runs a local event loop in which the reply handlers count and discard the
 * bodies, until the last answer or the timeout ends it. The handlers change fetch()'s locals
 * without a lock because they run on its own thread.
 */
#include "bench/common/parallelgets.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace bench {

ParallelGets::ParallelGets(int connections)
{
    // At least one connection is needed: fetch() divides by the number of managers.
    for (int i = 0; i < connections; ++i)
        m_nams.push_back(std::make_unique<QNetworkAccessManager>());
}

ParallelGets::~ParallelGets() = default;

ParallelGets::Result ParallelGets::fetch(const QUrl &link, qint64 offset, qint64 length, int timeoutSeconds)
{
    Result result;
    result.ok = true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    int open = 0;
    const qint64 part = length / qint64(m_nams.size());
    std::vector<QNetworkReply *> replies;
    for (size_t i = 0; i < m_nams.size(); ++i) {
        const qint64 from = offset + qint64(i) * part;
        const qint64 to = i + 1 == m_nams.size() ? offset + length : from + part;   // exclusive
        // With length 2 and 3 connections, part is 0: the first two ranges are empty and skipped,
        // and the last one takes both bytes.
        if (to <= from)
            continue;
        QNetworkRequest request(link);
        request.setRawHeader("x-ms-version", "2022-11-02");
        request.setRawHeader("x-ms-range", QByteArray("bytes=") + QByteArray::number(from) + '-' + QByteArray::number(to - 1));
        // 0 turns off Qt's own transfer timeout; the timer below bounds the whole fetch instead.
        request.setTransferTimeout(0);
        QNetworkReply *reply = m_nams[i]->get(request);
        replies.push_back(reply);
        ++open;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            if (result.firstHeadSeconds < 0)
                result.firstHeadSeconds = clock.nsecsElapsed() / 1e9;
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&, reply] { result.bytes += reply->skip(reply->bytesAvailable()); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, from, to] {
            result.bytes += reply->skip(reply->bytesAvailable());
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A 200 would mean that the range was ignored and the whole blob sent, so only 206
            // counts.
            if (reply->error() != QNetworkReply::NoError || status != 206) {
                result.ok = false;
                result.error = QStringLiteral("range %1-%2: HTTP %3 %4").arg(from).arg(to - 1).arg(status).arg(reply->errorString());
            }
            // Failed ranges count down too, so one failure neither ends the others early nor
            // leaves the loop waiting.
            if (--open == 0)
                loop.quit();
        });
    }
    QTimer::singleShot(std::chrono::seconds(timeoutSeconds), &loop, [&] {
        result.ok = false;
        result.error = QStringLiteral("timed out after %1 s").arg(timeoutSeconds);
        loop.quit();
    });
    // With no request started, no handler would end the loop before the timeout.
    if (open > 0)
        loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    for (QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    if (result.ok && result.bytes != length) {
        result.ok = false;
        result.error = QStringLiteral("%1 bytes received, %2 asked for").arg(result.bytes).arg(length);
    }
    return result;
}

} // namespace bench
