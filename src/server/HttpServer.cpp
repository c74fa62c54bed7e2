/*
 * Serves HTTP/1.1 over a plain or TLS listener. HttpServer accepts sockets, up to maxConnections,
 * and gives each one an HttpConnection that parents it. Each connection appends incoming bytes to
 * a buffer and moves through reading headers, reading the body, answering, and back again, or on
 * to closing. A complete request goes to the handler together with an HttpReply stamped with a
 * serial, and only a send with the current serial is written. An unreadable request gets a JSON
 * error, after which the connection closes.
 */
#include "HttpServer.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kelvra::server {

namespace {

// An unlisted status is still written with its number and the phrase "Unknown".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        // char is signed here, so bytes of 128 and above are negative and fail the first test too.
        if (c <= 32 || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

}  // namespace

// One client connection: reads requests one at a time and writes their replies
// in order. Further bytes wait in the buffer while a request is being answered.
class HttpConnection final : public QObject {
public:
    HttpConnection(HttpServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        // The socket now dies with the connection, and the connection is a child of the server.
        m_socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->m_limits.idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            // While the handler owes an answer the connection stays open. dispatch also stops the
            // timer.
            if (m_state != State::Answering)
                m_socket->abort();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        // Deletion emits destroyed, which is what decrements the server's connection count.
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        });
        m_idle.start();
        // readyRead will not fire again for bytes that are already buffered, so they are read on
        // the next event loop pass.
        if (m_socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
    }

    void reply(quint64 serial, int status, const QByteArray &contentType, const QByteArray &body,
               const HttpHeaders &extraHeaders)
    {
        // A send for an earlier request, or a second send for this one, is dropped. For example, a
        // serial-3 reply that arrives after request 4 has been dispatched is ignored.
        if (serial != m_serial || m_state != State::Answering)
            return;
        write(status, contentType, body, extraHeaders);
        if (m_server->m_log) {
            m_server->m_log(m_request.method + ' ' + m_request.path + ' ' + QByteArray::number(status)
                            + ' ' + QByteArray::number(m_timer.elapsed()) + "ms");
        }
        // Cleared so that a later fail logs "-" rather than this request's method and path.
        m_request = {};
        if (!m_keepAlive) {
            m_state = State::Closing;
            m_socket->disconnectFromHost();
            return;
        }
        m_state = State::ReadingHeaders;
        m_idle.start();
        // When the handler answered synchronously, dispatch was called from inside process, whose
        // loop then reads the next buffered request itself. Calling process here would nest the
        // parse loop.
        if (!m_inProcess)
            process();
    }

private:
    enum class State { ReadingHeaders, ReadingBody, Answering, Closing };

    void onReadyRead()
    {
        if (m_state == State::Closing) {
            // Bytes that arrive after a failure are counted and dropped, and more than 1 MiB ends
            // the connection at once.
            m_discarded += m_socket->readAll().size();
            if (m_discarded > 1024 * 1024)
                m_socket->abort();
            return;
        }
        m_buffer += m_socket->readAll();
        // A client that keeps sending while its request is answered gets cut
        // off rather than buffered without end.
        const auto &limits = m_server->m_limits;
        if (m_buffer.size() > limits.maxHeaderBytes + limits.maxBodyBytes) {
            if (m_state == State::Answering) {
                m_socket->abort();
                return;
            }
        }
        // Arriving bytes keep a reading connection alive, but they do not restart the timer that
        // dispatch stopped.
        if (m_state != State::Answering)
            m_idle.start();
        process();
    }

    void process()
    {
        m_inProcess = true;
        // Serves pipelined requests one after another. It stops when more bytes are needed, when
        // the handler answers later, or when the connection is closing.
        while (m_state == State::ReadingHeaders || m_state == State::ReadingBody) {
            if (m_state == State::ReadingHeaders && !readHeaders())
                break;
            if (m_state == State::ReadingBody) {
                if (m_buffer.size() < m_contentLength)
                    break;
                // Exactly Content-Length bytes form the body, and any bytes after them stay for
                // the next request.
                m_request.body = m_buffer.left(m_contentLength);
                m_buffer.remove(0, m_contentLength);
                dispatch();
            }
        }
        m_inProcess = false;
    }

