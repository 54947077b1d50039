#include "app/logview.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vellora {

LogView::LogView(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumBlockCount(0);            // no limit
    setUndoRedoEnabled(false);          // an undo history would keep a copy of every line ever logged
    setBackgroundVisible(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
    m_scrollTimer.setSingleShot(true);
    connect(&m_scrollTimer, &QTimer::timeout, this, &LogView::scrollNow);
}

void LogView::clearLog()
{
    document()->clear();
    m_progressStart = -1;
}

static int endPosition(const QTextDocument *doc) { return doc->characterCount() - 1; }

void LogView::appendLog(const QString &text)
{
    m_progressStart = -1;
    if (text.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void LogView::showProgress(const QString &text)
{
    QTextDocument *doc = document();
    const int end = endPosition(doc);
    if (m_progressStart < 0 || m_progressStart > end)
        m_progressStart = end;
    QTextCursor cursor(doc);
    cursor.setPosition(m_progressStart);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

namespace {
constexpr int kFrameMs = 16;
}

void LogView::scrollLogToEnd()
{
    if (m_scrollTimer.isActive())
        return;
    if (!m_sinceScroll.isValid() || m_sinceScroll.elapsed() >= kFrameMs)
        scrollNow();
    else
        m_scrollTimer.start(kFrameMs);
}

void LogView::scrollNow()
{
    m_scrollTimer.stop();
    m_sinceScroll.start();
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString LogView::wholeText() const
{
    // toPlainText() would turn non-breaking spaces into plain ones; keep every character as stored.
    QString text = document()->toRawText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return text;
}

} // namespace vellora
