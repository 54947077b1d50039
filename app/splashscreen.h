#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vellora {

// Draws the splash picture at (0, 0) on a white canvas of fixed size, clipped by the canvas.
class SplashCanvas : public QWidget {
public:
    SplashCanvas(const QPixmap &picture, QWidget *parent);
    const QPixmap &picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};

// The first screen: the picture, "Easy Download", "Brenmoor Login (SSO)" and the version label.
// Loading the picture throws ResourceError when it is missing.
class SplashScreen : public QWidget {
public:
    SplashScreen(const QString &versionNumber, QWidget *parent);

    // Shows the screen with every widget at its place (the same places every time).
    void open();

    SplashCanvas *canvas() const { return m_canvas; }
    QPushButton *loginButton() const { return m_loginButton; }
    QPushButton *downloadCodeButton() const { return m_downloadCodeButton; }
    QLabel *versionLabel() const { return m_versionLabel; }

private:
    SplashCanvas *m_canvas;
    QPushButton *m_loginButton;
    QPushButton *m_downloadCodeButton;
    QLabel *m_versionLabel;
};

} // namespace vellora
