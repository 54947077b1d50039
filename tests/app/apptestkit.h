#pragma once

#include <memory>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/appstate.h"
#include "app/buttonrow.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/mainwindow.h"

// A working directory holding data/ with the program's images, and the main window built in it.
struct ShellFixture {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    vellora::AppState state;
    std::unique_ptr<vellora::MainWindow> main;

    static vellora::Settings testSettings()
    {
        vellora::Settings s;
        s.target_storage = QStringLiteral("http://127.0.0.1:10000/devstoreaccount1/");
        s.data_lake_account = QStringLiteral("http://127.0.0.1:10000/devstoreaccount1/");
        s.containername = QStringLiteral("data");
        s.version_number = QStringLiteral("v9.8.7.2030-01-02");
        s.support_email = QStringLiteral("help@facility.test");
        s.account_domain = QStringLiteral("brenmoor.test");
        s.example_download_code = QStringLiteral("https://acct.blob.core.windows.net/data/test.txt?sp=r&sig=x%3D");
        return s;
    }

    explicit ShellFixture(const vellora::Settings &settings = testSettings()) : state(settings)
    {
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        for (const char *name : {"icon.ico", "image_only.png", "VelloraFacilityLogoTransparentBackground_100.png"})
            QFile::copy(QStringLiteral(VELLORA_SOURCE_DIR "/data/") + QLatin1String(name),
                        dir.filePath(QStringLiteral("data/")) + QLatin1String(name));
        QDir::setCurrent(dir.path());
        main = std::make_unique<vellora::MainWindow>(state);
        main->openSplash();
        main->window()->show();
        QCoreApplication::processEvents();
    }
    ~ShellFixture()
    {
        main.reset();
        QDir::setCurrent(previousDir);
    }
};

// The texts of the shown Pause / Resume / Abort buttons, in their order in the row.
inline QStringList rowTexts(vellora::DownloadScreen *screen)
{
    QStringList texts;
    for (QPushButton *b : screen->buttonRow().order())
        texts << b->text();
    return texts;
}

// Dialogs that count how often they were asked and answer "cancelled".
struct CountingDialogs : vellora::FileDialogs {
    int asked = 0;
    QStringList proposed;   // the file names the save-as dialog was given
    QString pickFolder() override { ++asked; return {}; }
    QString saveAsFile(const QString &initialFileName) override
    {
        ++asked;
        proposed << initialFileName;
        return {};
    }
};

// Closes every warning box that opens, remembering "title|message" and the text under the message.
struct BoxCloser {
    QStringList seen;
    QStringList details;
    QTimer timer;
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + "|" + box->text();
                details << box->informativeText();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer.start(20);
    }
};
