/*
 * Shows one transfer at a time as a bar over a single line of text, which holds either the running
 * figures or the outcome. beginTransfer() resets the figures and brings their line to the front,
 * showProgress() feeds and redraws them, and showOutcome() switches to the outcome line. Which
 * line is in front is itself the state: while the outcome is showing, later progress is still
 * recorded but no longer drawn. The next beginTransfer() ends that.
 */
#include "app/progressstrip.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStyle>

namespace vellora {

OneLineLabel::OneLineLabel(QWidget *parent) : QLabel(parent)
{
    // The width is left entirely to the layout, so a long text is cut short instead of widening
    // the window. The size hints below report a width of 0 for the same reason.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void OneLineLabel::setFullText(const QString &text)
{
    m_full = text;
    elide();
}

QSize OneLineLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

QSize OneLineLabel::sizeHint() const { return QSize(0, fontMetrics().height()); }

void OneLineLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The cut depends on the width, so it is worked out again from the full text, which also
    // brings back words when the label grows.
    elide();
}

void OneLineLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width()));
    setText(shown);
    // The tooltip is set only when something was cut. showOutcome() relies on this to tell whether
    // the tooltip is free for the detail.
    setToolTip(shown == m_full ? QString() : m_full);
}

namespace {

// A figure of the strip: room for its widest usual text, so that changing digits do not shift the others.
QLabel *figure(QWidget *parent, const QString &widest, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    // This is a minimum, so a text wider than the sample still gets its room, at the cost of
    // moving its neighbours.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

// How an outcome looks: good, to be looked at, or failed (the theme colours them).
QString toneOf(const download::TransferOutcome &outcome)
{
    switch (outcome.kind) {
    case download::OutcomeKind::Verified:
    case download::OutcomeKind::Empty:
        return QStringLiteral("good");
    case download::OutcomeKind::Unverified:
        // A single file with at least one range checked counts as good; a folder, or a file with
        // no range checked, gets the notice tone.
        return outcome.rangesChecked > 0 && !outcome.folder ? QStringLiteral("good") : QStringLiteral("notice");
    case download::OutcomeKind::Paused:
    case download::OutcomeKind::Aborted:
    case download::OutcomeKind::Left:
        return QStringLiteral("notice");
    // Kinds not listed above, including ones added later, are shown as failed.
    default:
        return QStringLiteral("failed");
    }
}

} // namespace

ProgressStrip::ProgressStrip(QWidget *parent)
    : QWidget(parent), m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("progressStrip"));
    m_bar = new QProgressBar(this);
    // The bar counts in thousandths, so a permille of 425 fills 42.5 % of it.
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_openFolder = new QPushButton(QStringLiteral("Open folder"), this);
    m_openFolder->setObjectName(QStringLiteral("openFolder"));
    m_openFolder->setEnabled(false);
    m_openFolder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(m_openFolder, &QPushButton::clicked, this, [this] { openFolder(); });

    m_figuresLine = new QWidget(this);
    m_amounts = figure(m_figuresLine, QStringLiteral("999.9 MiB of 999.9 MiB"), Qt::AlignLeft);
    m_percent = figure(m_figuresLine, QStringLiteral("100 %"), Qt::AlignRight);
    m_rate = figure(m_figuresLine, QStringLiteral("999.9 MiB/s"), Qt::AlignRight);
    m_timeLeft = figure(m_figuresLine, QStringLiteral("9:59:59 left"), Qt::AlignRight);
    // The last figure takes what is left of the line, and is cut short where too little is.
    m_files = new OneLineLabel(m_figuresLine);
    m_files->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *figures = new QHBoxLayout(m_figuresLine);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(10);
    figures->addWidget(m_amounts, 0);
    figures->addWidget(m_percent, 0);
    figures->addWidget(m_rate, 0);
    figures->addWidget(m_timeLeft, 0);
    figures->addWidget(m_files, 1);
    m_outcome = new OneLineLabel(this);
    m_outcome->setObjectName(QStringLiteral("outcomeLine"));

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(10);
    top->addWidget(m_bar, 1, Qt::AlignVCenter);
    top->addWidget(m_openFolder, 0, Qt::AlignVCenter);
    // Only one of the two lines is visible at a time, and the first one added, the figures, is in
    // front at the start.
    m_lines = new QStackedLayout;
    m_lines->addWidget(m_figuresLine);
    m_lines->addWidget(m_outcome);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    box->addLayout(top);
    box->addLayout(m_lines);

    // One height in every state: the taller of the bar and the button, and one line of text.
    const int line = fontMetrics().height();
    const int topHeight = qMax(m_bar->sizeHint().height(), m_openFolder->sizeHint().height());
    m_figuresLine->setFixedHeight(line);
    m_outcome->setFixedHeight(line);
    // With a button 24 pixels high, a lower bar and text 16 pixels high, this gives 24 + 4 + 16 =
    // 44.
    setFixedHeight(topHeight + box->spacing() + line);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ProgressStrip::beginTransfer(const QString &destination, bool folder)
{
    m_figures.restart();
    const QFileInfo info(destination);
    // A folder transfer opens the destination itself, a file transfer the folder that holds it:
    // "/d/run" stays "/d/run", while "/d/a.zip" gives "/d".
    m_folder = QDir::cleanPath(folder ? info.absoluteFilePath() : info.absolutePath());
    m_openFolder->setEnabled(!destination.isEmpty());
    m_outcome->setFullText(QString());
    m_lines->setCurrentWidget(m_figuresLine);
    draw();
}

