#pragma once

#include <QPoint>

namespace vellora {

constexpr int canvasWidth = 900;
constexpr int canvasHeight = 768;

// Top-left corner that centres a canvasWidth x canvasHeight window on a screen of the given size:
// screen/2 - window/2 worked out exactly and truncated toward zero. Negative offsets are kept.
QPoint centredOrigin(int screenWidth, int screenHeight);

} // namespace vellora
