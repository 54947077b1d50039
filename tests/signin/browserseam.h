#pragma once

#include <memory>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include "signin/signin.h"

// Stands in for the system browser: follows the authorize URL as a browser would (GET it, then GET the
// loopback redirect it answers with), asynchronously, like a real browser beside the waiting program.
class BrowserSeam {
public:
    enum class Mode {
        Follow,        // sign in
        Ignore,        // the user closes the browser: nothing comes back
        TamperState,   // an answer whose state was not issued by this sign-in
    };

    signin::BrowserLauncher launcher();

    Mode mode = Mode::Follow;
    int launches = 0;
    QUrl lastAuthorizeUrl;
    QUrl lastRedirect;         // where the identity provider sent the browser
    int lastCallbackStatus = 0;

private:
    void follow(const QUrl &url);
    std::shared_ptr<QNetworkAccessManager> m_nam = std::make_shared<QNetworkAccessManager>();
};
