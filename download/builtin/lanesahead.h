#pragma once

#include <QUrl>

#include "download/builtin/fetchbudget.h"

namespace download {

// A download's first requests go out on connections opened while the program still checks its code:
// on a long round trip, a request on a fresh connection waits twice as long for its answer.
//
// On the thread that starts transfers, before the check: opens `count` lanes and the spare lane to the
// link's host, for the next transfer worker. With `askFirstPieces`, `count` more lanes each ask for one
// of the blob's first pieces too, as a fetch from its first byte would start them: such a fetch then
// has its first answers a round trip sooner (a partial file to continue cancels them instead).
void openLanesAhead(const QUrl &link, int count, bool askFirstPieces = false);
// On the transfer's thread: the lanes opened ahead when they lead to the host of `url`; else none.
FetchLanes takeLanesOpenedAhead(const QUrl &url);
// On the transfer's thread: lets go of the lanes opened ahead, if any (their connections close and their
// threads end): the transfer turned out to be one that does not use them.
void dropLanesOpenedAhead();

} // namespace download
