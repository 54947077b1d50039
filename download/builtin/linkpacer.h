#pragma once

#include <QtGlobal>

namespace download {

// How many requests one fetch keeps in flight, and how long its pieces are, following the link it is on.
//
// A fetch starts with a few requests and measures the rate of all of them together over windows of
// a few round trips. While a window with more requests brings clearly more than the best one before,
// more are added (twice as many while each step pays well, a quarter more while it still pays a
// little); once adding stops paying, the count stays. An answer that asks us to slow down (503, 429,
// Retry-After) halves the count and holds it a while before it may grow again.
//
// A piece lasts a few seconds on one request at the measured rate of a request (long enough that the
// round trip before its first byte costs little, short enough that the last pieces end together), and
// near the end the rest is shared out over the requests in flight.
class LinkPacer {
public:
    LinkPacer(int start, int cap, qint64 smallestPiece, qint64 largestPiece);

    int target() const { return m_target; }
    // Bytes per second of all requests together, over the last window; 0 before the first one.
    qint64 rate() const { return m_rate; }
    // The usual wait from a request's sending to its first byte; 0 before the first one came.
    qint64 latencyMs() const { return m_latencyMs; }

    // Called often (every tenth of a second or so): the fetch's bytes received so far, and its requests
    // in flight. `starved` when the fetch had no more work for a further request.
    void tick(qint64 nowMs, qint64 received, int inFlight, bool starved);
    void firstByte(qint64 waitedMs);
    void throttled(qint64 nowMs);

    // The length of the next piece when `unassigned` bytes are not yet in any piece.
    qint64 pieceLength(qint64 unassigned, int inFlight) const;

private:
    void change(int target, qint64 nowMs);
    qint64 windowMs() const;

    int m_target;
    int m_cap;
    qint64 m_smallest;
    qint64 m_largest;
    qint64 m_rate = 0;
    qint64 m_latencyMs = 0;
    qint64 m_best = 0;          // the best window's rate so far
    bool m_settled = false;     // adding requests stopped paying
    qint64 m_holdUntilMs = 0;   // after a throttle: no growth before this
    qint64 m_windowStartMs = -1;
    qint64 m_windowStartBytes = 0;
    bool m_windowFull = true;   // every window tick had `target` requests in flight
};

} // namespace download
