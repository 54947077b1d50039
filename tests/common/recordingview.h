/*
 * Stands in for the screen: a worker drives it through the DownloadView overrides, and a test
 * reads back copies through the snapshot helpers. Log changes, scrolling, button calls and
 * warnings each add one text to a shared event list, so their relative order can be checked. Byte
 * and progress reports go to lists of their own and leave no event. One mutex guards all the
 * recorded state.
 */
#pragma once

#include <functional>
#include <mutex>
#include <QString>
#include <QStringList>

#include "download/downloadview.h"

// Records what a download worker does to the screen, in order, and keeps a model of the log text and
// of the button row. Safe to call from any thread.
class RecordingView : public download::DownloadView {
public:
    // These texts are the keys of the row and disabled lists and part of the events, so each
    // button needs a distinct one.
    static QString name(download::Button b)
    {
        switch (b) {
        case download::Button::Download: return QStringLiteral("Download Now");
        case download::Button::Pause: return QStringLiteral("Pause");
        case download::Button::Resume: return QStringLiteral("Resume");
        case download::Button::Abort: return QStringLiteral("Abort");
        }
        return {};
    }

    void clearLog() override { std::lock_guard<std::mutex> l(m); log.clear(); progressStart = -1; events << "clear"; }
    void appendLog(const QString &text) override
    {
        std::lock_guard<std::mutex> l(m);
        log += text; progressStart = -1; events << "append:" + text;
    }
    void scrollLogToEnd() override { std::lock_guard<std::mutex> l(m); events << "scroll"; }
    QString logText() override { std::lock_guard<std::mutex> l(m); return log; }
    void showProgress(const QString &text) override
    {
        std::lock_guard<std::mutex> l(m);
        // The first progress text marks where the log ended, and later ones replace everything
        // from there. With log "ab", "10%" gives "ab10%" and "20%" then gives "ab20%". An append
        // resets the mark, so the next progress text starts after it.
        if (progressStart < 0) progressStart = log.size();
        log.truncate(progressStart);
        log += text;
        events << "progress:" + text;
    }
    void reportBytes(qint64 done, qint64 total) override
    {
        std::lock_guard<std::mutex> l(m); bytes << QStringLiteral("%1/%2").arg(done).arg(total);
    }
    void reportProgress(const download::TransferProgress &p) override
    {
        std::lock_guard<std::mutex> l(m); progress << p;
    }
    void showButton(download::Button b, download::Placement p) override
    {
        std::lock_guard<std::mutex> l(m);
        // A button shown twice keeps its place in the row, though each call is recorded as an
        // event.
        if (!row.contains(name(b))) row << name(b);
        events << QStringLiteral("show:%1%2").arg(name(b), p == download::Placement::Default ? ":default" : "");
    }
    void hideButton(download::Button b) override
    {
        std::lock_guard<std::mutex> l(m); row.removeAll(name(b)); events << "hide:" + name(b);
    }
    void setButtonEnabled(download::Button b, bool enabled) override
    {
        std::lock_guard<std::mutex> l(m);
        if (enabled) disabled.removeAll(name(b)); else if (!disabled.contains(name(b))) disabled << name(b);
        events << (enabled ? "enable:" : "disable:") + name(b);
    }
    void warning(const QString &title, const QString &message) override
    {
        std::function<void(const QString &, const QString &)> hook;
        {
            std::lock_guard<std::mutex> l(m); events << "warning:" + title + "|" + message; hook = onWarning;
        }
        // Runs after the lock is released, because the hook may block for long or call back into
        // this view, and the mutex is not recursive.
        if (hook) hook(title, message);   // e.g. a test that holds the worker like a modal box would
    }

    // Snapshot helpers for assertions.
    QStringList eventList() { std::lock_guard<std::mutex> l(m); return events; }
    QStringList byteReports() { std::lock_guard<std::mutex> l(m); return bytes; }   // "done/total", in order
    QList<download::TransferProgress> progressReports() { std::lock_guard<std::mutex> l(m); return progress; }
    QStringList buttonRow() { std::lock_guard<std::mutex> l(m); return row; }   // shown Pause/Resume/Abort, in order
    bool isEnabled(download::Button b) { std::lock_guard<std::mutex> l(m); return !disabled.contains(name(b)); }
    QStringList warnings()
    {
        std::lock_guard<std::mutex> l(m);
        QStringList w;
        // The prefix "warning:" is 8 characters long, so what remains is "title|message".
        for (const QString &e : events) if (e.startsWith("warning:")) w << e.mid(8);
        return w;
    }

    // Set this before the worker starts, as assigning it takes no lock.
    std::function<void(const QString &, const QString &)> onWarning;

private:
    std::mutex m;
    QString log;
    int progressStart = -1;
    QStringList events;
    QStringList bytes;
    QList<download::TransferProgress> progress;
    QStringList row;
    QStringList disabled;
};
