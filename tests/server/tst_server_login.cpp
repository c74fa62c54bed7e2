// Logins against a real kelvra-server: the login reply, failures that all
// look alike, the wrong-password lockout (also under concurrent attempts),
// a login that holds up no other request, the limit per client address (also
// behind a trusted proxy), the hashing queue's turns per address, logins
// while the database fails, and tokens that a password change made after the
// check must not leave behind (device proofs: tst_server_device_proofs). The
// first few share one school; the others each start the server they need. CTest runs the class once per database
// engine (KELVRA_TEST_ENGINE).

#include "LoginFixture.h"
#include "store/Store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

using namespace endpoint;
using namespace loginfixture;

class TestServerLogin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void loginReplyShape();
    void loginFailuresLookAlike_data();
    void loginFailuresLookAlike();
    void repeatedLoginFailuresLockTheName();
    void loginDoesNotHoldUpOtherRequests();
    void burstAgainstOneName();
    void limitPerAddress();
    void forwardedForFromAnUntrustedPeerIsIgnored();
    void queueTakesAddressesInTurns();
    void databaseFailureDuringLogin_data();
    void databaseFailureDuringLogin();
    void tokenNeedsThePasswordThatWasChecked();
    void passwordChangeDuringTheTokenWrite();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }

    // For the tests that need no server of their own; "locked" is locked by one of them.
    School m_school{{.moreInstructors = {QStringLiteral("locked")}}};
};

void TestServerLogin::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

void TestServerLogin::loginReplyShape()
{
    const ApiReply reply = post(kLogin, {{QStringLiteral("username"), QStringLiteral("admin")},
                                         {QStringLiteral("password"), QStringLiteral("admin-secret")}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
    QVERIFY(reply.json.isArray());
    const QJsonObject user = reply.array().first().toObject();
    QCOMPARE(user.value(QStringLiteral("user_type_id")), QJsonValue(QStringLiteral("1")));
    QCOMPARE(user.value(QStringLiteral("user_id")), QJsonValue(m_school.adminId));
    QCOMPARE(user.value(QStringLiteral("user_name")), QJsonValue(QStringLiteral("admin")));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                .match(user.value(QStringLiteral("token")).toString())
                .hasMatch());
    QVERIFY(user.value(QStringLiteral("token")).toString() != m_school.admin); // a fresh token per login
    // The device proof for the next login, another secret than the token.
    const QString proof = user.value(QStringLiteral("device_proof")).toString();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(proof).hasMatch());
    QVERIFY(proof != user.value(QStringLiteral("token")).toString());

    const ApiReply instructor = post(kLogin, {{QStringLiteral("username"), QStringLiteral("jana")},
                                              {QStringLiteral("password"), QStringLiteral("jana-secret")}});
    QCOMPARE(instructor.array().first()[QStringLiteral("user_type_id")], QJsonValue(QStringLiteral("2")));
}

void TestServerLogin::loginFailuresLookAlike_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addRow("wrong password") << Fields{{"username", "jana"}, {"password", "wrong"}};
    QTest::addRow("unknown name") << Fields{{"username", "nobody"}, {"password", "jana-secret"}};
    QTest::addRow("name in other case") << Fields{{"username", "JANA"}, {"password", "jana-secret"}};
    QTest::addRow("empty name and password") << Fields{{"username", ""}, {"password", ""}};
    QTest::addRow("no fields") << Fields{};
    QTest::addRow("password with trailing space") << Fields{{"username", "jana"}, {"password", "jana-secret "}};
}

void TestServerLogin::loginFailuresLookAlike()
{
    QFETCH(Fields, fields);
    const ApiReply reply = post(kLogin, fields);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"([{"error":"wrong user name or password"}])"));
}

// After a few wrong guesses even the right password is turned away for a while.
void TestServerLogin::repeatedLoginFailuresLockTheName()
{
    const Fields wrong = {{"username", "locked"}, {"password", "guess"}};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(post(kLogin, wrong).array().first()[QStringLiteral("error")].toString(),
                 QStringLiteral("wrong user name or password"));
    const ApiReply right = post(kLogin, {{"username", "locked"}, {"password", "locked-secret"}});
    QVERIFY(right.array().first()[QStringLiteral("token")].isUndefined());
    // Other names are not held up.
    QVERIFY(!m_school.client->login(QStringLiteral("tobias"), QStringLiteral("tobias-secret")).isEmpty());
}

