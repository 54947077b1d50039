#include "app/downloadscreen.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeWidget>

#include "app/buttonrow.h"
#include "app/logview.h"
#include "app/progressstrip.h"
#include "app/resources.h"
#include "app/rowslayout.h"
#include "app/scrolllink.h"
#include "app/theme.h"
#include "signin/storagetree.h"

namespace vellora {

CharWidthLineEdit::CharWidthLineEdit(int characters, QWidget *parent)
    : QLineEdit(parent), m_characters(characters)
{
}

QSize CharWidthLineEdit::sizeHint() const
{
    QSize size = QLineEdit::sizeHint();
    const QMargins text = textMargins() + contentsMargins();
    const int inner = fontMetrics().horizontalAdvance(QLatin1Char('0')) * m_characters;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QSize contents(inner + text.left() + text.right() + 4, size.height());
    size.setWidth(style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, this).width());
    return size;
}

namespace {

QPushButton *makeButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    applyNamedStyle(button, NamedStyle::DownloadButton);
    return button;
}

// A box with margins around one widget, anchored as given.
QBoxLayout *padded(QWidget *widget, const QMargins &margins, Qt::Alignment alignment)
{
    auto *box = new QHBoxLayout;
    box->setContentsMargins(margins);
    box->setSpacing(0);
    box->addWidget(widget, 0, alignment);
    return box;
}

} // namespace

