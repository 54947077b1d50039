#pragma once

// The inside of PieceFetch, shared by the files that make it up: piecefetch.cpp (the fetch's loop and its
// end), piecescheduling.cpp (which piece goes out on which connection, and which is asked for twice),
// piecerequest.cpp (one request and its answer), pieceretry.cpp (a failed request asked for again, or the
// end of what is fetched) and piecewriter.cpp (bytes written where they belong, and the durable prefix).

#include <deque>
#include <list>
#include <map>
#include <utility>
#include <memory>
#include <vector>
#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QString>

#include "download/builtin/linkpacer.h"
#include "download/builtin/piecefetch.h"
#include "download/partial/backgroundsync.h"
#include "storage/retrypolicy.h"

class QEventLoop;
class QNetworkReply;

namespace download {

// A failed request of a piece.
struct PieceFailure {
    PieceFailure(QString text, bool transient, QByteArray retryAfter, int status, bool busy = false,
                 QString errorCode = {})
        : text(std::move(text)), transient(transient), retryAfter(std::move(retryAfter)), status(status), busy(busy),
          errorCode(std::move(errorCode))
    {
    }
    QString text;
    bool transient = false;
    QByteArray retryAfter;
    int status = 0;        // 0: no answer came
    bool busy = false;   // a connection reset or an answer cut short (a busy status says so itself)
    QString errorCode;     // the answer's x-ms-error-code
};

class PieceFetch::Impl {
public:
    // One request in flight for the bytes [from, piece's end) of a piece.
    struct Request {
        QNetworkReply *reply = nullptr;
        int lane = -1;
        qint64 from = 0;
        qint64 to = 0;            // the end of the range it asked for: its piece's end
        qint64 pos = 0;           // the next byte it brings
        qint64 sentMs = 0;
        qint64 firstByteMs = -1;  // when its answer's first body byte came
        qint64 lastMoveMs = 0;    // when it last brought a byte
        bool answerChecked = false;
        bool ending = false;      // its last bytes are less than a round trip away: a request for
                                  // another piece may go out now, and stream once this one ends
        int status = 0;
        QByteArray errorBody;
        std::shared_ptr<const AskedAhead::Times> ahead;   // a request asked for ahead of the fetch
        // What its bytes add up to, and the range's MD5 as its answer gave it: the bytes count only
        // once all of them are in and the two agree.
        std::unique_ptr<QCryptographicHash> md5 = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
        QByteArray expectedMd5;
        QByteArray blobMd5;   // the MD5 stored with the blob, as the answer gave it (none: empty)
        // The fetch's own handlers of the reply's readyRead and finished (Qt's reply has others).
        QMetaObject::Connection onData;
        QMetaObject::Connection onEnd;
    };
    struct Piece {
        qint64 start = 0;
        qint64 end = 0;
        qint64 done = 0;         // bytes from start to here are written and checked: start, or end
                                 // once a request brought all of them and their MD5 matched
        qint64 budgeted = 0;     // bytes of it taken from the budget
        int attempts = 0;        // rounds of requests made for it (a second request at once not counted)
        qint64 failingSinceMs = -1;   // when the current run of failures of it began (-1: none)
        bool waitingForRetry = false;
        bool doubled = false;    // its request was replaced by a fresh one for being too slow
        int mismatches = 0;      // answers whose bytes did not match the range's MD5
        int ranges = 1;          // checked ranges it is made of (a piece an earlier run kept: theirs)
        std::list<Request> requests;

        bool complete() const { return done >= end; }
        bool idle() const { return requests.empty() && !waitingForRetry && !complete(); }
    };

    Impl(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget, const FetchTuning &tuning);
    ~Impl();

    Result run(const Events &events);

private:
    void finish(End end, const QString &error, const FailureCause &cause = {});
    bool stopping();
    void poll();

    // Scheduling.
    void adoptAskedAhead();
    void cancelAll();
    void release(Piece &p, Request &r, bool abort);
    void dropRequests(Piece &p, bool abort);
    Piece *idlePiece();
    Piece *slowPiece();
    Piece *newPiece();
    Piece &addPiece(qint64 length);
    void launch();
    void warmLanes();
    Piece *pieceOf(QNetworkReply *reply, Request **request);
    int allowedInFlight() const;
    bool noteEnding(const Piece &p, Request &r);

    // Requests and their answers.
    QString describeRange(qint64 first, qint64 end) const;
    void send(Piece &p);
    Request &track(Piece &p, int lane, QNetworkReply *reply);
    bool checkAnswer(Piece &p, Request &r);
    bool take(Piece &p, Request &r);
    void arrived(QNetworkReply *reply);
    void holdBack(Request &r);
    void readHeld();
    void abandonStalled();
    void ended(QNetworkReply *reply);

