/*
 * Runs blocking HTTPS exchanges against a test server and turns each answer into an ApiReply
 * holding the status, headers, raw body and parsed JSON. post() form-encodes fields through
 * encode() and hands them to send(), which opens a fresh network manager for every request, trusts
 * the client's CA file and waits on a local event loop until the reply finishes. login() and
 * lookupId() are built on post() and pick single values out of the JSON answer. raw() skips HTTP
 * entirely and writes the given bytes onto a new TLS socket.
 */
#include "ApiClient.h"

#include "Endpoints.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

bool ApiReply::successful() const
{
    // The value is compared with the string "true", so a JSON boolean true does not count; a body
    // that is not a JSON object gives false.
    return json.isObject() && json.object().value(QStringLiteral("successful")) == QStringLiteral("true");
}

QByteArray ApiReply::header(QByteArrayView name) const
{
    // The name is matched case-insensitively and the first match wins: with fields "X-A: 1" and
    // "x-a: 2", header("X-A") returns "1".
    for (const auto &[field, value] : headers) {
        if (QByteArrayView(field).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // A missing field and a field that is present but empty both come back as an empty array.
    return {};
}

bool ApiReply::invalidToken() const
{
    // This holds only when the array has exactly one element, so an error that arrives alongside
    // other entries is not matched.
    return json.isArray() && json.array().size() == 1
           && json.array().first().toObject().value(QStringLiteral("error")) == QStringLiteral("invalid token");
}

ApiClient::ApiClient(QUrl base, QString caFile)
    : m_base(std::move(base))
    , m_caFile(std::move(caFile))
{ }

QByteArray ApiClient::encode(const Fields &fields)
{
    QByteArray body;
    // Each name and value is percent-encoded on its own, and '&' goes only between pairs: {("a b",
    // "x&y"), ("c", "")} becomes "a%20b=x%26y&c=". An empty list gives an empty body.
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

ApiReply ApiClient::post(const QString &path, const Fields &fields, const Headers &headers) const
{
    return send("POST", path, encode(fields), headers);
}

ApiReply ApiClient::send(const QByteArray &method, const QString &path, const QByteArray &body,
                         const Headers &headers) const
{
    // A manager scoped to this call means no state such as connections or cookies carries over
    // from one request to the next.
    QNetworkAccessManager manager;
    QUrl url = m_base;
    // A path may bring its own query; the API's have the client's.
    const qsizetype query = path.indexOf(u'?');
    url.setPath(query < 0 ? path : path.left(query));
    // A path with no query gets this fixed query; a path with one keeps its own query in place of
    // it.
    url.setQuery(query < 0 ? QStringLiteral("q=%7Bhttps%7D") : path.mid(query + 1));
    QNetworkRequest request(url);
    // The form content type is set on every method, GET included, and a raw header passed by the
    // caller can replace it.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The CA file is added on top of the default trust store, and peer verification is required,
    // so a certificate the file does not cover makes the request fail.
    tls.addCaCertificates(m_caFile);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // After 30 seconds without progress the transfer is aborted, so loop.exec() always returns and
    // the reply finishes as an error.
    request.setTransferTimeout(30'000);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The nested event loop blocks this call until finished fires; a reply that ended in a network
    // error also fires it.
    loop.exec();
    ApiReply result;
    // With no HTTP answer at all, such as a TLS failure or a timeout, the attribute is invalid and
    // the status becomes 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.cacheControl = reply->rawHeader("Cache-Control");
    result.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    // A body that is not JSON gives a null document, so object() and array() on the result are
    // empty.
    result.json = QJsonDocument::fromJson(result.body);
    reply->deleteLater();
    return result;
}

QString ApiClient::login(const QString &name, const QString &password, QString *userId) const
{
    // The token and user id are taken from the first object of the reply's array.
    const ApiReply reply = post(endpoint::kLogin,
                                {{QStringLiteral("username"), name}, {QStringLiteral("password"), password}});
    const QJsonObject user = reply.array().first().toObject();
    if (userId)
        *userId = user.value(QStringLiteral("user_id")).toString();
    return user.value(QStringLiteral("token")).toString();
}

QString ApiClient::lookupId(const QString &token, const char *list, const char *idMember, const char *nameMember,
                            const QString &name) const
{
    // Each call fetches the whole config anew with the given token, so the answer reflects what
    // that token may see.
    const QJsonObject config = post(endpoint::kConfig, {{QStringLiteral("token"), token}}).object();
    // The first row whose nameMember equals name wins; a missing list or member yields an empty
    // array or string and so no match.
    for (const QJsonValue &row : config.value(QLatin1String(list)).toArray()) {
        if (row[QLatin1String(nameMember)].toString() == name)
            return row[QLatin1String(idMember)].toString();
    }
    return {};
}

QByteArray ApiClient::raw(const QByteArray &bytes) const
{
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_caFile);
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(m_base.host(), quint16(m_base.port()));
    // If the handshake does not finish within 10 seconds, nothing is written and the result is
    // empty.
    if (!socket.waitForEncrypted(10'000))
        return {};
    socket.write(bytes);
    QByteArray received;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(10'000);
    // QTimer only goes inactive once its timeout event is handled, which is why processEvents()
    // runs inside the loop; reads are polled in 200 ms slices until the server closes or 10
    // seconds pass.
    while (socket.state() == QAbstractSocket::ConnectedState && deadline.isActive()) {
        if (socket.waitForReadyRead(200))
            received += socket.readAll();
        QCoreApplication::processEvents();
    }
    // This collects bytes that were buffered while the connection was closing, after the loop has
    // stopped.
    received += socket.readAll();
    return received;
}
