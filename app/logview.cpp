/*
 * Collects appended text in m_pending and moves it into the document at a limited rate, while
 * progress text is written at once and replaced in place. Appending and scrolling both go through
 * schedule(), which either runs a frame immediately or starts the timer for one. Operations that
 * depend on the document being up to date call flushPending() first. Two cursors mark where the
 * last progress text lies, and they count only while m_progressShown is set.
 */
#include "app/logview.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace vellora {

namespace {
constexpr int kFrameMs = 16;
}

LogView::LogView(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumBlockCount(0);            // no limit
    setUndoRedoEnabled(false);          // an undo history would keep a copy of every line ever logged
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &LogView::runFrame);
}

void LogView::schedule()
{
    if (m_frameTimer.isActive())
        return;
    // Before the first frame the clock is not valid, so a full frame is assumed and the text goes
    // in at once. A call 5 ms after a frame starts the timer for the remaining 11 ms, and further
    // calls until then return above.
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        runFrame();
    else
        m_frameTimer.start(int(kFrameMs - since));
}

void LogView::runFrame()
{
    m_frameTimer.stop();
    m_sinceFrame.start();
    // Text goes in before the scroll, so that the bar's maximum already includes it.
    flushPending();
    if (m_scrollWanted) {
        m_scrollWanted = false;
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void LogView::flushPending() const
{
    if (m_pending.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending);
    m_pending.clear();
}

void LogView::clearLog()
{
    // Waiting text is dropped as well; otherwise the next frame would write it into the cleared
    // log.
    m_pending.clear();
    document()->clear();
    m_progressShown = false;
}

void LogView::appendLog(const QString &text)
{
    // Done even for an empty text, so appendLog() with nothing to add still makes the current
    // progress text permanent.
    m_progressShown = false;
    if (text.isEmpty())
        return;
    m_pending += text;
    schedule();
}

void LogView::scrollLogToEnd()
{
    m_scrollWanted = true;
    schedule();
}

void LogView::showProgress(const QString &text)
{
    flushPending();
    QTextCursor cursor(document());
    // Say "10 %" stands at positions 2 to 6: an untouched text is selected and overwritten. If the
    // user typed a character inside it, the end has moved to 7, the length no longer matches, and
    // the new text is inserted at 7.
    if (!m_progressShown) {
        cursor.movePosition(QTextCursor::End);
    } else if (progressIsIntact()) {
        cursor.setPosition(m_progressStart.position());
        cursor.setPosition(m_progressEnd.position(), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(m_progressEnd.position());
    }
    const int start = cursor.selectionStart();
    cursor.insertText(text);
    m_progressStart = QTextCursor(document());
    m_progressStart.setPosition(start);
    m_progressEnd = QTextCursor(document());
    m_progressEnd.setPosition(cursor.position());
    // Without this the marker would move along with text typed right after the progress, and that
    // text would count as part of it.
    m_progressEnd.setKeepPositionOnInsert(true);
    m_progress = text;
    m_progressShown = true;
}

// The progress text is still exactly as the program wrote it.
bool LogView::progressIsIntact() const
{
    const int start = m_progressStart.position();
    if (m_progressEnd.position() - start != m_progress.size())
        return false;
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(m_progressEnd.position(), QTextCursor::KeepAnchor);
    QString shown = cursor.selectedText();
    // A selection reports line breaks as paragraph separators, so a progress text of several lines
    // would not match without this.
    shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return shown == m_progress;
}

QString LogView::wholeText() const
{
    flushPending();
    // toPlainText() would turn non-breaking spaces into plain ones; keep every character as stored.
    QString text = document()->toRawText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return text;
}

bool LogView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::ContextMenu:
    case QEvent::Drop:
        flushPending();   // what the user does lands after what was already appended
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

} // namespace vellora