    // Parses the head of the next request; false while more bytes are needed
    // or when the connection is being closed after an error.
    bool readHeaders()
    {
        const auto &limits = m_server->m_limits;
        // Tolerate empty lines between requests, as RFC 9112 asks.
        while (m_buffer.startsWith("\r\n"))
            m_buffer.remove(0, 2);
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > limits.maxHeaderBytes)
                fail(431);
            return false;
        }
        // A complete head that is still larger than the limit is refused as well.
        if (end > limits.maxHeaderBytes) {
            fail(431);
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        // The extra 4 bytes drop the blank line that ends the head.
        m_buffer.remove(0, end + 4);
        m_timer.start();

        // Splitting on '\n' leaves a '\r' at the end of each line, which is stripped per header
        // below.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // For example, "GET /a?b=1 HTTP/1.1" splits into three parts. A target that does not start
        // with '/', such as an absolute URL, is refused.
        if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
            fail(400);
            return false;
        }
        const QByteArray &version = requestLine[2];
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            // A version such as "HTTP/2.0" gets 505, and anything not shaped like a version gets
            // 400.
            fail(version.startsWith("HTTP/") ? 505 : 400);
            return false;
        }
        m_request = {};
        m_request.method = requestLine[0];
        const QByteArray &target = requestLine[1];
        const qsizetype q = target.indexOf('?');
        m_request.path = q < 0 ? target : target.left(q);
        m_request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        // HTTP/1.1 stays open by default, and HTTP/1.0 closes unless it sends Connection:
        // keep-alive.
        m_keepAlive = version == "HTTP/1.1";

        std::optional<qint64> contentLength;
        bool expectContinue = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // A name with whitespace before the colon is not a token and is refused.
            if (colon <= 0 || !isToken(line.left(colon))) {
                fail(400);
                return false;
            }
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                // Two differing lengths are a classic request-smuggling trick.
                if (!ok || n < 0 || (contentLength && *contentLength != n)
                    || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    fail(400);
                    return false;
                }
                contentLength = n;
            } else if (name == "transfer-encoding") {
                // Only Content-Length bodies are accepted; every client of ours sends one.
                fail(411);
                return false;
            } else if (name == "connection") {
                const QByteArray v = value.toLower();
                // When a value names both "close" and "keep-alive", "close" wins.
                if (v.contains("close"))
                    m_keepAlive = false;
                else if (v.contains("keep-alive"))
                    m_keepAlive = true;
            } else if (name == "content-type") {
                m_request.contentType = value;
            } else if (name == "expect") {
                expectContinue = value.toLower() == "100-continue";
            }
        }
        // A request with no Content-Length has an empty body.
        m_contentLength = contentLength.value_or(0);
        if (m_contentLength > limits.maxBodyBytes) {
            fail(413);
            return false;
        }
        // The interim answer is sent only when the body has not already arrived.
        if (expectContinue && m_buffer.size() < m_contentLength)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_state = State::ReadingBody;
        return true;
    }

    void dispatch()
    {
        m_state = State::Answering;
        m_idle.stop();
        // The new serial makes HttpReply copies held for earlier requests stale.
        ++m_serial;
        // The handler may send at once or later from the event loop.
        m_server->m_handler(m_request, HttpReply(this, m_serial));
    }

    // Answers a request that could not be read and closes the connection.
    void fail(int status)
    {
        if (!m_timer.isValid())
            m_timer.start();
        m_keepAlive = false;
        // For example, status 400 sends {"error":"bad request"}.
        write(status, "application/json; charset=utf-8", "{\"error\":\"" + reasonPhrase(status).toLower() + "\"}", {});
        if (m_server->m_log) {
            const QByteArray method = m_request.method.isEmpty() ? QByteArray("-") : m_request.method;
            const QByteArray path = m_request.path.isEmpty() ? QByteArray("-") : m_request.path;
            m_server->m_log(method + ' ' + path + ' ' + QByteArray::number(status) + ' '
                            + QByteArray::number(m_timer.elapsed()) + "ms");
        }
        m_state = State::Closing;
        // Pipelined bytes behind the bad request are discarded unread.
        m_buffer.clear();
        // Closing at once with unread bytes from the client would reset the
        // connection and could destroy the answer before the client reads
        // it: read and drop what is still coming for a moment first.
        QTimer::singleShot(1000, m_socket, [socket = m_socket] { socket->disconnectFromHost(); });
    }

    void write(int status, const QByteArray &contentType, const QByteArray &body, const HttpHeaders &extraHeaders)
    {
        QByteArray out;
        out.reserve(body.size() + 256);
        out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        if (!contentType.isEmpty())
            out += "Content-Type: " + contentType + "\r\n";
        // Content-Length is always sent, so the client can find the end of the body on a
        // kept-alive connection.
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
        for (const auto &[name, value] : extraHeaders)
            out += name + ": " + value + "\r\n";
        if (!m_keepAlive)
            out += "Connection: close\r\n";
        out += "\r\n";
        out += body;
        m_socket->write(out);
    }

    HttpServer *m_server;
    QTcpSocket *m_socket;
    QTimer m_idle;
    QElapsedTimer m_timer;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_contentLength = 0;
    qint64 m_discarded = 0;
    // Incremented per dispatched request; replies carrying another value are ignored.
    quint64 m_serial = 0;
    State m_state = State::ReadingHeaders;
    bool m_keepAlive = true;
    // True while process runs, so that a reply made from inside dispatch does not call process
    // again.
    bool m_inProcess = false;
};

