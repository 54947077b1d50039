#include "download/folder/namehashes.h"

#include <algorithm>
#include <iterator>
#include <QByteArrayView>
#include <QCryptographicHash>

namespace download {

namespace {
constexpr size_t kRecent = 64;
bool byKey(const std::pair<quint64, quint64> &a, const std::pair<quint64, quint64> &b) { return a.first < b.first; }
} // namespace

quint64 NameHashes::of(const QString &name)
{
    // The first 64 bits of a cryptographic digest of the name's UTF-16 code units: the same in every
    // run and on every processor. (Qt's qHash is not fit for this: on processors with AES instructions
    // it gave "x.tmp.tmp" and "x.tmp.tmp.tmp" in one folder the same value under both seeds.)
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(name.utf16()), name.size() * qsizetype(sizeof(char16_t))),
        QCryptographicHash::Sha256);
    quint64 key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | quint8(digest[i]);
    return key;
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
