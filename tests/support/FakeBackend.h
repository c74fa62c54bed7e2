#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <utility>

class QSslServer;
class QSslSocket;

// An HTTPS server on loopback that plays the backend in tests: it records
// every request in order and answers each path from a script.
class FakeBackend final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;
        QByteArray rawQuery; // as sent, still percent-encoded
        QList<std::pair<QByteArray, QByteArray>> headers; // names lower-case, in order
        QByteArray body;
        QList<std::pair<QString, QString>> fields; // the decoded form, in order

        QByteArray header(const QByteArray &name) const;
        QString field(const QString &name) const;
        QStringList fieldNames() const;
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        int delayMs = 0;
        bool hang = false; // never answer
        QList<std::pair<QByteArray, QByteArray>> extraHeaders;
    };

    // Uses the test certificates of KELVRA_TEST_CERTS; listens on a free port.
    explicit FakeBackend(QObject *parent = nullptr);
    ~FakeBackend() override;

    quint16 port() const;
    QString apiHost() const; // "localhost:<port>"
    static QSslCertificate caCertificate();
    static QSslCertificate otherCaCertificate();

    // Answers for a path ("/api/login/index.php"): queued answers are used
    // once each, in order; then the standing answer; else 404.
    void enqueue(const QString &path, const Response &response);
    void setAnswer(const QString &path, const Response &response);
    static Response json(const QByteArray &body, int status = 200);

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // Waits (spinning the event loop) until count requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000);
    int connectionCount() const { return m_connections; }

Q_SIGNALS:
    void requestReceived();

private:
    void serve(QSslSocket *socket);
    void answer(QSslSocket *socket, const Request &request);

    QSslServer *m_server;
    QList<Request> m_requests;
    QHash<QString, QQueue<Response>> m_queued;
    QHash<QString, Response> m_standing;
    int m_connections = 0;
};