HttpReply::HttpReply(HttpConnection *connection, quint64 serial)
    : m_connection(connection)
    , m_serial(serial)
{
}

void HttpReply::send(int status, const QByteArray &contentType, const QByteArray &body,
                     const HttpHeaders &extraHeaders) const
{
    // QPointer becomes null once the connection is destroyed, so a late send does nothing.
    if (m_connection)
        m_connection->reply(m_serial, status, contentType, body, extraHeaders);
}

HttpServer::HttpServer(HttpHandler handler, std::optional<QSslConfiguration> tls, HttpLimits limits,
                       QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
    , m_tls(tls.has_value())
{
    if (tls) {
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(*tls);
        // Bounds how long a client may take to finish the TLS handshake.
        ssl->setHandshakeTimeout(m_limits.handshakeTimeoutMs);
        m_listener = ssl;
    } else {
        m_listener = new QTcpServer(this);
    }
    connect(m_listener, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
}

HttpServer::~HttpServer() = default;

quint16 HttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_listener->listen(address, port))
        return 0;
    // Port 0 lets the system pick a port, and the port it picked is returned.
    return m_listener->serverPort();
}

void HttpServer::close()
{
    m_listener->close();
}

QString HttpServer::errorString() const
{
    return m_listener->errorString();
}

bool HttpServer::isTls() const
{
    return m_tls;
}

void HttpServer::setRequestLog(std::function<void(const QByteArray &)> log)
{
    m_log = std::move(log);
}

void HttpServer::acceptPending()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        // At the limit, further sockets are aborted and freed at once without being read.
        if (*m_connections >= m_limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++*m_connections;
        auto *connection = new HttpConnection(this, socket);
        // The lambda holds its own reference to the counter, so it stays valid even when
        // connections are destroyed along with the server.
        connect(connection, &QObject::destroyed, [count = m_connections] { --*count; });
    }
}

}  // namespace kelvra::server
