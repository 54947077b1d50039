/*
 * Builds the main window; a std::exception from its constructor becomes a message and a null
 * pointer, which the caller must test for.
 */
#include "app/startupfailure.h"

#include <exception>
#include <iostream>
#include <QMessageBox>

namespace vellora {

void reportStartupFailure(const QString &text)
{
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    // The box runs its own event loop, so a QApplication must already exist.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vellora Downloader"), text, QMessageBox::Ok);
    box.exec();
}

std::unique_ptr<MainWindow> createMainWindow(AppState &state)
{
    try {
        return std::make_unique<MainWindow>(state);
    } catch (const std::exception &e) {   // a missing resource above all (ResourceError)
        reportStartupFailure(QString::fromUtf8(e.what()));
    }
    return nullptr;
}

} // namespace vellora
