// linkproxy TARGET_PORT [ROUND_TRIP_MS [CONNECTION_MBIT [LINK_MBIT [SECONDS]]]]
// Forwards 127.0.0.1:<printed port> to 127.0.0.1:TARGET_PORT as an emulated wide-area link (defaults:
// 40 ms, 100 Mbit/s per connection, 800 Mbit/s in all, 900 s), then stops by itself.
#include <cstdio>
#include <QCoreApplication>
#include <QTimer>

#include "bench/common/linkproxy.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = args.size() >= 2 && args.size() <= 6;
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
        std::fprintf(stderr, "usage: linkproxy TARGET_PORT [ROUND_TRIP_MS [CONNECTION_MBIT [LINK_MBIT [SECONDS]]]]\n");
        return 2;
    }
    bench::LinkProxy proxy(QStringLiteral("127.0.0.1"), quint16(port), shape);
    if (!proxy.start()) {
        std::fprintf(stderr, "linkproxy: could not listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", unsigned(proxy.port()));
    std::fflush(stdout);
    QTimer::singleShot(std::chrono::seconds(shape.lifetimeSeconds), &app, &QCoreApplication::quit);
    return app.exec();
}
