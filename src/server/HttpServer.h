#pragma once

// A small HTTP/1.1 server over TCP or TLS: keep-alive, Content-Length bodies
// with a hard size limit, replies that may be sent later from the event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

namespace kelvra::server {

class HttpConnection;

struct HttpRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // after '?', undecoded
    QByteArray contentType;
    QByteArray body;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Answers one request. Copies share the request; only the first send() counts,
// and a send() after the peer went away is dropped.
class HttpReply final {
public:
    HttpReply(HttpConnection *connection, quint64 serial);

    void send(int status, const QByteArray &contentType, const QByteArray &body,
              const HttpHeaders &extraHeaders = {}) const;

private:
    QPointer<HttpConnection> m_connection;
    quint64 m_serial;
};

using HttpHandler = std::function<void(const HttpRequest &, const HttpReply &)>;

struct HttpLimits {
    qsizetype maxHeaderBytes = 16 * 1024;
    qsizetype maxBodyBytes = 64 * 1024;
    int idleTimeoutMs = 30'000;
    int handshakeTimeoutMs = 10'000;
    int maxConnections = 1000;  // further clients are turned away until some leave
};

class HttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    // tls: serve HTTPS with this configuration; nullopt: plain HTTP.
    HttpServer(HttpHandler handler, std::optional<QSslConfiguration> tls, HttpLimits limits = {},
               QObject *parent = nullptr);
    ~HttpServer() override;

    // Returns the bound port, or 0 when listening failed (see errorString()).
    quint16 listen(const QHostAddress &address, quint16 port);
    void close();
    QString errorString() const;
    bool isTls() const;

    // One line per answered request: method, path, status, milliseconds.
    void setRequestLog(std::function<void(const QByteArray &line)> log);

private:
    friend class HttpConnection;
    void acceptPending();

    HttpHandler m_handler;
    HttpLimits m_limits;
    bool m_tls;
    QTcpServer *m_listener;
    std::function<void(const QByteArray &)> m_log;
    // Shared so that connections ending while the server is destroyed count down safely.
    std::shared_ptr<int> m_connections = std::make_shared<int>(0);
};

}  // namespace kelvra::server
