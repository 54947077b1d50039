/*
 * Builds the opening screen: a painted picture with two buttons and a version label laid over it.
 * The constructor creates the children and leaves the screen hidden; open() then places them at
 * fixed coordinates, puts the controls above the picture and shows the whole. No layout is
 * involved, so the positions do not follow a resize.
 */
#include "app/splashscreen.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/geometry.h"
#include "app/resources.h"
#include "app/theme.h"

namespace vellora {

SplashCanvas::SplashCanvas(const QPixmap &picture, QWidget *parent) : QWidget(parent), m_picture(picture)
{
    setFixedSize(canvasWidth, canvasHeight);
    // Qt then skips erasing the background, so paintEvent() must cover the whole area; its white
    // fill does this where the picture is smaller or transparent.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SplashCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.drawPixmap(0, 0, m_picture);
}

namespace {

void placeByCentre(QWidget *widget, int x, int y)
{
    // Sizes the widget first, as the offset is half its final size: a button 120 by 40 centred at
    // (200, 500) gets its corner at (140, 480).
    widget->adjustSize();
    widget->move(x - widget->width() / 2, y - widget->height() / 2);
}

} // namespace

SplashScreen::SplashScreen(const QString &versionNumber, QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    m_canvas = new SplashCanvas(loadPixmapResource(QStringLiteral("image_only.png")), this);

    m_loginButton = new QPushButton(QStringLiteral("Brenmoor Login (SSO)"), this);
    applyNamedStyle(m_loginButton, NamedStyle::SplashButton);
    m_downloadCodeButton = new QPushButton(QStringLiteral("Easy Download"), this);
    applyNamedStyle(m_downloadCodeButton, NamedStyle::SplashButton);

    m_versionLabel = new QLabel(QStringLiteral("Vellora Downloader\n") + versionNumber, this);
    m_versionLabel->setFont(calibri(16));
    m_versionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_versionLabel->setAutoFillBackground(true);
    QPalette p = m_versionLabel->palette();
    p.setColor(QPalette::Window, Qt::white);
    m_versionLabel->setPalette(p);
    // An explicit hide() keeps the screen from appearing along with its parent before open() is
    // called.
    hide();
}

void SplashScreen::open()
{
    m_canvas->move(0, 0);
    m_canvas->show();
    placeByCentre(m_loginButton, 200, 500);
    placeByCentre(m_downloadCodeButton, 200, 400);
    m_versionLabel->adjustSize();
    m_versionLabel->move(20, 690);
    m_loginButton->raise();
    m_downloadCodeButton->raise();
    m_versionLabel->raise();
    show();
}

} // namespace vellora
