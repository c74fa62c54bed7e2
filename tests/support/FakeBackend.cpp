/*
 * Runs an HTTPS server on a free loopback port with the certificates found in the folder named by
 * KELVRA_TEST_CERTS, and plays the backend for tests. Each accepted socket gets its own byte
 * buffer; once the headers and the body that Content-Length declares have arrived, the bytes are
 * parsed into a Request. The Request is then recorded and announced through requestReceived before
 * it is answered. The answer for a path comes first from its queue, then from its standing answer,
 * else it is a 404, and it may be delayed or withheld.
 */
#include "FakeBackend.h"

#include <QFile>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {
QString certsDir()
{
    return qEnvironmentVariable("KELVRA_TEST_CERTS");
}

// A missing or unreadable certificate ends the whole test run through qFatal, rather than failing
// later during the handshake.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s (is KELVRA_TEST_CERTS set?)", qPrintable(path));
    return f.readAll();
}

// The '+' signs are turned into spaces before percent-decoding, so a plus sent as %2B survives:
// "a+b%2Bc" becomes "a b+c".
QString formDecode(QByteArray text)
{
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// Only 200, 404 and 500 have their own phrase; any other status is sent with the phrase "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

// The stored names were lower-cased while parsing, so the lookup lower-cases the asked name too;
// the first match wins, and a missing header gives an empty array.
QByteArray FakeBackend::Request::header(const QByteArray &name) const
{
    for (const auto &[n, v] : headers)
        if (n == name.toLower())
            return v;
    return {};
}

// The match is case-sensitive and the first duplicate wins; a missing field and a field without
// '=' both give an empty string.
QString FakeBackend::Request::field(const QString &name) const
{
    for (const auto &[n, v] : fields)
        if (n == name)
            return v;
    return {};
}

QStringList FakeBackend::Request::fieldNames() const
{
    QStringList names;
    for (const auto &f : fields)
        names << f.first;
    return names;
}

FakeBackend::FakeBackend(QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(readFile(certsDir() + QStringLiteral("/server.crt")), QSsl::Pem));
    conf.setPrivateKey(QSslKey(readFile(certsDir() + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(conf);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        // One signal can stand for several waiting connections, so the loop drains them all.
        while (auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection())) {
            ++m_connections;
            serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("fake backend cannot listen");
}

FakeBackend::~FakeBackend() = default;

quint16 FakeBackend::port() const
{
    return m_server->serverPort();
}
QString FakeBackend::apiHost() const
{
    return QStringLiteral("localhost:%1").arg(port());
}

QSslCertificate FakeBackend::caCertificate()
{
    return QSslCertificate(readFile(certsDir() + QStringLiteral("/ca.crt")), QSsl::Pem);
}

QSslCertificate FakeBackend::otherCaCertificate()
{
    return QSslCertificate(readFile(certsDir() + QStringLiteral("/other-ca.crt")), QSsl::Pem);
}

void FakeBackend::enqueue(const QString &path, const Response &response)
{
    m_queued[path].enqueue(response);
}
void FakeBackend::setAnswer(const QString &path, const Response &response)
{
    m_standing.insert(path, response);
}

FakeBackend::Response FakeBackend::json(const QByteArray &body, int status)
{
    Response r;
    r.body = body;
    r.status = status;
    return r;
}

QList<FakeBackend::Request> FakeBackend::requestsTo(const QString &path) const
{
    QList<Request> out;
    for (const Request &r : m_requests)
        if (r.path == path)
            out << r;
    return out;
}

bool FakeBackend::waitForRequests(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void FakeBackend::serve(QSslSocket *socket)
{
    // The buffer is shared with the lambda so bytes persist across readyRead calls; each socket
    // has its own.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Until the blank line arrives, the bytes are kept and nothing is parsed; the headers are
        // parsed again on each later readyRead.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        Request request;
        // For "POST /api/login/index.php?x=1 HTTP/1.1", method is "POST", path is
        // "/api/login/index.php" and rawQuery is "x=1".
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        const qsizetype q = target.indexOf('?');
        request.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        // With end = 100 and Content-Length 20, at least 124 bytes must be buffered before the
        // request counts.
        if (buffer->size() < end + 4 + length)
            return; // the body is still on its way
        request.body = buffer->mid(end + 4, length);
        // Only the consumed bytes are removed, so anything sent after this request stays in the
        // buffer.
        buffer->remove(0, end + 4 + length);
        if (!request.body.isEmpty()) {
            for (const QByteArray &pair : request.body.split('&')) {
                const qsizetype eq = pair.indexOf('=');
                request.fields.append({formDecode(pair.left(eq)), eq < 0 ? QString() : formDecode(pair.mid(eq + 1))});
            }
        }
        // The request is recorded before the answer, so waitForRequests also sees requests that
        // get a hanging response.
        m_requests.append(request);
        Q_EMIT requestReceived();
        answer(socket, request);
    });
}

void FakeBackend::answer(QSslSocket *socket, const Request &request)
{
    Response response;
    if (!m_queued.value(request.path).isEmpty())
        response = m_queued[request.path].dequeue();
    else if (m_standing.contains(request.path))
        response = m_standing.value(request.path);
    else
        response = json("not found", 404);
    // A hanging response writes nothing and leaves the socket open.
    if (response.hang)
        return;
    // The socket deletes itself on disconnect, so a delayed send checks the guard first.
    QPointer<QSslSocket> target(socket);
    auto send = [target, response] {
        if (!target)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        if (!response.contentType.isEmpty())
            head += "Content-Type: " + response.contentType + "\r\n";
        for (const auto &[n, v] : response.extraHeaders)
            head += n + ": " + v + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        target->write(head + response.body);
        target->disconnectFromHost();
    };
    // The socket is the timer's context, so the delayed send is dropped if the socket is destroyed
    // first; with no delay, the reply is written inside the readyRead handler.
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, socket, send);
    else
        send();
}
