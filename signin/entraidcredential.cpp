#include "signin/entraidcredential.h"

#include <optional>
#include <stdexcept>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>

#include "signin/localwait.h"
#include "signin/pkce.h"
#include "signin/tokenendpoint.h"
#include "storage/storageerror.h"

namespace signin {

namespace {

// A cached token is used only while it has at least this long to live.
constexpr int kExpiryMarginSeconds = 120;
// Token requests that hang are given up after this long.
constexpr std::chrono::milliseconds kTokenRequestTimeout = std::chrono::minutes(2);

QString withOfflineAccess(const QString &scope)
{
    return scope + QStringLiteral(" offline_access");
}

// The flow hands over the redirect's query values still form-encoded.
QString fromQueryValue(QString value)
{
    return QUrl::fromPercentEncoding(value.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
}

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(storage::redactSecrets(text).toStdString());
}

} // namespace

EntraIdCredential::EntraIdCredential(const QUrl &authorizeUrl, const QUrl &tokenUrl, const QString &clientId,
                                     BrowserLauncher browser, std::chrono::milliseconds signInTimeout)
    : m_authorizeUrl(authorizeUrl),
      m_tokenUrl(tokenUrl),
      m_clientId(clientId),
      m_browser(std::move(browser)),
      m_signInTimeout(signInTimeout),
      m_thread(QThread::currentThread()),
      m_nam(std::make_unique<QNetworkAccessManager>())
{
    // The network layer would send a token request's body (a code, a verifier, a refresh token) again to
    // wherever a redirect points: a redirect is a failed answer instead.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

EntraIdCredential::~EntraIdCredential() = default;

QString EntraIdCredential::token(const QString &scope)
{
    if (QThread::currentThread() != m_thread)
        throw std::logic_error("The sign-in credential was used from another thread.");
    if (m_busy)
        fail(QStringLiteral("A sign-in is already in progress."));

    const auto cached = m_tokens.constFind(scope);
    if (cached != m_tokens.constEnd()
        && QDateTime::currentDateTimeUtc().addSecs(kExpiryMarginSeconds) < cached->expiresAt)
        return cached->value;

    m_busy = true;
    struct Busy {
        bool &flag;
        ~Busy() { flag = false; }
    } busy{m_busy};

    const CachedToken fresh = m_refreshToken.isEmpty() ? signInInteractively(scope) : redeemRefreshToken(scope);
    m_tokens.insert(scope, fresh);
    return fresh.value;
}

EntraIdCredential::CachedToken EntraIdCredential::signInInteractively(const QString &scope)
{
    // Everything the flow's handlers touch is declared first, so it outlives the flow; the flow, its
    // listener and its replies go before the network access they use.
    const QString state = QString::fromLatin1(randomUrlSafeText(24));
    const Pkce pkce = makePkce();
    bool answerHasOurState = false;
    LocalWait wait;
    std::optional<QString> failure;
    auto failWith = [&](const QString &text) {
        if (!failure)
            failure = text;
        wait.finish();
    };

    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QOAuth2AuthorizationCodeFlow flow(&nam);
    auto *listener = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, &flow);
    if (!listener->isListening())
        fail(QStringLiteral("Sign-in failed: could not listen on 127.0.0.1 for the browser's answer."));
    listener->setCallbackText(
        QStringLiteral("Sign-in complete. You can close this page and return to Vellora Downloader."));

    // The flow takes an error answer before it looks at the state. Remember whether the latest answer
    // carried our state (this slot runs before the flow's own), so that only our sign-in's errors count.
    QObject::connect(listener, &QAbstractOAuthReplyHandler::callbackReceived, &flow,
                     [&](const QVariantMap &values) {
                         answerHasOurState = QUrl::fromPercentEncoding(
                                                 values.value(QStringLiteral("state")).toByteArray()) == state;
                     });

    flow.setReplyHandler(listener);
    flow.setAuthorizationUrl(m_authorizeUrl);
    flow.setAccessTokenUrl(m_tokenUrl);
    flow.setClientIdentifier(m_clientId);
    flow.setScope(withOfflineAccess(scope));
    flow.setState(state);

    flow.setModifyParametersFunction([&pkce](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->replace(QStringLiteral("code_challenge"), QString::fromLatin1(pkce.challenge));
            parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->replace(QStringLiteral("code_verifier"), QString::fromLatin1(pkce.verifier));
        }
    });