// The password hash runs beside the request loop: a poll sent after a login
// is answered before the login.
void TestServerLogin::loginDoesNotHoldUpOtherRequests()
{
    QNetworkAccessManager manager;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(ServerProcess::caFile());
    auto request = [&](const QString &path) {
        QUrl url = m_school.server.baseUrl();
        url.setPath(path);
        QNetworkRequest r(url);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        r.setSslConfiguration(tls);
        return r;
    };
    QStringList finished;
    QNetworkReply *login = manager.post(request(kLogin),
                                        ApiClient::encode({{"username", "admin"}, {"password", "admin-secret"}}));
    QTest::qWait(50); // the login is under way
    QNetworkReply *poll = manager.post(request(kNotify), ApiClient::encode({{"token", m_school.admin}}));
    connect(login, &QNetworkReply::finished, this, [&] { finished << QStringLiteral("login"); });
    connect(poll, &QNetworkReply::finished, this, [&] { finished << QStringLiteral("poll"); });
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20'000);
    QCOMPARE(finished, QStringList({QStringLiteral("poll"), QStringLiteral("login")}));
    login->deleteLater();
    poll->deleteLater();
}

// 20 wrong passwords at once, then the right one while they are under way:
// five are checked, the rest and the right one are refused unchecked, and
// the right one alone is refused until the lock ends.
void TestServerLogin::burstAgainstOneName()
{
    Served s;
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QList<std::function<void()>> jobs;
    QAtomicInt refusals;
    for (int i = 0; i < 20; ++i) {
        jobs << [&] {
            const ApiReply reply = s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("guess")));
            // One of the five checked may wait past the queue's bound on a busy machine.
            if (isWrong(reply) || reply.status == 503)
                ++refusals;
        };
    }
    ApiReply right;
    jobs << [&] {
        // Sent once five of the burst are counted, on a connection of this thread's own.
        const QString watch = QStringLiteral("burst-watch");
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(kSql, watch);
            db.open();
            QDeadlineTimer until(60'000);
            while (!until.hasExpired()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("SELECT failures FROM login_failures WHERE name = 'anna'"));
                if (q.next() && q.value(0).toInt() >= 5)
                    break;
                QThread::msleep(5);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(watch);
        right = s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")));
    };
    together(jobs);
    QCOMPARE(refusals.loadRelaxed(), 20);
    QVERIFY2(isWrong(right), right.body.constData());
    QCOMPARE(s.nameCount(QStringLiteral("anna")), 5); // checked, the others were refused unchecked
    QCOMPARE(s.tokensOf(QStringLiteral("anna")), 0);

    QVERIFY(isWrong(s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")))));
    QCOMPARE(s.nameCount(QStringLiteral("anna")), 5); // refused while locked, not counted
    // Another name is not held up.
    QVERIFY(!s.client->login(QStringLiteral("admin"), QStringLiteral("admin-secret")).isEmpty());

    QVERIFY(s.age(QStringLiteral("login_failures"), QStringLiteral("name"), QStringLiteral("anna"), 30'000));
    QVERIFY(!s.client->login(QStringLiteral("anna"), QStringLiteral("anna-secret")).isEmpty());
    QCOMPARE(s.nameCount(QStringLiteral("anna")), -1); // a success clears the name
}

// Wrong passwords under many names from one address lock that address
// (behind a trusted proxy: the address it names); other addresses log in.
void TestServerLogin::limitPerAddress()
{
    Served s({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    const QByteArray guesser = "203.0.113.7";
    QAtomicInt wrongAnswers;
    inWaves(30, [&](int i) {
        const ApiReply reply = s.client->post(
            kLogin, credentials(QStringLiteral("name-%1").arg(i), QStringLiteral("guess")), from(guesser));
        if (isWrong(reply))
            ++wrongAnswers;
    });
    QCOMPARE(wrongAnswers.loadRelaxed(), 30);
    QCOMPARE(s.addressCount(QString::fromLatin1(guesser)), 30);

    const Fields anna = credentials(QStringLiteral("anna"), QStringLiteral("anna-secret"));
    // The right password of another name, from the guessing address: refused unchecked.
    QVERIFY(isWrong(s.client->post(kLogin, anna, from(guesser))));
    // What the client itself puts left of its address changes nothing.
    QVERIFY(isWrong(s.client->post(kLogin, anna, from("198.51.100.9, " + guesser))));
    QCOMPARE(s.nameCount(QStringLiteral("anna")), -1);
    QCOMPARE(s.addressCount(QString::fromLatin1(guesser)), 30);

    // Another address through the same proxy is not held up, nor is its count moved by a success.
    QVERIFY(!tokenOf(s.client->post(kLogin, anna, from("198.51.100.9"))).isEmpty());
    QVERIFY(!tokenOf(s.client->post(kLogin, anna, from(guesser + ", 198.51.100.9"))).isEmpty());
    QCOMPARE(s.addressCount(QStringLiteral("198.51.100.9")), 0);

    // When the wait is over, the address may try again.
    QVERIFY(s.age(QStringLiteral("login_address_failures"), QStringLiteral("address"), QString::fromLatin1(guesser),
                  30'000));
    QVERIFY(!tokenOf(s.client->post(kLogin, anna, from(guesser))).isEmpty());
}

// Without the proxy setting, anyone could name any address: the header is
// ignored and the connection's own address counts.
void TestServerLogin::forwardedForFromAnUntrustedPeerIsIgnored()
{
    Served s({QStringLiteral("--trusted-proxy"), QStringLiteral("192.0.2.1,2001:db8::/32")});
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    inWaves(30, [&](int i) {
        s.client->post(kLogin, credentials(QStringLiteral("name-%1").arg(i), QStringLiteral("guess")),
                       from(QByteArrayLiteral("198.51.100.") + QByteArray::number(i)));
    });
    QCOMPARE(s.value(QStringLiteral("SELECT COUNT(*) FROM login_address_failures")), 1);
    QCOMPARE(s.addressCount(QStringLiteral("127.0.0.1")), 30);
    QVERIFY(isWrong(s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")),
                                   from("192.0.2.77"))));
}

// A burst from two addresses under many names is queued; a login from a
// third address, sent while they wait, gets its turn after at most one job
// of each, not after the whole burst. Observed by the order of the answers.
void TestServerLogin::queueTakesAddressesInTurns()
{
    Served s({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    const QList<QByteArray> guessers = {"203.0.113.7", "203.0.113.8"};
    constexpr int kPerAddress = 25; // below the limit per address
    QMutex mutex;
    QStringList events;
    const auto note = [&](const QString &event) {
        const QMutexLocker lock(&mutex);
        events << event;
    };
    QList<std::function<void()>> jobs;
    for (const QByteArray &guesser : guessers) {
        for (int i = 0; i < kPerAddress; ++i) {
            jobs << [&, guesser, i] {
                s.client->post(kLogin,
                               credentials(QStringLiteral("%1-%2").arg(QString::fromLatin1(guesser)).arg(i),
                                           QStringLiteral("guess")),
                               from(guesser));
                note(QStringLiteral("burst"));
            };
        }
    }
    ApiReply office;
    jobs << [&] {
        // Sent once the whole burst is counted, that is, queued (a row per
        // name stays when a job waited too long and its count is taken back).
        QDeadlineTimer until(60'000);
        const QString watch = QStringLiteral("queue-watch");
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(kSql, watch);
            db.open();
            while (!until.hasExpired()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("SELECT COUNT(*) FROM login_failures"));
                if (q.next() && q.value(0).toInt() >= kPerAddress * int(guessers.size()))
                    break;
                QThread::msleep(5);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(watch);
        note(QStringLiteral("sent"));
        office = s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")),
                                from("198.51.100.9"));
        note(QStringLiteral("office"));
    };
    together(jobs);
    QVERIFY2(!tokenOf(office).isEmpty(), office.body.constData());
    const qsizetype sent = events.indexOf(QStringLiteral("sent"));
    const qsizetype answered = events.indexOf(QStringLiteral("office"));
    QVERIFY(sent >= 0 && answered > sent);
    // Waiting behind the burst, it would be answered last, with only the
    // jobs running beside it (fewer than the server's hashing threads) after
    // it. In turn, it waits for the jobs already running and one of each
    // address, and most of the burst is answered after it.
    const int threads = QThread::idealThreadCount();
    const qsizetype after = events.size() - answered - 1;
    QVERIFY2(after > threads,
             qPrintable(QStringLiteral("%1 burst answers came between sending the login and its answer, %2 after it")
                            .arg(answered - sent - 1)
                            .arg(after)));
}

// A login that the database cannot serve answers 500 "internal error", or
// 503 "busy, try again" when the wrong passwords cannot be counted (the lock
// fails closed), never "wrong user name or password" and never a token, and
// leaves no wrong password counted.
void TestServerLogin::databaseFailureDuringLogin_data()
{
    QTest::addColumn<QString>("table"); // made unreadable during the login
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addRow("user lookup, right password") << "users"
                                                 << "anna-secret" << 500;
    QTest::addRow("user lookup, wrong password") << "users"
                                                 << "guess" << 500;
    QTest::addRow("counting, right password") << "login_failures"
                                              << "anna-secret" << 503;
    QTest::addRow("address counting, right password") << "login_address_failures"
                                                      << "anna-secret" << 503;
    QTest::addRow("token write, right password") << "tokens"
                                                 << "anna-secret" << 500;
}

void TestServerLogin::databaseFailureDuringLogin()
{
    QFETCH(QString, table);
    QFETCH(QString, password);
    QFETCH(int, status);
    Served s;
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QVERIFY(s.exec(QStringLiteral("ALTER TABLE %1 RENAME TO away").arg(table)));
    const ApiReply reply = s.client->post(kLogin, credentials(QStringLiteral("anna"), password));
    QVERIFY(s.exec(QStringLiteral("ALTER TABLE away RENAME TO %1").arg(table)));
    QCOMPARE(reply.status, status);
    if (status == 500) {
        QCOMPARE(reply.object().value(QStringLiteral("error")).toString(), QStringLiteral("internal error"));
    } else {
        QCOMPARE(reply.array().first().toObject().value(QStringLiteral("error")).toString(),
                 QStringLiteral("busy, try again"));
    }
    QCOMPARE(s.tokensOf(QStringLiteral("anna")), 0);
    QVERIFY(s.nameCount(QStringLiteral("anna")) <= 0);
    QVERIFY(s.addressCount(QStringLiteral("127.0.0.1")) <= 0);
    // The database back, the same login works.
    QVERIFY(!s.client->login(QStringLiteral("anna"), QStringLiteral("anna-secret")).isEmpty());
}

// The token is written only for the password hash that was verified: a
// password changed in between leaves no token.
void TestServerLogin::tokenNeedsThePasswordThatWasChecked()
{
    ServerProcess server;
    QVERIFY(server.addUser(QStringLiteral("anna"), QStringLiteral("anna-secret")));
    Store store;
    QString error;
    QVERIFY2(store.open(server.database(), &error), qPrintable(error));
    const std::optional<Credentials> checked = store.credentials(QStringLiteral("anna"));
    QVERIFY(checked);
    const auto tokens = [&] {
        QSqlQuery q(store.database());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM tokens"));
        return q.next() ? q.value(0).toInt() : -1;
    };
    QCOMPARE(store.countLoginAttempt(QStringLiteral("anna"), QStringLiteral("192.0.2.4"), 1'000'000),
             Store::Attempt::Counted);
    QCOMPARE(store.updateUser(checked->userId, checked->name, checked->userTypeId, QByteArray("$other-hash")),
             Outcome::Ok);
    QCOMPARE(store.addLoginToken(checked->userId, checked->passwordHash, QByteArray(64, 'a'), 1000,
                                 QStringLiteral("anna"), QStringLiteral("192.0.2.4")),
             Store::TokenWrite::PasswordChanged);
    QCOMPARE(tokens(), 0);
    QCOMPARE(store.addLoginToken(checked->userId, QByteArray("$other-hash"), QByteArray(64, 'b'), 1000,
                                 QStringLiteral("anna"), QStringLiteral("192.0.2.4")),
             Store::TokenWrite::Added);
    QCOMPARE(tokens(), 1);
    store.close();
}

// On PostgreSQL another server may change the password between the check
// and the token write: a change not yet committed when the token is
// written makes the write wait for it, and then leaves no token.
void TestServerLogin::passwordChangeDuringTheTokenWrite()
{
    if (ServerProcess::engineUnderTest() != ServerProcess::Engine::Postgresql)
        QSKIP("one SQLite server writes alone");
    Served s;
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QSqlDatabase db = QSqlDatabase::database(kSql);
    // The other server's password change, held open.
    QVERIFY(db.transaction());
    QVERIFY(s.exec(QStringLiteral("UPDATE users SET password_hash = 'new-hash' WHERE name = 'anna'")));
    ApiReply reply;
    std::unique_ptr<QThread> login(QThread::create(
        [&] { reply = s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret"))); }));
    login->start();
    // Until the login's token write waits for the user's row.
    const QString watch = QStringLiteral("lock-watch");
    {
        QSqlDatabase other = QSqlDatabase::cloneDatabase(kSql, watch);
        QVERIFY(other.open());
        QDeadlineTimer until(60'000);
        bool waiting = false;
        while (!waiting && !until.hasExpired()) {
            QSqlQuery q(other);
            q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()"
                                  " AND wait_event_type = 'Lock'"));
            waiting = q.next() && q.value(0).toInt() > 0;
            QThread::msleep(10);
        }
        other.close();
        QVERIFY(waiting);
    }
    QSqlDatabase::removeDatabase(watch);
    QVERIFY(s.exec(QStringLiteral("DELETE FROM tokens WHERE user_id = (SELECT id FROM users WHERE name = 'anna')")));
    QVERIFY(db.commit());
    login->wait(60'000);
    QVERIFY2(isWrong(reply), reply.body.constData());
    QCOMPARE(s.tokensOf(QStringLiteral("anna")), 0);
}

QTEST_GUILESS_MAIN(TestServerLogin)
#include "tst_server_login.moc"