DownloadScreen::DownloadScreen(QWidget *parent) : QWidget(parent)
{
    hide();
    // Created in the order the screen is described in: frames, logo, entry area, log view, the hidden
    // Pause / Resume / Abort buttons, Back, Help, then the tree with its scrollbar.
    const QPixmap logo = loadPixmapResource(QStringLiteral("VelloraFacilityLogoTransparentBackground_100.png"));

    m_entryFrame = new QWidget(this);
    m_entryLabel = new QLabel(QStringLiteral("Enter download code here:"), m_entryFrame);
    applyNamedStyle(m_entryLabel, NamedStyle::DownloadLabel);
    m_entryLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_entry = new CharWidthLineEdit(100, m_entryFrame);
    m_downloadButton = makeButton(QStringLiteral("Download Now"), m_entryFrame);

    m_logOutputFrame = new QWidget(this);
    // Its height comes from the grid alone: what it holds does not make it ask for more.
    m_logOutputFrame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_topFrame = new QWidget(this);
    m_logOutput = new LogView(m_logOutputFrame);
    m_outputScroll = new QScrollBar(Qt::Vertical, m_logOutputFrame);
    linkVerticalScrollBar(m_logOutput, m_outputScroll);

    m_pauseButton = makeButton(QStringLiteral("Pause"), m_entryFrame);
    m_resumeButton = makeButton(QStringLiteral("Resume"), m_entryFrame);
    m_abortButton = makeButton(QStringLiteral("Abort"), m_entryFrame);
    for (QPushButton *b : {m_pauseButton, m_resumeButton, m_abortButton})
        b->hide();
    m_backButton = makeButton(QStringLiteral("Back"), this);
    m_helpButton = makeButton(QStringLiteral("Help"), this);

    m_ssoTree = new QTreeWidget(m_topFrame);
    m_ssoTreeScroll = new QScrollBar(Qt::Vertical, m_topFrame);
    linkVerticalScrollBar(m_ssoTree, m_ssoTreeScroll);
    signin::configureTree(m_ssoTree);
    m_ssoTree->hide();
    m_ssoTreeScroll->hide();

    m_logoLabel = new QLabel(m_topFrame);
    m_logoLabel->setPixmap(logo);
    m_logoLabel->setAttribute(Qt::WA_TranslucentBackground);

    // Entry area: label and entry stacked from the top, then the button row, the line below it and the
    // progress strip.
    auto *entryBox = new QVBoxLayout(m_entryFrame);
    entryBox->setContentsMargins(0, 0, 0, 0);
    entryBox->setSpacing(0);
    entryBox->addLayout(padded(m_entryLabel, QMargins(10, 10, 10, 10), Qt::AlignLeft));
    entryBox->addLayout(padded(m_entry, QMargins(10, 10, 10, 10), Qt::AlignLeft));
    auto *rowBox = new QHBoxLayout;
    auto *belowBox = new QVBoxLayout;
    entryBox->addLayout(rowBox);
    entryBox->addLayout(belowBox);
    m_row = new ButtonRow(rowBox, belowBox);
    m_row->addLeading(m_downloadButton);
    // Under the buttons, the transfer's progress strip. It has one height in every state (and before
    // the first transfer), so nothing on the screen moves when a transfer starts, runs or ends.
    m_progressStrip = new ProgressStrip(m_entryFrame);
    auto *stripBox = new QHBoxLayout;
    stripBox->setContentsMargins(10, 0, 10, 10);
    stripBox->addWidget(m_progressStrip);
    entryBox->addLayout(stripBox);

    // Log area: the view with its margins, the scrollbar at the right edge.
    auto *logBox = new QHBoxLayout(m_logOutputFrame);
    logBox->setContentsMargins(0, 0, 0, 0);
    logBox->setSpacing(0);
    auto *viewBox = new QHBoxLayout;
    viewBox->setContentsMargins(10, 0, 10, 10);
    viewBox->addWidget(m_logOutput);
    logBox->addLayout(viewBox, 1);
    logBox->addWidget(m_outputScroll);

    // Top area: the logo at the top-left; the tree and its scrollbar beside it once placed.
    auto *topBox = new QHBoxLayout(m_topFrame);
    topBox->setContentsMargins(0, 0, 0, 0);
    topBox->setSpacing(0);
    auto *logoBox = new QVBoxLayout;
    logoBox->setContentsMargins(10, 10, 10, 10);
    logoBox->addWidget(m_logoLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    logoBox->addStretch(1);
    topBox->addLayout(logoBox);
    auto *treeBox = new QHBoxLayout;
    treeBox->setContentsMargins(10, 10, 10, 10);
    treeBox->setSpacing(0);
    treeBox->addWidget(m_ssoTree, 1);
    treeBox->addWidget(m_ssoTreeScroll);
    topBox->addLayout(treeBox, 1);
    topBox->addStretch(0);

    // The screen's grid.
    m_grid = new RowsLayout(this);
    m_grid->setRowWeight(0, 1);
    m_grid->setRowWeight(1, 0);
    m_grid->setRowWeight(2, 1);
    m_grid->setRowMinimumHeight(2, 200);
    m_grid->setRowWeight(3, 0);
    m_grid->addCell(0, m_topFrame, QMargins(10, 0, 10, 0));
    m_grid->addCell(1, m_entryFrame, QMargins(50, 0, 50, 0));
    m_grid->addCell(2, m_logOutputFrame, QMargins(10, 0, 10, 0));
    m_grid->addCell(3, m_backButton, QMargins(10, 10, 10, 10), Qt::AlignLeft);
    m_grid->addCell(3, m_helpButton, QMargins(10, 10, 10, 10), Qt::AlignRight);

    setUpKeyboard();
}

void DownloadScreen::setUpKeyboard()
{
    // Enter in the entry does what "Download Now" does, when it may be pressed.
    QObject::connect(m_entry, &QLineEdit::returnPressed, this, [this] {
        if (m_downloadButton->isEnabled() && m_downloadButton->isVisible())
            m_downloadButton->click();
    });
    // Tab leaves the log view instead of typing a tab into it.
    m_logOutput->setTabChangesFocus(true);
    // Through the screen in reading order: tree, entry, the button row, the strip, the log, Back, Help.
    const QList<QWidget *> order{m_ssoTree, m_entry, m_downloadButton, m_pauseButton, m_resumeButton, m_abortButton,
                                 m_progressStrip->openFolderButton(), m_logOutput, m_backButton, m_helpButton};
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    for (QPushButton *b : {m_downloadButton, m_pauseButton, m_resumeButton, m_abortButton, m_backButton,
                           m_helpButton, m_progressStrip->openFolderButton()})
        b->setFocusPolicy(Qt::StrongFocus);
}

DownloadScreen::~DownloadScreen() { delete m_row; }

void DownloadScreen::layOut(const QString &mode)
{
    if (mode == QLatin1String("sso")) {
        m_ssoTree->show();
        m_ssoTreeScroll->show();
        m_treePlaced = true;
        m_entryLabel->setText(QStringLiteral("Enter download code here (optional):"));
    } else {
        m_entryLabel->setText(QStringLiteral("Enter download code here:"));
    }
    show();
}

QPushButton *DownloadScreen::button(download::Button which) const
{
    switch (which) {
    case download::Button::Download: return m_downloadButton;
    case download::Button::Pause: return m_pauseButton;
    case download::Button::Resume: return m_resumeButton;
    case download::Button::Abort: return m_abortButton;
    }
    return nullptr;
}

void DownloadScreen::showButton(download::Button which, download::Placement placement)
{
    m_row->show(button(which), placement);
}

void DownloadScreen::hideButton(download::Button which)
{
    m_row->hide(button(which));
}

} // namespace vellora
