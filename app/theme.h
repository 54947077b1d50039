#pragma once

#include <QFont>

class QApplication;
class QWidget;

namespace vellora {

// The named styles of the program's widgets.
enum class NamedStyle {
    SplashButton,    // "splash.TButton": Calibri 24, 8 px between text and edge
    DownloadButton,  // "download.TButton": Calibri 18
    DownloadLabel,   // "download.TLabel": Calibri 18, white background
};

// Fonts missing on a system fall back to metric-compatible ones (Calibri -> Carlito, Arial -> Liberation Sans).
void installFontSubstitutions();

// Fusion plus a light, flat style sheet with the named styles. Call once, before widgets are shown.
void applyTheme(QApplication &app);

QFont calibri(int pointSize);
QFont arial(int pointSize, bool bold = false);

// Gives a widget one of the named styles (its font and the style sheet's rules for that style).
void applyNamedStyle(QWidget *widget, NamedStyle style);
QString namedStyleName(NamedStyle style);

} // namespace vellora
