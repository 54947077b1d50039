#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <QByteArray>
#include <QFile>
#include <QString>

#include "common/recordingview.h"
#include "common/testdata.h"

namespace chunkedtest {

using testsupport::fileBytes;
using testsupport::recordedPrefix;
using testsupport::testBytes;

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline qint64 fileSize(const QString &path)
{
    return QFile::exists(path) ? QFile(path).size() : -1;
}

// A recorder that lets a test act at a given moment: after a progress count is shown (the range
// has been written then), or as the bytes received are reported (on the engine's thread, which waits
// meanwhile).
class HookView : public RecordingView {
public:
    std::function<void(const QString &)> onProgress;
    std::function<void(qint64 done, qint64 total)> onBytes;
    void showProgress(const QString &text) override
    {
        RecordingView::showProgress(text);
        if (onProgress)
            onProgress(text);
    }
    void reportBytes(qint64 done, qint64 total) override
    {
        RecordingView::reportBytes(done, total);
        if (onBytes)
            onBytes(done, total);
    }
};

// Acts from a thread of its own as soon as a condition holds (looked at every millisecond, for at most a
// minute), as a user presses a button while a transfer runs on its worker.
class ActWhen {
public:
    ActWhen(std::function<bool()> ready, std::function<void()> act)
        : m_thread([this, ready, act] {
              const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
              while (!m_stop && std::chrono::steady_clock::now() < until) {
                  if (ready()) {
                      act();
                      m_acted = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ActWhen()
    {
        m_stop = true;
        m_thread.join();
    }
    bool acted() const { return m_acted; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_acted{false};
    std::thread m_thread;
};

} // namespace chunkedtest
