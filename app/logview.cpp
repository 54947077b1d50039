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

void LogView::scrollLogToEnd()
{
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