    // Failures.
    void failRequest(Piece &p, Request &r, const PieceFailure &failure);
    void failAt(qint64 start, const QString &text, const FailureCause &cause, bool mismatch = false, bool busy = false);

    // Writing and the durable prefix.
    bool write(Piece &p, Request &r, const char *data, qint64 n);
    void reportArriving(bool now);
    void rangeIn(Piece &p, Request &r);
    void pieceComplete(Piece &p);
    void advancePrefix(bool force);
    void askToFlush();
    void flushHere();
    void synced(qint64 mark, const QString &error);
    qint64 markFlush();
    void noteComplete(const Piece &p);
    void takeKept();
    bool makeDurable(qint64 ask);
    bool makeDurableAtEnd(qint64 ask, QString *error);
    void checkEnd(bool grew);
    void closeFile();

    Target m_target;
    QFile &m_partial;
    FetchLanes &m_lanes;
    FetchBudget &m_budget;
    FetchTuning m_tuning;
    storage::RetryPolicy m_policy;
    LinkPacer m_pacer;
    qint64 m_durable;      // the partial file's first bytes that are complete and flushed
    qint64 m_complete;     // ... that are complete (written, and asked to be flushed)
    qint64 m_received;     // bytes received and checked (each byte counted once)
    qint64 m_arrived;      // bytes that came in, checked or not (a range fetched again counts again)
    qint64 m_rangesChecked = 0;   // ranges whose bytes matched their MD5
    qint64 m_arriving = 0;        // what was last reported as arriving
    qint64 m_arrivingAtMs = -1;   // ... and when
    int m_prefixRanges = 0;       // ... of them within the written prefix
    int m_durableRanges = 0;      // ... and within the durable one
    // A flush asked for (counted from 1) covers the prefix written by then, with its ranges, and every
    // piece complete by then: the asks not yet covered.
    struct FlushMark {
        qint64 ask = 0;
        qint64 prefix = 0;
        int ranges = 0;
    };
    std::deque<FlushMark> m_flushMarks;
    qint64 m_asks = 0;       // flushes asked for
    qint64 m_covered = 0;    // ... of them returned
    bool m_flushDue = false; // a piece past the prefix is complete, and no flush asked for since
    // Complete pieces past the durable prefix, by their first byte, with the first ask whose flush
    // covers them (0: on disk already, kept by an earlier run); and those a stopped run kept that are
    // not in m_pieces yet.
    std::map<qint64, std::pair<CheckedPiece, qint64>> m_completeAhead;
    std::deque<CheckedPiece> m_kept;
    CheckedPieces m_reportedBeyond;   // the complete pieces past the prefix last reported durable
    qint64 m_reportedDurable = -1;
    bool m_rangeMismatch = false; // the fetch ended at a range whose bytes kept failing their MD5
    bool m_uncheckedRange = false; // a range of the whole blob came with the blob's stored MD5 only
    qint64 m_nextStart;    // the first byte not yet in a piece
    qint64 m_end;          // the end of what is fetched: the blob's, or where a piece failed for good
    QString m_failure;     // why a piece failed for good
    bool m_failureBusy = false;   // ... after the service had been busy for as long as we wait for it
    FailureCause m_failureCause;
    // In order, from the piece at the durable prefix on. A list: a piece and its requests stay where they
    // are while others are added at the back and taken from either end.
    std::list<Piece> m_pieces;
    std::vector<bool> m_laneBusy;
    QByteArray m_buffer;   // what one read from a request takes
    int m_inFlight = 0;
    int m_piecesMade = 0;  // pieces started by this fetch (taken over from those asked ahead included)
    int m_ending = 0;      // requests in flight that are `ending`
    QElapsedTimer m_clock;
    const bool m_checkRanges = rangeChecks();
    bool m_waitingForBudget = false;
    bool m_starved = false;      // a request could have gone out but there was nothing to ask for
    bool m_finished = false;
    qint64 m_stopAskedMs = -1;   // when the caller asked the fetch to stop (no request goes out since)
    bool m_advancing = false;    // within advancePrefix()
    bool m_readHeldSoon = false; // the rate limit holds bytes back: readHeld() is due
    unsigned m_heldTurn = 0;     // which held request readHeld() serves first
    qint64 m_pacedBytes = 0;     // bytes read under the rate limit
    Result m_result;
    QEventLoop *m_loop = nullptr;
    std::unique_ptr<BackgroundSync> m_sync;   // made with the first flush asked for while the loop runs
    Events m_events;
};

} // namespace download
