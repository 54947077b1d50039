#include "storage/levelreader.h"

#include <deque>
#include <exception>
#include <limits>
#include <utility>
#include <vector>
#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>

#include "storage/retrypolicy.h"
#include "storage/storageerror.h"

namespace storage {

namespace {

// Qt opens at most six connections per host and access manager (HTTP/1.1) and queues further requests,
// so the requests in flight are spread over as many managers as that needs.
constexpr int kConnectionsPerManager = 6;
// A listing page is a few hundred bytes an entry: a body longer than this is no page.
constexpr qint64 kLargestPageBody = 64 * 1024 * 1024;

// One listed entry on its way to the caller, or the failure of a page standing after the entries of the
// pages before it.
struct Item {
    enum State { Waiting, InFlight, Done, Failed };
    PathEntry entry;
    State state = Waiting;
    int attempts = 0;
    QElapsedTimer failing;   // since its first failed attempt
    QString acl;
    std::exception_ptr failure;
};

} // namespace

class LevelReader::Work {
public:
    Work(const QString &accountEndpoint, const QString &fileSystem, TokenCredential &credential, int maxInFlight)
        : client(accountEndpoint, fileSystem, credential), maxInFlight(qMax(1, maxInFlight))
    {
        listing = detail::makeNetworkAccess();
        const int managers = (this->maxInFlight + kConnectionsPerManager - 1) / kConnectionsPerManager;
        for (int i = 0; i < managers; ++i) {
            pool.push_back(detail::makeNetworkAccess());
            poolLoad.push_back(0);
        }
    }

    ~Work() { abandon(); }

    void readFirstPage(const QString &dir)
    {
        directory = dir;
        QString what;
        const QNetworkRequest request = client.listPathsRequest(directory, {}, what);
        addPage(detail::withRetries(policy, [&] {
            return client.readListPathsAnswer(detail::exchange(*listing, request, "GET", what), what, seen);
        }));
    }

    void run(const EntryHandler &handler)
    {
        onEntry = &handler;
        QEventLoop waiting;
        loop = &waiting;
        pump();
        if (!finished)
            waiting.exec(QEventLoop::ExcludeUserInputEvents);
        loop = nullptr;
        onEntry = nullptr;
        abandon();
        if (outcome)
            std::rethrow_exception(outcome);
    }

private:
    DataLakeClient client;
    const RetryPolicy policy = RetryPolicy::standard();
    const int maxInFlight;
    std::unique_ptr<QNetworkAccessManager> listing;                  // the pages, one after the other
    std::vector<std::unique_ptr<QNetworkAccessManager>> pool;        // the access control reads
    std::vector<int> poolLoad;
    QString directory;
    QSet<QByteArray> seen;
    QByteArray continuation;
    qsizetype largestPage = 0;
    QNetworkReply *pageReply = nullptr;
    bool pageBusy = false;         // a page asked for, or waiting to be asked for again
    bool pageAgain = false;        // its next attempt is due
    int pageAttempts = 0;
    QElapsedTimer pageFailing;   // since the page's first failed attempt
    std::unique_ptr<QObject> retryTimers = std::make_unique<QObject>();   // gone with abandon()

    std::deque<Item> items;        // not yet handed over, in the listing's order
    qsizetype handedOver = 0;      // items handed over (popped) so far: the index of items.front()
    qsizetype nextToStart = 0;     // index of the first item whose read has not been started
    int inFlight = 0;
    // The first failed item: nothing after it is needed, so nothing after it is started or tried again.
    qsizetype firstFailed = std::numeric_limits<qsizetype>::max();
    QHash<QNetworkReply *, qsizetype> reads;   // reply -> item index
    std::deque<qsizetype> readsAgain;          // items whose next attempt is due

    const EntryHandler *onEntry = nullptr;
    QEventLoop *loop = nullptr;
    bool finished = false;
    std::exception_ptr outcome;
    bool pumping = false;
    bool pumpAgain = false;

    Item &item(qsizetype index) { return items[size_t(index - handedOver)]; }
    qsizetype listedEnd() const { return handedOver + qsizetype(items.size()); }