    QObject::connect(&flow, &QAbstractOAuth::authorizeWithBrowser, &flow, [&](const QUrl &url) {
        if (!m_browser || !m_browser(url))
            failWith(QStringLiteral("Sign-in failed: the system browser could not be opened."));
    });
    QObject::connect(&flow, &QAbstractOAuth::granted, &flow, [&] { wait.finish(); });
    QObject::connect(&flow, &QAbstractOAuth2::error, &flow,
                     [&](const QString &error, const QString &description, const QUrl &) {
                         if (!answerHasOurState)
                             return;   // not the answer to our request: keep waiting for it
                         const QString reason = fromQueryValue(description);
                         failWith(QStringLiteral("Sign-in failed: %1%2").arg(
                             fromQueryValue(error), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
                     });
    QObject::connect(&flow, &QAbstractOAuth::requestFailed, &flow, [&](QAbstractOAuth::Error) {
        failWith(QStringLiteral("Sign-in failed: the sign-in request was not answered as expected."));
    });
    // The flow itself only warns about a refused or redirected code redemption; catch it here.
    QObject::connect(&nam, &QNetworkAccessManager::finished, &flow, [&](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->url().adjusted(QUrl::RemoveQuery) == m_tokenUrl.adjusted(QUrl::RemoveQuery)
            && (reply->error() != QNetworkReply::NoError || status >= 300))
            failWith(oauthFailureText(QStringLiteral("Sign-in failed, the code was not redeemed"), reply,
                                      reply->peek(reply->bytesAvailable())));
    });

    flow.grant();
    const LocalWait::End end = failure ? LocalWait::End::Finished : wait.run(m_signInTimeout);
    listener->close();

    if (end == LocalWait::End::TimedOut)
        fail(QStringLiteral("Sign-in failed: the sign-in in the browser was not completed within %1 seconds.")
                 .arg((m_signInTimeout.count() + 999) / 1000));
    if (end == LocalWait::End::Quit)
        fail(QStringLiteral("Sign-in ended: the program is closing."));
    if (failure)
        fail(*failure);
    if (flow.status() != QAbstractOAuth::Status::Granted || flow.token().isEmpty())
        fail(QStringLiteral("Sign-in failed: no access token was issued."));

    m_refreshToken = flow.refreshToken();
    CachedToken token{flow.token(), flow.expirationAt().toUTC()};
    if (!token.expiresAt.isValid())
        token.expiresAt = QDateTime::currentDateTimeUtc();   // unknown lifetime: use it for this request only
    return token;
}

EntraIdCredential::CachedToken EntraIdCredential::redeemRefreshToken(const QString &scope)
{
    QNetworkRequest request(m_tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(int(kTokenRequestTimeout.count()));
    const QByteArray body = formBody({{QStringLiteral("client_id"), m_clientId},
                                      {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                      {QStringLiteral("refresh_token"), m_refreshToken},
                                      {QStringLiteral("scope"), withOfflineAccess(scope)}});
    std::unique_ptr<QNetworkReply> reply(m_nam->post(request, body));
    if (waitForReply(reply.get()) == LocalWait::End::Quit)
        fail(QStringLiteral("Token request ended: the program is closing."));
    const TokenAnswer answer = readTokenAnswer(reply.get());
    if (!answer.refreshToken.isEmpty())
        m_refreshToken = answer.refreshToken;   // the server may rotate it
    return CachedToken{answer.accessToken, answer.expiresAt};
}

} // namespace signin
