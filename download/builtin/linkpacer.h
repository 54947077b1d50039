#pragma once

#include <QtGlobal>

namespace download {

// How many requests one fetch keeps in flight, and how long its pieces are, following the link it is on.
//
// A fetch starts with a few requests and measures, over windows of a round trip or so, what one
// request brings while its answer streams (bytes per request-second). After a change, the next window
// starts once the requests added have brought their first bytes. While that stays near the best
// seen, the link still has room, so the count doubles; once it falls (the requests now share the
// link, or the service), the count stays. An answer that asks us to slow down (503, 429, Retry-After)
// halves the count and holds it a while before it may grow again.
//
// A piece lasts about a second on one request at the measured rate, and at least three round trips (a
// request about to end is followed by the next one on a connection of its own while its last round trip
// passes, and the connections left beside the count must carry those); near the end the rest is shared
// out over the requests, but no piece is shorter than a round trip of one.
class LinkPacer {
public:
    LinkPacer(int start, int cap, qint64 smallestPiece, qint64 largestPiece);

    int target() const { return m_target; }
    // Bytes per second of all requests together, over the last window; 0 before the first one.
    qint64 rate() const { return m_rate; }
    // The usual wait from a request's sending to its first byte; 0 before the first one came.
    qint64 latencyMs() const { return m_latencyMs; }

    // Called often (every tenth of a second or so): the fetch's bytes received so far, its requests in
    // flight and how many of them are streaming their answer's body. `starved` when the fetch had no
    // more work for a further request.
    void tick(qint64 nowMs, qint64 received, int inFlight, int streaming, bool starved);
    // A request sent at `sentMs` got its answer's first byte at `nowMs`.
    void firstByte(qint64 sentMs, qint64 nowMs);
    // A request brought its whole piece, at `bytesPerMs` from its first byte to its last.
    void requestDone(double bytesPerMs);
    // What one request brings, in bytes per ms, over those that brought their whole piece lately; 0
    // before the first one did.
    double requestRate() const { return m_requestRate; }
    void throttled(qint64 nowMs);

    // Whether a request with `left` bytes to bring, that has streamed `streamed` bytes for `streamedMs`
    // since its first byte, will have brought them within a round trip: its rate is its own once it has
    // streamed for half a round trip, and before that what one request brought over the last window
    // (before the first window, its own once it has streamed for 50 ms).
    bool endsWithinRoundTrip(qint64 left, qint64 streamed, qint64 streamedMs) const;
    // The most requests a fetch over `connections` connections lets the pacer keep in flight, when it
    // starts with `start`: a quarter of the connections stays for requests that follow one about to
    // end, and for pieces asked for again or twice. A fixed count (start as large as the cap) keeps all.
    static int streamingCap(int start, int connections);

    // The length of a piece before any rate is known, when pieces are at most `largestPiece` long, times
    // `spread`.
    static qint64 firstPieceLength(qint64 largestPiece, double spread = 1);
    // The length of the next piece when `unassigned` bytes are not yet in any piece, its usual length
    // times `spread` (see spreadOf).
    qint64 pieceLength(qint64 unassigned, double spread = 1) const;
    // How much longer or shorter than usual the k-th piece of a fetch is, between 0.6 and 1.4 and about
    // 1 on average, in a sequence that never repeats. Pieces asked for together would otherwise end
    // together, and their requests about to end would all need another connection at once, more than
    // the count leaves free: the rest would wait a round trip each, and the wave would come back with
    // every generation of pieces.
    static double spreadOf(int k);

private:
    void change(int target, qint64 nowMs);
    qint64 windowMs() const;

    int m_target;
    int m_cap;
    qint64 m_smallest;
    qint64 m_largest;
    qint64 m_rate = 0;
    qint64 m_latencyMs = 0;
    double m_bestPerRequest = 0;   // bytes per request-second, the best window's so far
    double m_perRequest = 0;       // ... the last window's that measured any
    double m_requestRate = 0;      // bytes per ms of one request, over whole pieces lately
    bool m_settled = false;        // adding requests stopped paying
    int m_strikes = 0;             // windows in a row that found no room
    qint64 m_holdUntilMs = 0;      // after a throttle: no growth before this
    qint64 m_windowStartMs = -1;
    qint64 m_changedMs = -1;       // when the count last changed
    int m_awaited = 0;             // requests added then that have not brought their first byte
    bool m_addedStreaming = false; // ... and now they all have
    qint64 m_windowStartBytes = 0;
    qint64 m_lastTickMs = -1;
    double m_requestSeconds = 0;   // streaming requests times seconds, over the window
    bool m_windowFull = true;      // every tick of the window had `target` requests in flight
};

} // namespace download
