#pragma once

#include <QJsonObject>
#include <QString>

// Test hooks of the fake identity provider (tests/services/identity/server.js).
namespace identityfake {

// Makes the next "authorize", "token" or "graph" call fail.
bool failNext(const QString &idp, const QString &what);
// Counts of calls: authorize, codeRedeemed, refreshed, graph.
QJsonObject stats(const QString &idp);

} // namespace identityfake
