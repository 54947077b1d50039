#pragma once

class QAbstractScrollArea;
class QScrollBar;

namespace vellora {

// Links a stand-alone vertical scrollbar both ways with a view: dragging or clicking the bar scrolls the
// view, and the bar follows the view when it scrolls by any other means (keys, wheel, scroll to end).
// The view's own vertical scrollbar is turned off.
void linkVerticalScrollBar(QAbstractScrollArea *view, QScrollBar *bar);

} // namespace vellora
