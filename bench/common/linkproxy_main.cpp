// linkproxy [--fault none|500|trickle|open] TARGET_PORT [ROUND_TRIP_MS [CONNECTION_MBIT [LINK_MBIT [SECONDS]]]]
// Forwards 127.0.0.1:<printed port> to 127.0.0.1:TARGET_PORT as an emulated wide-area link (defaults:
// 40 ms, 100 Mbit/s per connection, 800 Mbit/s in all, 900 s), then stops by itself. With --fault, a
// bench::FaultRelay between the link and the target commits that fault once, on the first GET of the
// range that starts at byte 0 (see faultrelay.h).
#include <cstdio>
#include <optional>
#include <QCoreApplication>
#include <QTimer>

#include "bench/common/faultrelay.h"
#include "bench/common/linkproxy.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    bool ok = true;
    std::optional<bench::FaultPlan::Kind> fault;
    if (args.size() >= 3 && args.at(1) == QLatin1String("--fault")) {
        const QString kind = args.at(2);
        using Kind = bench::FaultPlan::Kind;
        fault = kind == QLatin1String("500") ? Kind::ServerError
                : kind == QLatin1String("trickle") ? Kind::Trickle
                : kind == QLatin1String("open")    ? Kind::OpenAfterBody
                                                   : Kind::None;
        ok = *fault != Kind::None || kind == QLatin1String("none");
        args.remove(1, 2);
    }
    ok = ok && args.size() >= 2 && args.size() <= 6;
    const auto number = [&](int i, double fallback) {
        if (i >= args.size())
            return fallback;
        bool good = false;
        const double v = args.at(i).toDouble(&good);
        ok = ok && good && v >= 0;
        return v;
    };
    const int port = int(number(1, 0));
    bench::LinkShape shape;
    shape.roundTripMs = int(number(2, shape.roundTripMs));
    shape.connectionMbitPerSecond = number(3, shape.connectionMbitPerSecond);
    shape.linkMbitPerSecond = number(4, shape.linkMbitPerSecond);
    shape.lifetimeSeconds = int(number(5, shape.lifetimeSeconds));
    if (!ok || port <= 0 || port > 65535 || shape.lifetimeSeconds <= 0) {
        std::fprintf(stderr, "usage: linkproxy [--fault none|500|trickle|open] TARGET_PORT [ROUND_TRIP_MS [CONNECTION_MBIT "
                             "[LINK_MBIT [SECONDS]]]]\n");
        return 2;
    }
    std::optional<bench::FaultRelay> relay;
    quint16 next = quint16(port);
    if (fault) {
        bench::FaultPlan plan;
        plan.kind = *fault;
        plan.lifetimeSeconds = shape.lifetimeSeconds;
        relay.emplace(QStringLiteral("127.0.0.1"), quint16(port), plan);
        if (!relay->start()) {
            std::fprintf(stderr, "linkproxy: the fault relay could not listen on 127.0.0.1\n");
            return 1;
        }
        next = relay->port();
    }
    bench::LinkProxy proxy(QStringLiteral("127.0.0.1"), next, shape);
    if (!proxy.start()) {
        std::fprintf(stderr, "linkproxy: could not listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", unsigned(proxy.port()));
    std::fflush(stdout);
    QTimer::singleShot(std::chrono::seconds(shape.lifetimeSeconds), &app, &QCoreApplication::quit);
    return app.exec();
}
