#pragma once

// The inside of PieceFetch, shared by the files that make it up: piecefetch.cpp (the fetch's loop and its
// end), piecescheduling.cpp (which piece goes out on which connection), piecerequest.cpp (one piece's
// request and its answer), pieceretry.cpp (a failed piece asked for again, or the end of what is fetched)
// and piecewriter.cpp (the in-order append at the written prefix).

#include <deque>
#include <functional>
#include <vector>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include "download/builtin/piecefetch.h"
#include "storage/retrypolicy.h"

class QEventLoop;
class QNetworkReply;

namespace download {

// A failed request of a piece.
struct PieceFailure {
    QString text;
    bool transient = false;
    QByteArray retryAfter;
};

class PieceFetch::Impl {
public:
    struct Piece {
        qint64 start = 0;
        qint64 end = 0;
        qint64 got = 0;        // bytes of it received, from start on
        QByteArray data;       // received, not yet written: [start + got - data.size(), start + got)
        qint64 budgeted = 0;   // bytes of data taken from the memory budget
        QNetworkReply *reply = nullptr;
        int lane = -1;
        int attempts = 0;
        bool waitingForRetry = false;
        qint64 lastMoveMs = 0;   // when its request last brought a byte, or was held back by us
        // The answer of the request in flight.
        bool answerChecked = false;
        int status = 0;
        QByteArray errorBody;

        qint64 length() const { return end - start; }
        bool complete() const { return got == length(); }
        bool idle() const { return !reply && !waitingForRetry && !complete(); }
    };

    Impl(const Target &target, QFile &partial, FetchLanes &lanes, FetchBudget &budget, const FetchTuning &tuning);
    ~Impl();

    Result run(const std::function<void(qint64)> &written, const std::function<bool()> &stop);

private:
    void finish(End end, const QString &error);

    // Scheduling.
    void abortRequests();
    void cancelAll();
    void release(Piece &p, bool abort);
    Piece *idlePiece();
    bool roomForNewPiece() const;
    Piece *nextPiece();
    void launch();
    Piece *pieceAt(qint64 start);

    // Requests and their answers.
    QString describeRange(qint64 first, qint64 end) const;
    void send(Piece &p);
    bool checkAnswer(Piece &p);
    bool take(Piece &p, bool ended);
    void arrived(qint64 start);
    void abandonStalled();
    void ended(qint64 start);

    // Failures.
    void failPiece(Piece &p, const PieceFailure &failure);
    void failAt(qint64 start, const QString &text);

    // The in-order append.
    void drain();
    void writeReady();
    bool afterAppend();

    Target m_target;
    QFile &m_partial;
    FetchLanes &m_lanes;
    FetchBudget &m_budget;
    FetchTuning m_tuning;
    storage::RetryPolicy m_policy;
    qint64 m_written;      // the partial file's length
    qint64 m_nextStart;    // the first byte not yet in a piece
    qint64 m_end;          // the end of what is fetched: the blob's, or where a piece failed for good
    QString m_failure;     // why a piece failed for good
    std::deque<Piece> m_pieces;   // from the piece at the written prefix on
    std::vector<bool> m_laneBusy;
    int m_inFlight = 0;
    QElapsedTimer m_clock;
    int m_made = 0;        // pieces made so far
    bool m_stagger = false;
    bool m_waitingForBudget = false;
    bool m_finished = false;
    bool m_writing = false;      // within writeReady()
    bool m_writeAgain = false;   // writeReady() was asked for meanwhile
    Result m_result;
    QEventLoop *m_loop = nullptr;
    std::function<void(qint64)> m_onWritten;
    std::function<bool()> m_stop;
};

} // namespace download
