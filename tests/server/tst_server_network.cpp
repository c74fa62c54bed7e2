// kelvra-server's network layer against ugly traffic, over real TLS on
// loopback: connections that end before or during the TLS handshake, peers
// that trickle bytes, the connection limit, a burst of logins, a stop while
// a request is being answered, and polls answered from memory. The server runs with deadlines of
// 3 seconds instead of its long defaults, so that the cases stay short.

#include "School.h"
#include "net/HttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

using namespace endpoint;

namespace {

constexpr int kDeadlineMs = 3000;
// Longer than any wait of a test: a deadline that must not end a case.
constexpr int kLongDeadlineMs = 120'000;

QSslConfiguration trustingTestCa()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(ServerProcess::caFile());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

// The first bytes of a TLS ClientHello whose record announces 512 bytes.
QByteArray partialClientHello()
{
    return QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + QByteArray(32, '\x42');
}

QByteArray postRequest(const QString &path, const QByteArray &body)
{
    return "POST " + path.toLatin1()
           + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One connection driven by hand: TCP or TLS, writes what it is told and
// keeps what comes back, and notes how long it lived.
class Peer final {
public:
    Peer()
        : socket(std::make_unique<QSslSocket>())
    {
        QObject::connect(socket.get(), &QSslSocket::readyRead, [this] { received += socket->readAll(); });
        QObject::connect(socket.get(), &QAbstractSocket::disconnected, [this] { closedAfterMs = lifetime.elapsed(); });
        QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, [this] {
            if (closedAfterMs < 0 && socket->state() == QAbstractSocket::UnconnectedState)
                closedAfterMs = lifetime.elapsed();
        });
    }

    void connectTls(quint16 port, const QSslConfiguration &tls = trustingTestCa())
    {
        socket->setSslConfiguration(tls);
        lifetime.start();
        socket->connectToHostEncrypted(QStringLiteral("localhost"), port);
    }
    void connectPlain(quint16 port)
    {
        lifetime.start();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    bool closed() const { return closedAfterMs >= 0; }
    // A whole reply with its Content-Length body has arrived.
    bool answered() const
    {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = received.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length = at < 0 ? 0
                                        : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        return received.size() >= end + 4 + length;
    }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }

    std::unique_ptr<QSslSocket> socket;
    QElapsedTimer lifetime;
    qint64 closedAfterMs = -1;
    QByteArray received;
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool all(const std::vector<std::unique_ptr<Peer>> &peers, const std::function<bool(const Peer &)> &test)
{
    return std::all_of(peers.begin(), peers.end(), [&test](const auto &peer) { return test(*peer); });
}

// One answer read off a connection.
struct Answer {
    QByteArray statusLine;
    QByteArray header; // the lines after the status line
    qint64 length = -1; // Content-Length
    QByteArray body;
};

// Splits what a connection received into answers, one for each request
// sent: the answer to a HEAD carries no body whatever its Content-Length
// says. What is left over (a stray body, half an answer) stays in *rest.
QList<Answer> splitAnswers(QByteArray bytes, const QList<bool> &toHead, QByteArray *rest)
{
    QList<Answer> answers;
    for (const bool head : toHead) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        Answer answer;
        const qsizetype lineEnd = bytes.indexOf("\r\n");
        answer.statusLine = bytes.left(lineEnd);
        answer.header = bytes.mid(lineEnd + 2, end - lineEnd);
        const QByteArray lower = answer.header.toLower();
        if (const qsizetype at = lower.indexOf("content-length:"); at >= 0)
            answer.length = lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        const qint64 bodySize = head ? 0 : std::max<qint64>(answer.length, 0);
        if (bytes.size() < end + 4 + bodySize)
            break;
        answer.body = bytes.mid(end + 4, bodySize);
        bytes.remove(0, end + 4 + bodySize);
        answers.append(answer);
    }
    *rest = bytes;
    return answers;
}

} // namespace

