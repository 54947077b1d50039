#pragma once

#include <QList>
#include <QString>
#include <QtTest>

#include "download/transfer.h"

// What every engine's published progress must look like: bytes that never fall and never pass the total,
// Pending (or Verifying) until the last value, and the last value saying how the transfer ended. Returns
// an empty text when it does, else what is wrong (for QVERIFY2).
inline QString progressFault(const QList<download::TransferProgress> &reports, qint64 bytesTotal,
                             download::TransferProgress::Verification last)
{
    using V = download::TransferProgress::Verification;
    if (reports.isEmpty())
        return QStringLiteral("no progress was published");
    for (int i = 0; i < reports.size(); ++i) {
        const download::TransferProgress &p = reports.at(i);
        const QString at = QStringLiteral("report %1 of %2: ").arg(i + 1).arg(reports.size());
        if (i > 0 && p.bytesDone < reports.at(i - 1).bytesDone)
            return at + QStringLiteral("bytes fell from %1 to %2").arg(reports.at(i - 1).bytesDone).arg(p.bytesDone);
        if (p.bytesTotal >= 0 && p.bytesDone > p.bytesTotal)
            return at + QStringLiteral("%1 bytes of %2").arg(p.bytesDone).arg(p.bytesTotal);
        if (i + 1 < reports.size() && p.verification != V::Pending && p.verification != V::Verifying)
            return at + QStringLiteral("a final state before the end");
    }
    const download::TransferProgress &end = reports.last();
    if (end.verification != last)
        return QStringLiteral("ended with state %1, not %2").arg(int(end.verification)).arg(int(last));
    if (bytesTotal >= 0 && (end.bytesTotal != bytesTotal || end.bytesDone != bytesTotal))
        return QStringLiteral("ended at %1 of %2 bytes, not all of %3").arg(end.bytesDone).arg(end.bytesTotal).arg(bytesTotal);
    if (!end.listingDone || end.filesDone != end.filesTotal)
        return QStringLiteral("ended with %1 of %2 files").arg(end.filesDone).arg(end.filesTotal);
    return {};
}
