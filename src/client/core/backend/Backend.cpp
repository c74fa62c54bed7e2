/*
 * Sends form-encoded POST requests to the backend and hands each caller a Reply. post creates the
 * network manager and TLS setup on first use, bounds every request by time and size, and reports
 * once it finishes. postWithToken first reads the token from the credential store. sendChange adds
 * readChange, which sorts a reply into accepted, refused or invalid token. rejectToken answers an
 * invalid token by marking the login as lost and emitting loginRequired.
 */
#include "Backend.h"

#include "core/store/CredentialStore.h"
#include "core/store/LoginState.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

Backend::Backend(const QString &apiHost, const QList<QSslCertificate> &extraCa, LoginState &loginState,
                 CredentialStore &credentials, QObject *parent)
    : QObject(parent)
    , m_url(apiHost)
    , m_loginState(loginState)
    , m_credentials(credentials)
    , m_extraCa(extraCa)
{ }

Backend::~Backend() = default;

void Backend::post(const QUrl &endpoint, const FormFields &fields, OnReply onReply, Parse parse,
                   std::optional<int> timeoutMs)
{
    // Made at the first request, not at start: loading the TLS library and
    // the system's certificates would delay the first screen.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Redirects are not followed; a 3xx status reaches the caller as the reply itself.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_ssl = QSslConfiguration::defaultConfiguration();
        if (!m_extraCa.isEmpty())
            m_ssl->addCaCertificates(m_extraCa);
        m_ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // One connection per request, closed once the reply is read.
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Cookies are neither sent nor stored, and the cache is neither read nor written.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setSslConfiguration(*m_ssl);

    QNetworkReply *reply = m_network->post(request, encodeForm(fields));

    // Why the request ended early, if it did.
    enum class Cut { None, Timeout, TooLarge };
    // The three handlers below each hold a copy of this pointer, so they share one flag.
    auto cut = std::make_shared<Cut>(Cut::None);

    // Parented to the reply, the timer is deleted with it and cannot fire afterwards.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, cut] {
        *cut = Cut::Timeout;
        reply->abort();
    });
    // A per-call timeoutMs overrides the default m_timeoutMs.
    timer->start(timeoutMs.value_or(m_timeoutMs));

    const qint64 limit = m_maxReplyBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cut, limit](qint64 received, qint64 total) {
        // total is the announced length (-1 when unknown), so a large announced length aborts
        // before the body arrives; checking cut first means abort is called once.
        if (*cut == Cut::None && (received > limit || total > limit)) {
            *cut = Cut::TooLarge;
            reply->abort();
        }
    });

    connect(reply, &QNetworkReply::finished, this, [reply, cut, parse, onReply = std::move(onReply)] {
        // deleteLater, not delete, because this runs inside the reply's own signal.
        reply->deleteLater();
        Reply result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A timeout counts as not reached even if a status arrived; a too-large reply counts as
        // reached with its status but no body.
        result.reached = status.isValid() && *cut != Cut::Timeout;
        if (result.reached) {
            result.status = status.toInt();
            if (*cut == Cut::None) {
                result.body = reply->readAll();
                result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
                if (parse == Parse::Json)
                    result.json = parseBody(result.body, result.contentType);
            }
        }
        onReply(result);
    });
}

void Backend::postWithToken(const QUrl &endpoint, BuildFields build, OnReply onReply, Parse parse,
                            std::optional<int> timeoutMs)
{
    // If the Backend is gone by the time the token is read, the request is never sent and onReply
    // is never called.
    QPointer<Backend> self(this);
    m_credentials.readToken([self, endpoint, build = std::move(build), onReply = std::move(onReply), parse,
                             timeoutMs](const QString &token) {
        if (self)
            self->post(endpoint, build(token), onReply, parse, timeoutMs);
    });
}

void Backend::readChange(const Reply &reply, QPointer<QObject> screen, TokenCheck check,
                         const std::function<void()> &onSuccess,
                         const std::function<void(const QJsonObject &)> &onRefused)
{
    // Failed, non-JSON and empty replies call neither callback.
    if (!reply.isOk() || !reply.isJson() || replies::isEmpty(reply))
        return;
    // Any object reply goes to onSuccess or onRefused; the invalid-token check is reached only for
    // JSON that is not an object.
    if (reply.json.isObject()) {
        if (replies::isSuccessful(reply)) {
            if (onSuccess)
                onSuccess();
        } else if (onRefused) {
            onRefused(reply.json.toObject());
        }
        return;
    }
    if (check == TokenCheck::Handle && replies::isInvalidToken(reply))
        rejectToken(screen);
}

void Backend::sendChange(const QUrl &endpoint, BuildFields build, QObject *asking, TokenCheck check, Change change)
{
    QPointer<Backend> self(this);
    QPointer<QObject> screen(asking);
    postWithToken(endpoint, std::move(build), [self, screen, check, change = std::move(change)](const Reply &reply) {
        if (!self)
            return;
        self->readChange(
            reply, screen, check,
            [&] {
                if (change.accepted)
                    change.accepted(reply.json.toObject());
            },
            [&](const QJsonObject &object) {
                // refused is skipped once the asking screen is gone, while accepted still runs.
                if (screen && change.refused)
                    change.refused(object);
            });
        // settled runs for every reply, failures included, after the other callbacks, as long as
        // the Backend still exists.
        if (change.settled)
            change.settled(reply);
    });
}

void Backend::rejectToken(QPointer<QObject> screen)
{
    // The login state is cleared before the signal, so its handlers already see the user as logged
    // out.
    m_loginState.setLogin(false);
    Q_EMIT loginRequired(screen);
}