class TestServerNetwork final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void endedBeforeHandshake_data();
    void endedBeforeHandshake();
    void slowPeersMeetTheirDeadline_data();
    void slowPeersMeetTheirDeadline();
    void connectionLimitWaitsAndResumes();
    void rsaCertificateStillServes();
    void loginBurstLeavesRoomForOthers();
    void stopFinishesTheRequestInFlight();
    void keptAlivePollSeesChanges_data();
    void keptAlivePollSeesChanges();
    void otherWriterShowsAtOnce_data();
    void otherWriterShowsAtOnce();
    void eventsTravelCompressedWhenAccepted();
    void requestsFramedAsHttpAsks_data();
    void requestsFramedAsHttpAsks();
    void headerFieldsCannotEndTheHeader();

private:
    // An ordinary change poll on a fresh connection, given a few seconds.
    QByteArray poll(quint16 port) const { return poll(port, m_token.toLatin1(), 5000); }
    QByteArray poll(quint16 port, const QByteArray &token, int timeoutMs) const;
    // Books the school's appointment for userId at 08:00 with the note.
    bool addAppointment(const QString &userId, const QString &note) const;

    // Beside the school's users "anna" (m_token is hers) and "target", whose
    // logins the burst tries.
    School m_school{
        {.moreInstructors = {QStringLiteral("anna"), QStringLiteral("target")},
         .serveArguments = {QStringLiteral("--deadlines"), QStringList(4, QString::number(kDeadlineMs)).join(u','),
                            QStringLiteral("--quiet")}}};
    QString m_token;
};

void TestServerNetwork::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
    m_token = m_school.client->login(QStringLiteral("anna"), QStringLiteral("anna-secret"));
    QVERIFY(!m_token.isEmpty());
}

QByteArray TestServerNetwork::poll(quint16 port, const QByteArray &token, int timeoutMs) const
{
    Peer peer;
    peer.connectTls(port);
    QObject::connect(peer.socket.get(), &QSslSocket::encrypted,
                     [&] { peer.socket->write(postRequest(kNotify, "token=" + token)); });
    if (!waitFor([&] { return peer.answered() || peer.closed(); }, timeoutMs) || !peer.answered())
        return {};
    return peer.body();
}

// Port scans, health checks, plain HTTP on the TLS port, clients that
// reject the certificate or give up half-way: none of them may keep the
// server from serving the next client at once.
void TestServerNetwork::endedBeforeHandshake_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("connect and close") << "close";
    QTest::addRow("plain HTTP to the TLS port") << "plain";
    QTest::addRow("client rejects the certificate") << "reject";
    QTest::addRow("half a ClientHello, then close") << "partial";
}

