#pragma once

#include <QString>
#include <QStringList>

namespace vellora {

// Installs for systems without Calibri (most Macs) carry the metric-compatible Carlito in fonts/,
// beside data/ in the folder the program starts from.
QString bundledFontsFolder();

// Registers every *.ttf and *.otf file in folder as an application font; files that are no font are
// skipped. Returns the font families registered (empty when the folder is missing). Needs a
// QGuiApplication.
QStringList loadFontFiles(const QString &folder);

// Loads the bundled fonts only where Calibri is not installed, so that Calibri's substitute is there.
QStringList loadBundledFontsWhereCalibriIsMissing();

} // namespace vellora
