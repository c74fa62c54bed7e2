#pragma once

// The network layer: connections, TLS and HTTP, each request handed to one handler.
//
// HTTP/1.1 over TLS (or plain TCP, for a proxy on the same machine) on
// Boost.Beast and Boost.Asio. The network I/O runs on threads of its own;
// every request is handed to the handler on the thread that owns the server
// (its Qt event loop), which answers through an HttpReply, at once or later,
// from any thread. Deadlines are counted from the start of each stage and
// never restarted by a byte: a slow peer holds a connection for a bounded
// time only.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class RequestLog;

namespace net {
class PendingReply;
struct ServerState;
} // namespace net

namespace net {
template <class Stream>
class Connection;
} // namespace net

struct HttpRequest {
    QByteArray method;
    QByteArray path; // without the query
    QByteArray query; // after '?', undecoded
    QByteArray contentType;
    QByteArray body;
    QByteArray acceptEncoding;
    QByteArray host; // the Host header as sent
    QByteArray forwardedFor; // every X-Forwarded-For header as sent, joined by ", "
    // For the phone view's own routes (/m/), which the API never reads:
    QByteArray cookie; // every Cookie header as sent, joined by "; "
    QByteArray origin; // the first Origin header
    QByteArray fetchSite; // the first Sec-Fetch-Site header
    QByteArray phoneRequest; // the first X-Kelvra-Phone header (set by the view's own script)
    QHostAddress peer; // the connection's peer
    int sequence = 0; // how many requests the connection sent before this one
};

// A request as the fast handler sees it: where it lies in the connection's
// buffers, not copied. Its fields are views that are valid during the call
// only; it cannot be copied or moved, and what must outlive the call is
// copied with toOwned(). No peer address (taking it is a system call).
class HttpRequestView final {
public:
    Q_DISABLE_COPY_MOVE(HttpRequestView)
    ~HttpRequestView() = default;

    QByteArrayView method() const { return m_method; }
    QByteArrayView path() const { return m_path; }
    QByteArrayView body() const { return m_body; }
    QByteArrayView acceptEncoding() const { return m_acceptEncoding; }
    int sequence() const { return m_sequence; }
    // The request in bytes of its own, without the peer.
    HttpRequest toOwned() const;

private:
    template <class Stream>
    friend class net::Connection;
    HttpRequestView() = default;

    QByteArrayView m_method;
    QByteArrayView m_path;
    QByteArrayView m_query;
    QByteArrayView m_contentType;
    QByteArrayView m_body;
    QByteArrayView m_acceptEncoding;
    QByteArrayView m_host;
    QByteArrayView m_forwardedFor;
    QByteArray m_joinedForwardedFor; // several X-Forwarded-For headers, joined
    QByteArrayView m_cookie;
    QByteArray m_joinedCookie; // several Cookie headers, joined
    QByteArrayView m_origin;
    QByteArrayView m_fetchSite;
    QByteArrayView m_phoneRequest;
    int m_sequence = 0;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Answers one request, from any thread. Copies share the request; only the
// first send() counts, and a send() after the peer went away is dropped.
// A request whose every HttpReply is gone unanswered gets a 500.
class HttpReply final {
public:
    explicit HttpReply(std::shared_ptr<net::PendingReply> pending);

    void send(int status, const QByteArray &contentType, const QByteArray &body,
              const HttpHeaders &extraHeaders = {}) const;
    // A copy of this reply whose answer carries these header fields too
    // (after those the send() names), whoever sends it.
    HttpReply withHeaders(const HttpHeaders &always) const;

private:
    std::shared_ptr<net::PendingReply> m_pending;
    HttpHeaders m_always;
};

// Called on the server's thread for every request read whole.
using HttpHandler = std::function<void(const HttpRequest &, const HttpReply &)>;
// Called on an I/O thread first; answers from memory and returns true, or
// returns false to hand the request to the HttpHandler. Must not block.
using HttpFastHandler = std::function<bool(const HttpRequestView &, const HttpReply &)>;

struct HttpLimits {
    qsizetype maxHeaderBytes = 16 * 1024;
    qsizetype maxBodyBytes = 64 * 1024;
    // Each counted from the start of its stage.
    std::chrono::milliseconds handshake{10'000}; // TLS handshake, from accepting the connection
    std::chrono::milliseconds header{10'000}; // a request's header, from its first byte
    std::chrono::milliseconds body{30'000}; // its body, from the end of the header
    std::chrono::milliseconds idle{30'000}; // a kept-alive connection waiting for its next request;
                                            // also the time a reply may take to be written
    // Further connections wait in the listen queue until one ends.
    int maxConnections = 10'000;
    int ioThreads = 0; // 0: one per processor
};

class HttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    explicit HttpServer(HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override; // stop()

    // Serve HTTPS with this certificate chain and private key (PEM files);
    // call before listen(). False with the reason in *error.
    bool setTls(const QString &certificateChainFile, const QString &privateKeyFile, QString *error);
    bool isTls() const;
    // Before listen(): who answers the requests.
    void setHandler(HttpHandler handler);
    // Before listen(): one line per answered request goes there. Not owned.
    void setRequestLog(RequestLog *log);
    void setFastHandler(HttpFastHandler handler);

    // Starts the I/O threads. Returns the bound port, or 0 when listening
    // failed (see errorString()).
    quint16 listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    int ioThreadCount() const;

    // Stops accepting; requests already read are still answered (with
    // "Connection: close"), new ones on open connections are not read.
    void stopAccepting();
    // Requests read and not yet answered and written.
    int requestsInFlight() const;
    // Ends every connection at once and joins the I/O threads.
    void stop();

private:
    struct Threads;
    std::shared_ptr<net::ServerState> m_state;
    std::unique_ptr<Threads> m_threads;
    QString m_error;
};
