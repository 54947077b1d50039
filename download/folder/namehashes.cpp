#include "download/folder/namehashes.h"

#include <algorithm>
#include <iterator>
#include <QHash>

namespace download {

namespace {
constexpr size_t kRecent = 64;
bool byKey(const std::pair<quint64, quint64> &a, const std::pair<quint64, quint64> &b) { return a.first < b.first; }
} // namespace

quint64 NameHashes::of(const QString &name)
{
    // Two independent seeds: one 64-bit hash of the name, the same in every run.
    const quint64 a = quint64(qHash(name, size_t(0x9e3779b97f4a7c15ULL)));
    const quint64 b = quint64(qHash(name, size_t(0xc2b2ae3d27d4eb4fULL)));
    return a ^ (b << 32) ^ (b >> 32);
}

void NameHashes::insert(quint64 key, quint64 value)
{
    if (contains(key))
        return;
    m_recent.emplace_back(key, value);
    if (m_recent.size() >= kRecent)
        mergeRecent();
}

std::optional<quint64> NameHashes::find(quint64 key) const
{
    for (const Entry &e : m_recent) {
        if (e.first == key)
            return e.second;
    }
    for (const std::vector<Entry> &run : m_runs) {
        const auto it = std::lower_bound(run.begin(), run.end(), Entry{key, 0}, byKey);
        if (it != run.end() && it->first == key)
            return it->second;
    }
    return std::nullopt;
}

void NameHashes::mergeRecent()
{
    std::sort(m_recent.begin(), m_recent.end(), byKey);
    m_runs.push_back(std::move(m_recent));
    m_recent = {};
    while (m_runs.size() >= 2 && m_runs[m_runs.size() - 2].size() <= m_runs.back().size()) {
        std::vector<Entry> &into = m_runs[m_runs.size() - 2];
        std::vector<Entry> merged;
        merged.reserve(into.size() + m_runs.back().size());
        std::merge(into.begin(), into.end(), m_runs.back().begin(), m_runs.back().end(), std::back_inserter(merged), byKey);
        m_runs.pop_back();
        m_runs.back() = std::move(merged);
    }
}

} // namespace download
