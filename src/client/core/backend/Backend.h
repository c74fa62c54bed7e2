#pragma once
// core/backend/: the one way to the backend: endpoints, requests, replies, change requests.

#include "Reply.h"
#include "url.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class CredentialStore;
class LoginState;

// The one way to the backend: form-encoded POSTs over HTTPS with normal
// certificate checks, replies read into a Reply, and the invalid-token
// handling. Every call is asynchronous and runs on the interface thread.
class Backend final : public QObject {
    Q_OBJECT
public:
    using OnReply = std::function<void(const Reply &reply)>;
    using BuildFields = std::function<FormFields(const QString &token)>;

    // extraCa: certificates trusted in addition to the system's.
    Backend(const QString &apiHost, const QList<QSslCertificate> &extraCa, LoginState &loginState,
            CredentialStore &credentials, QObject *parent = nullptr);
    ~Backend() override;

    const url &endpoints() const { return m_url; }

    // Sends fields to endpoint; onReply always runs once, also when the
    // backend cannot be reached or the request ran out of time.
    // Parse::Later leaves json Undefined for a caller that reads body itself.
    // timeoutMs: this request's own bound in place of the default one.
    enum class Parse { Json, Later };
    void post(const QUrl &endpoint, const FormFields &fields, OnReply onReply, Parse parse = Parse::Json,
              std::optional<int> timeoutMs = {});
    // Reads the stored token first ("" when none) and sends the fields that
    // build makes of it.
    void postWithToken(const QUrl &endpoint, BuildFields build, OnReply onReply, Parse parse = Parse::Json,
                       std::optional<int> timeoutMs = {});

    enum class TokenCheck { Handle, Ignore };
    // Reads the reply of a create, change or delete request: onSuccess when
    // it is successful; onRefused with the object when it is an object whose
    // "successful" is anything else; the invalid-token handling for
    // [{"error":"invalid token"}] when check is Handle; otherwise nothing.
    void readChange(const Reply &reply, QPointer<QObject> screen, TokenCheck check,
                    const std::function<void()> &onSuccess,
                    const std::function<void(const QJsonObject &)> &onRefused = {});

    // What a change request does with its reply.
    struct Change {
        std::function<void(const QJsonObject &reply)> accepted; // "successful" "true"
        // An object saying anything else; only while the asking screen is open.
        std::function<void(const QJsonObject &reply)> refused;
        std::function<void(const Reply &reply)> settled; // after every reply, whatever it said
    };
    // The one path of a create, change or delete request: sends the fields
    // that build makes of the stored token and reads the reply as readChange
    // does, for screen, the screen that asked (its login screen when the
    // token is refused).
    void sendChange(const QUrl &endpoint, BuildFields build, QObject *screen, TokenCheck check, Change change);

    // Stores "login" = false and asks for the login screen in place of screen.
    void rejectToken(QPointer<QObject> screen);

    // A request that gets no complete reply in this time is ended (default 60 s).
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // A reply body larger than this is not read (default 32 MiB).
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }

Q_SIGNALS:
    // The token was refused: the screen (possibly gone already) is to be
    // replaced by the login screen.
    void loginRequired(QPointer<QObject> screen);

private:
    url m_url;
    LoginState &m_loginState;
    CredentialStore &m_credentials;
    QList<QSslCertificate> m_extraCa;
    QNetworkAccessManager *m_network = nullptr;
    std::optional<QSslConfiguration> m_ssl; // made with m_network
    int m_timeoutMs = 60000;
    qint64 m_maxReplyBytes = 32 * 1024 * 1024;
};