void ProgressStrip::showProgress(const download::TransferProgress &progress, qint64 nowMs)
{
    m_figures.update(progress, nowMs);
    if (!showsOutcome())
        draw();
}

void ProgressStrip::draw()
{
    const StripTexts t = m_figures.texts();
    // A range of 0 to 0 makes Qt show a moving busy bar. It is used only once progress has arrived
    // without a known total; before that the bar shows its normal range.
    if (m_figures.hasProgress() && !t.barKnown) {
        m_bar->setRange(0, 0);   // busy: no total yet
    } else {
        m_bar->setRange(0, 1000);
        m_bar->setValue(t.permille);
    }
    m_amounts->setText(t.amounts);
    m_percent->setText(t.percent);
    m_rate->setText(t.rate);
    m_timeLeft->setText(t.timeLeft);
    m_files->setFullText(t.files);
}

void ProgressStrip::showOutcome(const download::TransferOutcome &outcome)
{
    // Restores the normal range first, as the bar may still be in its busy state. An incomplete
    // transfer then keeps the share it last reached.
    m_bar->setRange(0, 1000);
    if (outcome.complete())
        m_bar->setValue(1000);
    else
        m_bar->setValue(m_figures.texts().permille);
    m_shownKind = outcome.kind;
    QString line = outcomeLine(outcome);
    m_outcome->setFullText(line);
    m_outcome->setProperty("tone", toneOf(outcome));
    // Style sheet rules that select on a property are not applied again when it changes, so the
    // label is polished anew to take on the new tone.
    m_outcome->style()->unpolish(m_outcome);
    m_outcome->style()->polish(m_outcome);
    // The detail goes into the tooltip only if the line does not already contain it and the
    // tooltip is not needed for the full text of a shortened line.
    if (!outcome.detail.isEmpty() && m_outcome->toolTip().isEmpty() && !line.contains(outcome.detail))
        m_outcome->setToolTip(outcome.detail);
    m_lines->setCurrentWidget(m_outcome);
}

bool ProgressStrip::showsOutcome() const { return m_lines->currentWidget() == m_outcome; }

std::optional<download::OutcomeKind> ProgressStrip::shownOutcome() const
{
    // m_shownKind keeps its value when a new transfer begins, so it counts only while the outcome
    // line is in front.
    if (!showsOutcome())
        return std::nullopt;
    return m_shownKind;
}

void ProgressStrip::openFolder()
{
    if (!m_folder.isEmpty())
        m_opener(QUrl::fromLocalFile(m_folder));
}

} // namespace vellora
