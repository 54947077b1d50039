/*
 * Sets the program's look at two levels. applyTheme works on the whole application: fonts first,
 * then the style, the palette and the style sheet. applyNamedStyle works on one widget: it stores
 * a name as a property for the sheet's attribute selectors to match, and sets the font directly.
 * The names in namedStyleName and in those selectors must therefore stay identical.
 */
#include "app/theme.h"

#include "app/bundledfonts.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

namespace vellora {

namespace {

// A light, flat look: white surfaces, grey text and one blue accent. The button with the keyboard focus
// has an amber border, plain to see on the blue (its width never changes, so nothing moves with it).
const char *const kStyleSheet = R"(
QPushButton {
    background-color: #158cba;
    color: #ffffff;
    border: 2px solid #127ba3;
    border-radius: 3px;
    padding: 3px 13px;
}
QPushButton:hover { background-color: #127ba3; border-color: #106a8c; }
QPushButton:pressed { background-color: #0f6689; }
QPushButton:focus { border-color: #f0a030; }
QPushButton:disabled { background-color: #8cc3d9; border-color: #8cc3d9; color: #eef7fb; }
QPushButton[vellorastyle="splash.TButton"] { padding: 7px; }
QLabel[vellorastyle="download.TLabel"] { background-color: #ffffff; color: #555555; }
QLineEdit, QPlainTextEdit, QTextEdit, QTreeView {
    background-color: #ffffff;
    color: #333333;
    border: 1px solid #ced4da;
    border-radius: 2px;
    selection-background-color: #158cba;
    selection-color: #ffffff;
}
QLineEdit { padding: 4px 6px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QTreeView:focus { border-color: #158cba; }
QHeaderView::section {
    background-color: #f7f7f9;
    color: #555555;
    border: none;
    border-right: 1px solid #e5e5e5;
    border-bottom: 1px solid #ced4da;
    padding: 4px 6px;
}
QScrollBar:vertical { background: #f4f4f4; width: 14px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: #c4c4c4; min-height: 24px; border-radius: 4px; margin: 2px 3px; }
QScrollBar::handle:vertical:hover { background: #a8a8a8; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QLabel#outcomeLine[tone="good"] { color: #2e7d32; }
QLabel#outcomeLine[tone="notice"] { color: #8a5a00; }
QLabel#outcomeLine[tone="failed"] { color: #b00020; }
QLabel#notice {
    background-color: #ffffff;
    color: #333333;
    border: 2px solid #555555;
    padding: 6px 14px;
}
)";

} // namespace

// Qt consults this process-wide table only when the requested family is missing, so an installed
// Calibri or Arial still wins.
void installFontSubstitutions()
{
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

void applyTheme(QApplication &app)
{
    loadBundledFontsWhereCalibriIsMissing();
    installFontSubstitutions();
    // The application takes ownership of the style. It comes before the palette because changing
    // the style can reset the palette.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette;
    const QColor white(0xff, 0xff, 0xff);
    const QColor text(0x55, 0x55, 0x55);
    // These colours serve what no style sheet rule covers; where a rule sets a colour, as for the
    // text of QLineEdit, the rule wins.
    palette.setColor(QPalette::Window, white);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf9));
    palette.setColor(QPalette::Text, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::Button, QColor(0xf7, 0xf7, 0xf9));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x15, 0x8c, 0xba));
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::ToolTipBase, white);
    palette.setColor(QPalette::ToolTipText, text);
    app.setPalette(palette);
    app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}

QFont calibri(int pointSize)
{
    QFont font(QStringLiteral("Calibri"), pointSize);
    return font;
}

QFont arial(int pointSize, bool bold)
{
    QFont font(QStringLiteral("Arial"), pointSize);
    font.setBold(bold);
    return font;
}

QString namedStyleName(NamedStyle style)
{
    switch (style) {
    case NamedStyle::SplashButton: return QStringLiteral("splash.TButton");
    // No selector in the sheet names this one, so such a button gets the general QPushButton
    // rules.
    case NamedStyle::DownloadButton: return QStringLiteral("download.TButton");
    case NamedStyle::DownloadLabel: return QStringLiteral("download.TLabel");
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new enumerator lacks its case.
    return {};
}

void applyNamedStyle(QWidget *widget, NamedStyle style)
{
    // Qt matches property selectors when it polishes the widget, so set the style before showing
    // it; a later change needs a repolish.
    widget->setProperty("vellorastyle", namedStyleName(style));
    // SplashButton gives 24 points, the other two 18. A font rule in the sheet would override this
    // call.
    widget->setFont(calibri(style == NamedStyle::SplashButton ? 24 : 18));
}

} // namespace vellora