    void addPage(PathPage page)
    {
        largestPage = qMax(largestPage, page.entries.size());
        for (PathEntry &entry : page.entries) {
            items.emplace_back();
            items.back().entry = std::move(entry);
        }
        continuation = page.continuation;
    }

    bool failureKnown() const { return firstFailed != std::numeric_limits<qsizetype>::max(); }

    void fail(qsizetype index, std::exception_ptr failure)
    {
        Item &it = item(index);
        it.state = Item::Failed;
        it.failure = std::move(failure);
        firstFailed = qMin(firstFailed, index);
        pumpAgain = true;   // a request that failed before it was sent brings no answer to wake the loop
    }

    // Every change of state ends here, and every request is sent from here: an answer or a retry that comes
    // due while a step runs (a token request may wait for the network) only asks for one more round, so
    // the credential is never asked again while it is still busy with a request.
    void pump()
    {
        if (pumping) {
            pumpAgain = true;
            return;
        }
        pumping = true;
        do {
            pumpAgain = false;
            step();
        } while (pumpAgain && !finished);
        pumping = false;
    }

    void step()
    {
        while (!finished && !items.empty() && items.front().state == Item::Done) {
            const Item done = std::move(items.front());
            items.pop_front();
            ++handedOver;
            try {
                (*onEntry)(done.entry, done.acl);
            } catch (...) {
                finish(std::current_exception());
            }
        }
        if (finished)
            return;
        if (!items.empty() && items.front().state == Item::Failed)
            return finish(items.front().failure);
        if (items.empty() && continuation.isEmpty() && !pageBusy)
            return finish(nullptr);

        // Attempts that came due again; those after a failure are not needed any more.
        while (!readsAgain.empty()) {
            const qsizetype index = readsAgain.front();
            readsAgain.pop_front();
            if (index < firstFailed)
                sendRead(index);
            else
                --inFlight;
        }
        if (std::exchange(pageAgain, false)) {
            if (failureKnown())
                pageBusy = false;
            else
                sendPage();
        }
        // The next page is asked for while this page's reads run, but no further ahead than one page of
        // entries waiting for their reads, so a huge folder is never held in memory whole.
        if (!failureKnown() && !pageBusy && !continuation.isEmpty() && listedEnd() - nextToStart <= largestPage) {
            pageBusy = true;
            pageAttempts = 0;
            pageFailing.invalidate();
            sendPage();
        }
        // Every entry before a failure is still read; none after it.
        while (inFlight < maxInFlight && nextToStart < qMin(listedEnd(), firstFailed))
            startRead(nextToStart++);
    }

    void finish(std::exception_ptr failure)
    {
        if (finished)
            return;
        finished = true;
        outcome = std::move(failure);
        if (loop)
            loop->quit();
    }

    QNetworkAccessManager &leastLoaded(int &index)
    {
        index = 0;
        for (int i = 1; i < int(pool.size()); ++i) {
            if (poolLoad[size_t(i)] < poolLoad[size_t(index)])
                index = i;
        }
        return *pool[size_t(index)];
    }