void TestServerNetwork::endedBeforeHandshake()
{
    QFETCH(QString, how);
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 100; ++i) {
        auto peer = std::make_unique<Peer>();
        Peer *p = peer.get();
        if (how == u"reject") {
            p->connectTls(m_school.server.port(), QSslConfiguration::defaultConfiguration());
        } else {
            QObject::connect(p->socket.get(), &QAbstractSocket::connected, [p, how] {
                if (how == u"close")
                    p->socket->close();
                else if (how == u"plain")
                    p->socket->write(postRequest(kNotify, "token=x"));
                else {
                    p->socket->write(partialClientHello());
                    p->socket->close();
                }
            });
            p->connectPlain(m_school.server.port());
        }
        peers.push_back(std::move(peer));
    }
    QVERIFY2(waitFor([&] { return all(peers, &Peer::closed); }, 20'000), "a connection was left open");
    const QByteArray reply = poll(m_school.server.port());
    QVERIFY2(reply.startsWith(R"([{"value":")"), reply.constData());
}

// Peers that send a byte now and then, or nothing: each is cut off when its
// stage's deadline has passed, counted from the stage's start, never
// restarted by a byte (the trickles would last 400 seconds), while an
// ordinary client is served beside them. Each row runs a server whose
// deadline of that stage alone is short, so that a loaded machine that is
// slow to finish 200 handshakes cannot cut a peer at another stage; and
// the bounds waited for are wide, as they end as soon as the peers are gone.
void TestServerNetwork::slowPeersMeetTheirDeadline_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("deadline"); // which of handshake, header, body, idle
    QTest::addRow("handshake trickled") << "handshake" << 0;
    QTest::addRow("header trickled") << "header" << 1;
    QTest::addRow("body trickled") << "body" << 2;
    QTest::addRow("silent after the handshake") << "silent" << 3;
    QTest::addRow("idle after an answered request") << "idle" << 3;
}

void TestServerNetwork::slowPeersMeetTheirDeadline()
{
    QFETCH(QString, stage);
    QFETCH(int, deadline);
    ServerProcess server;
    QVERIFY(server.addUser(QStringLiteral("anna"), QStringLiteral("anna-secret")));
    QStringList deadlines(4, QString::number(kLongDeadlineMs));
    deadlines[deadline] = QString::number(kDeadlineMs);
    server.setServeArguments({QStringLiteral("--deadlines"), deadlines.join(u','), QStringLiteral("--quiet")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QByteArray token = ApiClient(server.baseUrl(), ServerProcess::caFile())
                                 .login(QStringLiteral("anna"), QStringLiteral("anna-secret"))
                                 .toLatin1();
    QVERIFY(!token.isEmpty());

    const QByteArray bodyHead =
        "POST /api/notify/index.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4000\r\n\r\n";
    QByteArray trickle;
    if (stage == u"handshake")
        trickle = partialClientHello();
    else if (stage == u"header")
        trickle = "POST /api/notify/index.php HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + QByteArray(4000, 'a');
    else if (stage == u"body")
        trickle = QByteArray(4000, 'a');

    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<qsizetype> sent(200, 0);
    for (int i = 0; i < 200; ++i) {
        auto peer = std::make_unique<Peer>();
        Peer *p = peer.get();
        if (stage == u"handshake") {
            p->connectPlain(server.port());
        } else {
            QObject::connect(p->socket.get(), &QSslSocket::encrypted, [p, stage, bodyHead, token] {
                if (stage == u"body")
                    p->socket->write(bodyHead);
                else if (stage == u"idle")
                    p->socket->write(postRequest(kNotify, "token=" + token));
            });
            p->connectTls(server.port());
        }
        peers.push_back(std::move(peer));
    }
    // One byte every 100 ms from every peer that is ready for it.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (size_t i = 0; i < peers.size(); ++i) {
            QSslSocket *socket = peers[i]->socket.get();
            const bool ready = stage == u"handshake" ? socket->state() == QAbstractSocket::ConnectedState
                                                     : socket->isEncrypted();
            if (ready && sent[i] < trickle.size())
                socket->write(trickle.mid(sent[i]++, 1));
        }
    });
    ticker.start(100);

    QTest::qWait(300);
    const QByteArray reply = poll(server.port(), token, 30'000);
    QVERIFY2(reply.startsWith(R"([{"value":")"), "an ordinary request was not answered beside the slow peers");
    QVERIFY2(waitFor([&] { return all(peers, &Peer::closed); }, 60'000), "a slow peer outlived its deadline");
    for (const auto &peer : peers)
        QVERIFY2(peer->closedAfterMs >= kDeadlineMs - 100, qPrintable(QString::number(peer->closedAfterMs)));
    if (stage == u"idle")
        QVERIFY(all(peers, &Peer::answered));
}

// At the limit new connections wait; as soon as one ends, the next is served.
void TestServerNetwork::connectionLimitWaitsAndResumes()
{
    ServerProcess server;
    QVERIFY(server.addUser(QStringLiteral("anna"), QStringLiteral("anna-secret")));
    server.setServeArguments({QStringLiteral("--max-connections"), QStringLiteral("3"), QStringLiteral("--quiet")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    std::vector<std::unique_ptr<Peer>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<Peer>());
        holders.back()->connectTls(server.port());
    }
    QVERIFY(waitFor([&] { return all(holders, [](const Peer &p) { return p.socket->isEncrypted(); }); }, 10'000));

    Peer waiting;
    waiting.connectTls(server.port());
    QObject::connect(waiting.socket.get(), &QSslSocket::encrypted,
                     [&] { waiting.socket->write(postRequest(kLogin, "username=anna&password=wrong")); });
    QTest::qWait(1000);
    QVERIFY2(!waiting.socket->isEncrypted(), "a connection beyond the limit was served");
    QVERIFY(!waiting.closed());

    holders.front()->socket->disconnectFromHost();
    QVERIFY2(waitFor([&] { return waiting.answered(); }, 10'000), "accepting did not resume");
    QVERIFY(waiting.body().contains("wrong user name or password"));
}

// The test and demo certificates are ECDSA; a school's RSA certificate
// must serve as before.
void TestServerNetwork::rsaCertificateStillServes()
{
    ServerProcess server;
    const QDir certs(ServerProcess::certificatesDir());
    server.setServeArguments({QStringLiteral("--cert"), certs.filePath(QStringLiteral("server-rsa.crt")),
                              QStringLiteral("--key"), certs.filePath(QStringLiteral("server-rsa.key"))});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const ApiReply reply = ApiClient(server.baseUrl(), ServerProcess::caFile()).post(kNotify, {{"token", ""}});
    QCOMPARE(reply.body, QByteArray(R"([{"error":"invalid token"}])"));
}

// More logins than the hashing threads can take wait their turn instead of
// being refused, and a burst for one name does not hold up anybody else.
void TestServerNetwork::loginBurstLeavesRoomForOthers()
{
    std::vector<std::unique_ptr<Peer>> burst;
    for (int i = 0; i < 60; ++i) {
        auto peer = std::make_unique<Peer>();
        Peer *p = peer.get();
        QObject::connect(p->socket.get(), &QSslSocket::encrypted, [p] {
            p->socket->write(postRequest(kLogin, "username=target&password=guess-" + QByteArray::number(qintptr(p))));
        });
        p->connectTls(m_school.server.port());
        burst.push_back(std::move(peer));
    }
    QVERIFY(waitFor(
        [&] {
            return all(burst, [](const Peer &p) { return p.socket->isEncrypted() && p.socket->bytesToWrite() == 0; });
        },
        10'000));
    QTest::qWait(200);

    Peer anna;
    anna.connectTls(m_school.server.port());
    QObject::connect(anna.socket.get(), &QSslSocket::encrypted,
                     [&] { anna.socket->write(postRequest(kLogin, "username=anna&password=anna-secret")); });
    QVERIFY2(waitFor([&] { return anna.answered(); }, 10'000), "the ordinary login got no answer");
    QVERIFY2(anna.received.startsWith("HTTP/1.1 200") && anna.body().contains(R"("token":")"),
             anna.received.constData());

    QVERIFY(waitFor([&] { return all(burst, &Peer::answered); }, 30'000));
    int wrong = 0;
    for (const auto &peer : burst) {
        const bool busy = peer->received.startsWith("HTTP/1.1 503") && peer->body().contains("busy");
        const bool refused = peer->received.startsWith("HTTP/1.1 200")
                             && peer->body().contains("wrong user name or password");
        QVERIFY2(busy || refused, peer->received.constData());
        wrong += refused ? 1 : 0;
    }
    // The first five seconds' worth were checked, not turned away.
    QVERIFY2(wrong >= 10, qPrintable(QString::number(wrong)));
}

// SIGTERM while a login is being checked: the login is still answered, then
// the server ends cleanly and takes no new connections.
void TestServerNetwork::stopFinishesTheRequestInFlight()
{
    ServerProcess server;
    QVERIFY(server.addUser(QStringLiteral("anna"), QStringLiteral("anna-secret")));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Peer login;
    login.connectTls(server.port());
    bool written = false;
    QObject::connect(login.socket.get(), &QSslSocket::encrypted, [&] {
        login.socket->write(postRequest(kLogin, "username=anna&password=anna-secret"));
        written = true;
    });
    QVERIFY(waitFor([&] { return written && login.socket->bytesToWrite() == 0; }, 10'000));
    QTest::qWait(50); // the password is being checked
    QVERIFY(!login.answered());
    server.requestStop();
    QVERIFY2(waitFor([&] { return login.answered(); }, 10'000), "the request in flight was dropped");
    QVERIFY2(login.received.startsWith("HTTP/1.1 200") && login.body().contains(R"("token":")"),
             login.received.constData());
    QVERIFY2(server.waitForStop(10'000), "the server did not end cleanly");
}

// A poll on a kept-alive connection may be answered from memory; it still
// shows a moved counter at once, and a token that ended is refused at once.
void TestServerNetwork::keptAlivePollSeesChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addRow("appointment added") << "appointment";
    QTest::addRow("password changed") << "password";
    QTest::addRow("user deleted") << "deleted";
}

void TestServerNetwork::keptAlivePollSeesChanges()
{
    QFETCH(QString, change);
    const ApiClient &client = *m_school.client;
    const QString &admin = m_school.admin;
    const QString name = QStringLiteral("poller-") + change;
    const QString userId = m_school.addUser(name);
    const QString token = client.login(name, QStringLiteral("pw-") + name);
    QVERIFY(!userId.isEmpty() && !token.isEmpty());

    Peer poller;
    poller.connectTls(m_school.server.port());
    auto ask = [&](const QString &path, const QByteArray &body) {
        poller.received.clear();
        poller.socket->write(postRequest(path, body));
        return waitFor([&] { return poller.answered(); }, 5000) ? poller.body() : QByteArray();
    };
    auto poll = [&] { return ask(kNotify, "token=" + token.toLatin1()); };
    const QByteArray eventsForm = ApiClient::encode({{"token", token}, {"id", userId}, {"date", "2030-06-15"}});
    auto events = [&] { return ask(kEvents, eventsForm); };
    QVERIFY(waitFor([&] { return poller.socket->isEncrypted(); }, 5000));
    const QByteArray before = poll();
    QVERIFY2(before.startsWith("[{\"value\":\""), before.constData());
    QCOMPARE(poll(), before); // from memory now
    QCOMPARE(events(), QByteArray("[]"));
    QCOMPARE(events(), QByteArray("[]"));

    QByteArray expected;
    if (change == u"appointment") {
        QVERIFY(addAppointment(userId, {}));
        expected = client.post(kNotify, {{"token", admin}}).body;
        QVERIFY(expected != before);
        QVERIFY(events().contains(R"("activities_hour":"08:00:00")"));
    } else {
        const ApiReply done = change == u"password" ? client.post(kUpdateUser, {{"token", admin},
                                                                                {"username", name},
                                                                                {"type", "2"},
                                                                                {"id", userId},
                                                                                {"password", "new"}})
                                                    : client.post(kDeleteUser, {{"id", userId}, {"token", admin}});
        QVERIFY(done.successful());
        expected = "[{\"error\":\"invalid token\"}]";
    }
    QCOMPARE(poll(), expected);
    if (change != u"appointment")
        QCOMPARE(events(), expected);
}

// Another writer of the database (a command, a tool) commits: the next poll
// shows it at once, on a kept-alive connection and as a new connection's
// first request, although both are answered from memory until then.
void TestServerNetwork::otherWriterShowsAtOnce_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("tokenEnds");
    QTest::addRow("the user's tokens ended") << "DELETE FROM tokens WHERE user_id = ?" << true;
    QTest::addRow("the counter moved") << "UPDATE counters SET value = value + 1 WHERE name = 'changes' AND ? > 0"
                                       << false;
}

void TestServerNetwork::otherWriterShowsAtOnce()
{
    QFETCH(QString, sql);
    QFETCH(bool, tokenEnds);
    const QString name = QStringLiteral("watched-%1").arg(QTest::currentDataTag());
    const QString userId = m_school.addUser(name);
    const QByteArray token = m_school.client->login(name, QStringLiteral("pw-") + name).toLatin1();
    QVERIFY(!userId.isEmpty() && !token.isEmpty());

    Peer poller;
    poller.connectTls(m_school.server.port());
    QVERIFY(waitFor([&] { return poller.socket->isEncrypted(); }, 5000));
    auto keptAlivePoll = [&] {
        poller.received.clear();
        poller.socket->write(postRequest(kNotify, "token=" + token));
        return waitFor([&] { return poller.answered(); }, 5000) ? poller.body() : QByteArray();
    };
    auto newConnectionPoll = [&] {
        Peer peer;
        peer.connectTls(m_school.server.port());
        QObject::connect(peer.socket.get(), &QSslSocket::encrypted,
                         [&] { peer.socket->write(postRequest(kNotify, "token=" + token)); });
        return waitFor([&] { return peer.answered(); }, 5000) ? peer.body() : QByteArray();
    };
    const QByteArray before = keptAlivePoll();
    QVERIFY2(before.startsWith("[{\"value\":\""), before.constData());
    QCOMPARE(keptAlivePoll(), before);
    QCOMPARE(newConnectionPoll(), before);

    const QString connection = QStringLiteral("other-writer");
    {
        QVERIFY(m_school.server.openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        q.prepare(sql);
        q.addBindValue(userId.toLongLong());
        QVERIFY(q.exec());
        QCOMPARE(q.numRowsAffected(), 1);
    }
    QSqlDatabase::removeDatabase(connection);

    const qint64 counter = before.mid(11, before.indexOf('"', 11) - 11).toLongLong();
    const QByteArray expected = tokenEnds ? QByteArray("[{\"error\":\"invalid token\"}]")
                                          : "[{\"value\":\"" + QByteArray::number(counter + 1) + "\"}]";
    QCOMPARE(keptAlivePoll(), expected);
    QCOMPARE(newConnectionPoll(), expected);
}

bool TestServerNetwork::addAppointment(const QString &userId, const QString &note) const
{
    const Fields fields = m_school.appointment(m_school.admin, userId);
    return m_school.post(kAddEvent, with(with(fields, "activities_hour", "08:00:00"), "info", note)).successful();
}

// A calendar's events reply goes gzip-compressed to a client that accepts
// it, plain to one that does not, and unpacks to the same bytes.
void TestServerNetwork::eventsTravelCompressedWhenAccepted()
{
    const ApiClient &client = *m_school.client;
    const QString &admin = m_school.admin;
    const QString userId = m_school.addUser(QStringLiteral("busy instructor"));
    for (int i = 0; i < 8; ++i)
        QVERIFY(addAppointment(userId, QStringLiteral("Lektion %1 mit einer längeren Notiz").arg(i)));
    const QByteArray form = ApiClient::encode({{"token", admin}, {"id", userId}, {"date", "2030-06-15"}});

    auto fetch = [&](const QByteArray &extraHeader) {
        Peer peer;
        peer.connectTls(m_school.server.port());
        QObject::connect(peer.socket.get(), &QSslSocket::encrypted, [&] {
            QByteArray request = postRequest(kEvents, form);
            request.insert(request.indexOf("\r\n") + 2, extraHeader);
            peer.socket->write(request);
        });
        waitFor([&] { return peer.answered(); }, 5000);
        return peer.received;
    };
    const QByteArray plain = fetch({});
    const QByteArray packed = fetch("Accept-Encoding: gzip, deflate\r\n");
    const QByteArray refused = fetch("Accept-Encoding: gzip;q=0, identity\r\n");
    const QByteArray plainBody = plain.mid(plain.indexOf("\r\n\r\n") + 4);
    const QByteArray packedBody = packed.mid(packed.indexOf("\r\n\r\n") + 4);
    QVERIFY2(plainBody.startsWith("[{") && plainBody.size() > 2048, plain.constData());
    QVERIFY(!plain.contains("Content-Encoding"));
    QVERIFY2(packed.contains("Content-Encoding: gzip\r\n") && packedBody.startsWith("\x1f\x8b"),
             packed.left(400).constData());
    QVERIFY(packedBody.size() < plainBody.size() / 2);
    QCOMPARE(refused.mid(refused.indexOf("\r\n\r\n") + 4), plainBody);
    // The client's HTTP stack asks for gzip and unpacks it.
    QCOMPARE(client.post(kEvents, {{"token", admin}, {"id", userId}, {"date", "2030-06-15"}}).body, plainBody);
}

// Requests sent at once on one connection, each answered as HTTP/1.1 asks:
// HEAD gets the header its GET would get and no body, so that the next
// answer starts where the client looks for it; HTTP/1.0 closes unless asked
// to keep alive, and is told when it is kept alive; a request that names
// its host not once gets 400 and the connection ends; a target in absolute
// form (as a proxy sends it) is served by its path.
void TestServerNetwork::requestsFramedAsHttpAsks_data()
{
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QStringList>("expected"); // "STATUS", "STATUS BODY-START" or "STATUS HEAD [LENGTH]"
    QTest::addColumn<bool>("keptOpen");
    QTest::addColumn<QByteArray>("everyHeaderHas");
    const QByteArray health = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const QByteArray poll = postRequest(kNotify, "token=" + m_token.toLatin1());
    const QByteArray value = R"(200 [{"value":")";
    QTest::addRow("HEAD /health, then GET")
        << QByteArrayList{"HEAD /health HTTP/1.1\r\nHost: localhost\r\n\r\n", health}
        << QStringList{"200 HEAD 2", "200 ok"} << true << QByteArray();
    QTest::addRow("HEAD of an API path, then a poll")
        << QByteArrayList{"HEAD /api/notify/index.php HTTP/1.1\r\nHost: localhost\r\n\r\n", poll}
        << QStringList{"405 HEAD", value} << true << QByteArray();
    QTest::addRow("HEAD of an unknown feed, then GET /health")
        << QByteArrayList{"HEAD /ical/" + QByteArray(64, 'a') + ".ics HTTP/1.1\r\nHost: localhost\r\n\r\n", health}
        << QStringList{"404 HEAD", "200 ok"} << true << QByteArray();
    QTest::addRow("HTTP/1.0 closes") << QByteArrayList{"GET /health HTTP/1.0\r\n\r\n"} << QStringList{"200 ok"} << false
                                     << QByteArray("Connection: close\r\n");
    QTest::addRow("HTTP/1.0 kept alive when asked")
        << QByteArrayList{"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                          "GET /health HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"}
        << QStringList{"200 ok", "200 ok"} << true << QByteArray("Connection: keep-alive\r\n");
    QTest::addRow("HTTP/1.1 without Host") << QByteArrayList{"GET /health HTTP/1.1\r\n\r\n", health}
                                           << QStringList{"400"} << false << QByteArray("Connection: close\r\n");
    QTest::addRow("HTTP/1.1 with two Host headers")
        << QByteArrayList{"GET /health HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", health}
        << QStringList{"400"} << false << QByteArray("Connection: close\r\n");
    QTest::addRow("HTTP/1.0 with two Host headers")
        << QByteArrayList{"GET /health HTTP/1.0\r\nHost: a\r\nHost: b\r\nConnection: keep-alive\r\n\r\n"}
        << QStringList{"400"} << false << QByteArray("Connection: close\r\n");
    QTest::addRow("absolute-form target")
        << QByteArrayList{QByteArray(poll).replace("POST /api", "POST https://localhost/api"), health}
        << QStringList{value, "200 ok"} << true << QByteArray();
    QTest::addRow("absolute-form target of another scheme")
        << QByteArrayList{"GET ftp://localhost/health HTTP/1.1\r\nHost: localhost\r\n\r\n"} << QStringList{"400"}
        << false << QByteArray();
}

void TestServerNetwork::requestsFramedAsHttpAsks()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QStringList, expected);
    QFETCH(bool, keptOpen);
    QFETCH(QByteArray, everyHeaderHas);
    QList<bool> toHead;
    for (const QByteArray &request : std::as_const(requests))
        toHead.append(request.startsWith("HEAD "));
    Peer peer;
    peer.connectTls(m_school.server.port());
    QObject::connect(peer.socket.get(), &QSslSocket::encrypted, [&] { peer.socket->write(requests.join()); });
    QByteArray rest;
    const auto done = [&] { return splitAnswers(peer.received, toHead, &rest).size() >= expected.size(); };
    QVERIFY2(waitFor([&] { return done() && (keptOpen || peer.closed()); }, 10'000), peer.received.constData());
    if (keptOpen)
        QTest::qWait(300); // room for stray bytes, or a close, to arrive
    const QList<Answer> answers = splitAnswers(peer.received, toHead, &rest);
    QCOMPARE(answers.size(), expected.size());
    QVERIFY2(rest.isEmpty(), rest.constData());
    QCOMPARE(peer.closed(), !keptOpen);
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const Answer &answer = answers[i];
        const QStringList want = expected[i].split(u' ');
        QVERIFY2(answer.statusLine.startsWith(QByteArray("HTTP/1.1 " + want[0].toLatin1() + ' ')),
                 answer.statusLine.constData());
        QVERIFY2(answer.header.contains(everyHeaderHas), answer.header.constData());
        if (want.value(1) == u"HEAD") {
            QVERIFY(answer.length > 0);
            if (want.size() > 2)
                QCOMPARE(answer.length, want[2].toLongLong());
        } else if (want.size() > 1) {
            QVERIFY2(answer.body.startsWith(expected[i].section(u' ', 1).toUtf8()), answer.body.constData());
        }
    }
}

// A handler's header field that holds a line break (or is no field name)
// could end the header and start fields or a body of its sender's choosing:
// such an answer is replaced by a 500, and the connection serves on.
void TestServerNetwork::headerFieldsCannotEndTheHeader()
{
    HttpServer server;
    server.setHandler([](const HttpRequest &request, const HttpReply &reply) {
        if (request.path == "/line-break")
            reply.send(200, "text/plain", "x", {{"X-Note", "a\r\nSet-Cookie: taken=1"}});
        else if (request.path == "/bare-cr")
            reply.send(200, "text/plain", "x", {{"X-Note", "a\rb"}});
        else if (request.path == "/nul")
            reply.send(200, "text/plain", "x", {{"X-Note", QByteArray("a\0b", 3)}});
        else if (request.path == "/name")
            reply.send(200, "text/plain", "x", {{"X-Note: b\r\nX", "c"}});
        else if (request.path == "/type")
            reply.send(200, "text/plain\r\n\r\nforged", "x");
        else
            reply.send(200, "text/plain", "fine", {{"X-Note", "a b\tc"}});
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    QVERIFY2(port != 0, qPrintable(server.errorString()));
    Peer peer;
    peer.connectPlain(port);
    QVERIFY(waitFor([&] { return peer.socket->state() == QAbstractSocket::ConnectedState; }, 10'000));
    QByteArray all;
    const QByteArrayList paths{"/line-break", "/bare-cr", "/nul", "/name", "/type", "/fine"};
    for (const QByteArray &path : paths)
        all += "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    peer.socket->write(all);
    QByteArray rest;
    const QList<bool> toHead(paths.size(), false);
    QVERIFY(waitFor([&] { return splitAnswers(peer.received, toHead, &rest).size() == paths.size(); }, 10'000));
    const QList<Answer> answers = splitAnswers(peer.received, toHead, &rest);
    for (qsizetype i = 0; i + 1 < answers.size(); ++i) {
        QVERIFY2(answers[i].statusLine.startsWith("HTTP/1.1 500 "), answers[i].statusLine.constData());
        QVERIFY(!answers[i].header.contains("X-Note") && !answers[i].header.contains("Set-Cookie"));
    }
    QVERIFY2(answers.last().statusLine.startsWith("HTTP/1.1 200 "), answers.last().statusLine.constData());
    QVERIFY(answers.last().header.contains("X-Note: a b\tc\r\n"));
    QCOMPARE(answers.last().body, QByteArray("fine"));
    QVERIFY(rest.isEmpty());
    server.stop();
}

QTEST_GUILESS_MAIN(TestServerNetwork)
#include "tst_server_network.moc"
