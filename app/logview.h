#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

namespace vellora {

// The download screen's log view: white, wraps long lines at whatever character reaches the right edge,
// never read-only, no size limit. Appends go through a cursor at the end, so each costs the layout of
// the new text only.
class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);

    void clearLog();
    // Adds the text at the end exactly as given: a line end only where the text has one.
    void appendLog(const QString &text);
    // Scrolls so that the end of the text is in sight. Calls that follow each other within a frame
    // (16 ms) are carried out once at the end of it, instead of moving the picture for every line.
    void scrollLogToEnd();
    // The whole text in order, with nothing added (the user's typing included).
    QString wholeText() const;
    // Replaces the progress text shown since the last appendLog() (or adds it after an append).
    void showProgress(const QString &text);

private:
    void scrollNow();

    int m_progressStart = -1;
    QTimer m_scrollTimer;
    QElapsedTimer m_sinceScroll;   // document position where the current progress text starts
};

} // namespace vellora
