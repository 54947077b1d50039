/*
 * Builds a help window in one pass: it fills a text area with the instructions and the
 * troubleshooting, turns the heading lines bold, and then lays out the text area, its separate
 * scrollbar and the Close button. The text goes in before the headings are formatted, because they
 * are looked up by line number in the finished document. The window deletes itself when closed, so
 * a pointer to it is good only until then.
 */
#include "app/helpwindow.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QtMath>

#include "app/helptext.h"
#include "app/scrolllink.h"
#include "app/theme.h"

namespace vellora {

HelpWindow::HelpWindow(const QString &mode, const Settings &settings, QWidget *owner)
    : QWidget(owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Help"));
    auto *frame = new QWidget(this);

    m_helpLabel = new QTextEdit(frame);
    m_helpLabel->setAcceptRichText(false);
    m_helpLabel->setLineWrapMode(QTextEdit::WidgetWidth);
    m_helpLabel->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_helpLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont body = m_helpLabel->font();
    body.setPointSize(14);
    body.setBold(false);
    m_helpLabel->setFont(body);
    m_helpLabel->document()->setDefaultFont(body);

    QTextCursor cursor(m_helpLabel->document());
    cursor.insertText(helptext(mode, settings));
    cursor.insertText(troubleshooting(mode, settings));

    QTextCharFormat bold;
    bold.setFont(arial(14, true));
    // Each line end in the inserted text starts a new block, and wrapping does not, so block
    // numbers equal line numbers at whatever width the text has. The block is selected to its end
    // because merging a format without a selection would leave the existing text unchanged.
    for (int line : helpHeadingLines) {
        const QTextBlock block = m_helpLabel->document()->findBlockByNumber(line);
        if (!block.isValid())
            continue;
        QTextCursor heading(block);
        heading.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        heading.mergeCharFormat(bold);
    }
    m_helpLabel->setReadOnly(true);
    m_helpLabel->moveCursor(QTextCursor::Start);

    m_scroll = new QScrollBar(Qt::Vertical, frame);
    linkVerticalScrollBar(m_helpLabel, m_scroll);

    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    applyNamedStyle(m_closeButton, NamedStyle::DownloadButton);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    // 80 characters by 24 lines of the body font.
    const QFontMetrics metrics(body);
    // The frame and the document margin take room on both sides, so they are added to the text's
    // own size. With a frame of 1 and a margin of 4 this is 2 * (1 + 4) = 10 pixels.
    const int chrome = 2 * (m_helpLabel->frameWidth() + qCeil(m_helpLabel->document()->documentMargin()));
    m_helpLabel->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * 80 + chrome,
                              metrics.lineSpacing() * 24 + chrome);

    auto *frameBox = new QHBoxLayout(frame);
    frameBox->setContentsMargins(0, 0, 0, 0);
    frameBox->setSpacing(0);
    frameBox->addWidget(m_helpLabel);
    frameBox->addWidget(m_scroll);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(frame, 0, Qt::AlignHCenter | Qt::AlignTop);
    auto *closeBox = new QHBoxLayout;
    closeBox->setContentsMargins(0, 10, 0, 10);
    closeBox->addWidget(m_closeButton, 0, Qt::AlignHCenter);
    box->addLayout(closeBox);
    // Takes up spare height when the window is enlarged, so the text and the button stay together
    // at the top.
    box->addStretch(1);
    adjustSize();
}

} // namespace vellora
