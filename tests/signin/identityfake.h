#pragma once

#include <QJsonObject>
#include <QString>

// Test hooks of the fake identity provider (tests/services/identity/server.js).
namespace identityfake {

// Makes the next "authorize", "token" or "graph" call fail.
bool failNext(const QString &idp, const QString &what);
// Lifetime in seconds of the access tokens issued from now on (3600 at start).
bool setTokenLifetime(const QString &idp, int seconds);
// Counts of calls: authorize, codeRedeemed, refreshed, graph.
QJsonObject stats(const QString &idp);

} // namespace identityfake
