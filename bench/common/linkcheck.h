#pragma once

#include <QString>
#include <QUrl>

#include "bench/common/linkproxy.h"

namespace bench {

// Measures what a bench::LinkProxy of `shape` really gives, through `link` (a SAS link to a blob of
// blobSize bytes that goes through the proxy), and prints it against what the shape asks for:
//   - the first answer on a new connection (its handshake and the request: two round trips),
//   - the next answer on the same connection (one round trip),
//   - one connection's rate (the per-connection cap),
//   - 64 connections' rate together (the link's cap, or 64 x the connection's when that is less).
// Returns false when a figure is more than 15 % off (round trips: more than 15 % or 15 ms too long).
bool checkLink(const QString &name, const LinkShape &shape, const QUrl &link, qint64 blobSize);

} // namespace bench
