#pragma once

#include <optional>
#include <utility>
#include <vector>
#include <QString>

namespace download {

// Names of a folder download kept as 64-bit hashes, each with a 64-bit value: 16 bytes a name, in a few
// sorted runs (merged as they grow, like a binary counter), so a folder of a million names takes some
// 16 MiB here rather than a string set's hundreds. Two different names share a hash with a chance of about n² / 2^65 (for a million names, one
// in ten million).
class NameHashes {
public:
    static quint64 of(const QString &name);

    // Keeps the first value given for a key.
    void insert(quint64 key, quint64 value = 0);
    std::optional<quint64> find(quint64 key) const;
    bool contains(quint64 key) const { return find(key).has_value(); }

private:
    using Entry = std::pair<quint64, quint64>;
    void mergeRecent();

    std::vector<std::vector<Entry>> m_runs;   // each sorted; sizes fall from the first to the last
    std::vector<Entry> m_recent;              // the latest few, unsorted
};

} // namespace download
