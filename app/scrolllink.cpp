/*
 * Makes a separate scrollbar mirror a view's hidden one by copying its range, steps and value once
 * and then connecting the two both ways.
 */
#include "app/scrolllink.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace vellora {

void linkVerticalScrollBar(QAbstractScrollArea *view, QScrollBar *bar)
{
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *inner = view->verticalScrollBar();
    bar->setOrientation(Qt::Vertical);
    bar->setRange(inner->minimum(), inner->maximum());
    bar->setPageStep(inner->pageStep());
    bar->setSingleStep(inner->singleStep());
    bar->setValue(inner->value());

    // The view sets its page step right after its range; pick it up once that has happened too.
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, [inner, bar](int min, int max) {
        bar->setRange(min, max);
        bar->setPageStep(inner->pageStep());
        bar->setSingleStep(inner->singleStep());
        QMetaObject::invokeMethod(bar, [inner, bar] { bar->setPageStep(inner->pageStep()); },
                                  Qt::QueuedConnection);
    });
    // The two connections do not loop, since setValue() emits valueChanged only for a new value.
    // Dragging the bar to 40 sets inner to 40, whose signal sets the bar to 40 again and ends
    // there.
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

} // namespace vellora
