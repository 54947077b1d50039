/*
 * Sets up a hidden label and centres it over its parent on request.
 */
#include "app/notices.h"

#include "app/theme.h"

namespace vellora {

Notice::Notice(const QString &text, QWidget *window) : QLabel(text, window)
{
    setObjectName(QStringLiteral("notice"));
    setFont(calibri(20));
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    hide();
}

void Notice::showCentred()
{
    QWidget *window = parentWidget();
    // The size must be settled first, since centring uses it: 300 wide in 900 gives x = 450 - 150
    // = 300.
    adjustSize();
    move(window->width() / 2 - width() / 2, window->height() / 2 - height() / 2);
    raise();
    show();
    window->repaint();
}

} // namespace vellora
