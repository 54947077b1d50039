#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

namespace vellora {

// The download screen's log view: white, wraps long lines at whatever character reaches the right edge,
// never read-only, no size limit.
//
// Output can arrive far faster than a screen can show it, so work is done at most once per frame
// (16 ms): text appended within a frame is inserted in one piece at its end, and a scroll to the end is
// carried out once. Everything that reads or edits the text (wholeText, showProgress, clearLog, the
// user's typing) first takes in what is still waiting, so the order of the text is always kept.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);

    void clearLog();
    // Adds the text at the end exactly as given: a line end only where the text has one.
    void appendLog(const QString &text);
    // Scrolls so that the end of the text is in sight.
    void scrollLogToEnd();
    // The whole text in order, with nothing added (the user's typing included).
    QString wholeText() const;
    // Replaces the progress text shown since the last appendLog() (or adds it after an append). The
    // text is followed where the user's typing moves it, and only the program's own text is replaced:
    // text typed before or after it stays, and a progress text the user has typed into or cut stays as
    // it is, the new one following it.
    void showProgress(const QString &text);

protected:
    bool event(QEvent *event) override;

private:
    void schedule();
    void runFrame();
    void flushPending() const;
    bool progressIsIntact() const;

    mutable QString m_pending;       // appended, not yet in the document
    // The progress text shown since the last append, as written and where it now is: the start moves
    // past text typed at it, the end stays before text typed at it.
    bool m_progressShown = false;
    QString m_progress;
    QTextCursor m_progressStart;
    QTextCursor m_progressEnd;
    bool m_scrollWanted = false;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
};

} // namespace vellora
