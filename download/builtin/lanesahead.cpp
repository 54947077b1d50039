/*
 * Opens connections before a transfer's worker exists and hands them over inside one named
 * QObject. The worker claims that object by the same name, then keeps the lanes if the origin
 * matches or destroys them.
 */
#include "download/builtin/lanesahead.h"

#include <memory>
#include <QNetworkAccessManager>
#include <QObject>

#include "download/builtin/linkpacer.h"
#include "download/transfers.h"

namespace download {

namespace {

const QString kName = QStringLiteral("lanes opened ahead");

// Holds the lanes on their way to the worker: they are its children while it moves to the worker's
// thread.
class LanesAhead : public QObject {
public:
    FetchLanes lanes;
    QUrl origin;

    // Must run before the lanes are moved out: they own the accesses through unique_ptr, and a
    // parent left in place would delete them a second time.
    void letGo()
    {
        for (int k = 0; k < lanes.count(); ++k)
            lanes.made(k).setParent(nullptr);
    }
};

} // namespace

void openLanesAhead(const QUrl &link, int count, bool askFirstPieces)
{
    if (!link.isValid() || link.host().isEmpty()
        || (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http")))
        return;
    auto *ahead = new LanesAhead;
    ahead->setObjectName(kName);
    ahead->origin = originOf(link);
    ahead->lanes.warm(-1, link);
    for (int i = 0; i < count; ++i)
        ahead->lanes.warm(i, link);
    if (askFirstPieces) {
        const FetchTuning tuning = defaultFetchTuning();
        qint64 from = 0;
        for (int i = 0; i < count; ++i) {
            const qint64 length = i == 0 ? qMin(tuning.smallestPiece, tuning.pieceSize)
                                         : LinkPacer::firstPieceLength(tuning.pieceSize, LinkPacer::spreadOf(i));
            // Ranges are contiguous. With a 256 KiB smallest and 8 MiB largest piece, the first
            // ends at 256 KiB and the second, spread about 1.094, adds 1088 KiB.
            ahead->lanes.addAsked(AskedAhead::ask(ahead->lanes, count + i, link, from, from + length));
            from += length;
        }
    }
    // Qt moves children along with their parent when it changes thread.
    for (int k = 0; k < ahead->lanes.count(); ++k)
        ahead->lanes.made(k).setParent(ahead);
    handToNextWorker(ahead);
}

FetchLanes takeLanesOpenedAhead(const QUrl &url)
{
    std::unique_ptr<LanesAhead> ahead(static_cast<LanesAhead *>(takeHandedObject(kName)));
    if (!ahead)
        return {};
    ahead->letGo();
    if (ahead->origin != originOf(url))
        return {};
    return std::move(ahead->lanes);
}

void dropLanesOpenedAhead()
{
    delete takeHandedObject(kName);
}

} // namespace download
