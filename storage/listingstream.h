#pragma once

#include <functional>
#include <QByteArray>
#include <QString>
#include <QVector>

#include "storage/blobclient.h"

namespace storage::detail {

// One List Blobs page read as its bytes arrive: each whole <Blob> element is taken out of the text
// and read as soon as its closing tag is in, so a page of any length needs memory only for the entry
// being read, not for the page. What is left (the envelope with NextMarker) is read at the end.
class ListingStream {
public:
    // onEntry gets every entry in the page's order; `skip` entries at the start are read but not handed
    // over (they were handed over by an earlier attempt at the same page).
    ListingStream(std::function<void(const BlobItem &)> onEntry, qint64 skip);

    // The next bytes of the body. Throws StorageError when an entry cannot be read.
    void feed(const QByteArray &bytes);
    // The body has ended: checks the envelope and returns the page's NextMarker ("" on the last page).
    // Throws StorageError when the page is not a whole listing.
    QString finish();

    qint64 entries() const { return m_entries; }   // entries read so far, skipped ones included

private:
    void takeEntries();

    std::function<void(const BlobItem &)> m_onEntry;
    qint64 m_skip;
    qint64 m_entries = 0;
    QByteArray m_pending;    // bytes not yet read as entries
    QByteArray m_envelope;   // the page's text outside its entries
};

// A listing entry's failure text, for the page's failure.
[[noreturn]] void throwUnreadable(const QString &why);

} // namespace storage::detail