    // A failed attempt of the request for the item at `index` (a page: where its entries would go): true
    // when the failure is worth another attempt and one is left, which `again` then makes after the
    // policy's delay. When the attempts are spent, `failure` becomes the text that says so.
    bool retryLater(qsizetype index, std::exception_ptr &failure, int attempts, QElapsedTimer &failing,
                    std::function<void()> again)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const StorageError &e) {
            if (!e.transient() || index > firstFailed)
                return false;
            if (!failing.isValid())
                failing.start();
            const std::chrono::milliseconds triedFor = detail::sinceStart(failing);
            const std::optional<std::chrono::milliseconds> delay =
                policy.retryDelay({true, e.busy(), e.retryAfter()}, attempts, triedFor);
            if (!delay) {
                try {
                    detail::rethrowSpent(e, attempts, triedFor);
                } catch (...) {
                    failure = std::current_exception();
                }
                return false;
            }
            QTimer::singleShot(*delay, retryTimers.get(), std::move(again));
            return true;
        } catch (...) {
            return false;
        }
    }

    void startRead(qsizetype index)
    {
        ++inFlight;
        item(index).state = Item::InFlight;
        sendRead(index);
    }

    // One attempt of an access control read; the item keeps its place among those in flight until its
    // last attempt ends.
    void sendRead(qsizetype index)
    {
        Item &it = item(index);
        ++it.attempts;
        QString what;
        QNetworkRequest request;
        try {
            request = client.accessControlRequest(it.entry.name, what);
        } catch (...) {
            --inFlight;
            return fail(index, std::current_exception());
        }
        int manager = 0;
        QNetworkReply *reply = leastLoaded(manager).head(request);
        ++poolLoad[size_t(manager)];
        reads.insert(reply, index);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, manager, what] {
            const qsizetype index = reads.take(reply);
            --poolLoad[size_t(manager)];
            reply->deleteLater();
            Item &it = item(index);
            try {
                detail::HttpAnswer answer;
                detail::readReplyStatus(*reply, answer, what);
                it.acl = DataLakeClient::readAccessControlAnswer(answer, what);
                it.state = Item::Done;
                --inFlight;
            } catch (...) {
                std::exception_ptr failure = std::current_exception();
                const auto again = [this, index] {
                    readsAgain.push_back(index);
                    pump();
                };
                if (!retryLater(index, failure, it.attempts, it.failing, again)) {
                    --inFlight;
                    fail(index, failure);
                }
            }
            pump();
        });
    }

    // One attempt of the next page.
    void sendPage()
    {
        ++pageAttempts;
        QString what;
        QNetworkRequest request;
        try {
            request = client.listPathsRequest(directory, continuation, what);
        } catch (...) {
            return pageFailed(std::current_exception());
        }
        pageReply = listing->get(request);
        auto tooLong = std::make_shared<bool>(false);
        QObject::connect(pageReply, &QNetworkReply::downloadProgress, pageReply, [this, tooLong](qint64 received) {
            if (received > kLargestPageBody && !*tooLong) {
                *tooLong = true;
                pageReply->abort();
            }
        });
        QObject::connect(pageReply, &QNetworkReply::finished, pageReply, [this, what, tooLong] {
            QNetworkReply *reply = std::exchange(pageReply, nullptr);
            reply->deleteLater();
            try {
                if (*tooLong)
                    throw StorageError(what + QStringLiteral(" failed: the answer is longer than %1 bytes").arg(kLargestPageBody));
                detail::HttpAnswer answer;
                detail::readReplyStatus(*reply, answer, what);
                answer.body = reply->readAll();
                bool known = false;
                const qint64 announced = answer.header("Content-Length").trimmed().toLongLong(&known);
                if (known && answer.body.size() < announced) {
                    throw StorageError(what + QStringLiteral(" failed: the connection closed after %1 of %2 bytes")
                                                  .arg(answer.body.size()).arg(announced))
                        .markBusy();
                }
                addPage(DataLakeClient::readListPathsAnswer(answer, what, seen));
                pageBusy = false;
            } catch (...) {
                std::exception_ptr failure = std::current_exception();
                const auto again = [this] {
                    pageAgain = true;
                    pump();
                };
                if (!retryLater(listedEnd(), failure, pageAttempts, pageFailing, again))
                    pageFailed(failure);
            }
            pump();
        });
    }

    void pageFailed(std::exception_ptr failure)
    {
        pageBusy = false;
        continuation.clear();
        items.emplace_back();
        fail(listedEnd() - 1, std::move(failure));
    }

    // Stops whatever is still on its way; its answers are not wanted.
    void abandon()
    {
        retryTimers = std::make_unique<QObject>();
        readsAgain.clear();
        QList<QNetworkReply *> open = reads.keys();
        reads.clear();
        if (pageReply)
            open << std::exchange(pageReply, nullptr);
        for (QNetworkReply *reply : open) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            delete reply;
        }
        inFlight = 0;
    }
};

LevelReader::LevelReader(const QString &accountEndpoint, const QString &fileSystem, TokenCredential &credential,
                         int maxInFlight)
    : m_work(std::make_unique<Work>(accountEndpoint, fileSystem, credential, maxInFlight))
{
}

LevelReader::~LevelReader() = default;

void LevelReader::readFirstPage(const QString &directory)
{
    m_work->readFirstPage(directory);
}

void LevelReader::run(const EntryHandler &onEntry)
{
    m_work->run(onEntry);
}

} // namespace storage
