// Two kelvra-servers on one PostgreSQL database, as behind a load balancer:
// they share tokens, wrong-password counts and the change counter, a write
// through one is seen by a poll of the other as soon as its notification
// arrives (each answers polls from memory), a change of users ends what the
// other kept of them, a lost notification connection makes a server ask the
// database until it listens again, and a crash of one loses nothing it
// acknowledged. Also the health check, down to a database that is gone.

#include "School.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

using namespace endpoint;

namespace {

// A server hears of another's write within milliseconds; this bound is only
// for a loaded machine.
constexpr int kHeardWithinMs = 10'000;
// A server trusts a token it checked for 10 seconds: a change of users that
// it did not hear of would show after that time, and must not pass for one
// that it heard of.
constexpr qint64 kCallerTrustMs = 10'000;

} // namespace

class TestServerInstances final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tokenFromOneWorksOnTheOther();
    void writeThroughOneIsSeenByAPollOnTheOther();
    void outsideWriteOfTheCounterIsSeen();
    void userChangeOnOneEndsWhatTheOtherKept_data();
    void userChangeOnOneEndsWhatTheOtherKept();
    void wrongPasswordsCountAcrossInstances();
    void counterNeverGoesBackwards();
    void killedInstanceLosesNoAcknowledgedWrite();
    void lostSessionIsReopened();
    void lostNotificationsFallBackToTheDatabase();
    void hungNotificationsFallBackToTheDatabase();
    void healthFollowsTheDatabase();
    void sameNameAtOnceThroughBoth();
    void sameVersionThroughBothAtOnce();
    // Demotes the school's administrator: last.
    void lastTwoAdministratorsDemotingEachOther();

private:
    Fields appointment(const QString &token, const QString &day) const;
    qint64 counterOn(const ApiClient &client) const;
    QStringList eventIds(const ApiClient &client, const QString &day) const;

    // Server A and its client; its administrator's token and id stand for the test's own.
    School m_school{{.moreInstructors = {QStringLiteral("guarded")}, .engine = ServerProcess::Engine::Postgresql}};
    ServerProcess m_b{ServerProcess::Engine::Postgresql}; // B, on A's database
    std::unique_ptr<ApiClient> m_clientB;
};

void TestServerInstances::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
    m_b.shareDatabaseOf(m_school.server);
    QVERIFY2(m_b.start(), qPrintable(m_b.errorString()));
    m_clientB = std::make_unique<ApiClient>(m_b.baseUrl(), ServerProcess::caFile());
}

Fields TestServerInstances::appointment(const QString &token, const QString &day) const
{
    return m_school.appointment(token, m_school.adminId, day);
}

// Runs each job on a thread of its own, all at once, and waits for them.
static void together(const QList<std::function<void()>> &jobs)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto &job : jobs) {
        threads.emplace_back(QThread::create(job));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait(60'000);
}

qint64 TestServerInstances::counterOn(const ApiClient &client) const
{
    return client.post(kNotify, {{"token", m_school.admin}}).array().first()["value"].toString().toLongLong();
}

QStringList TestServerInstances::eventIds(const ApiClient &client, const QString &day) const
{
    QStringList ids;
    for (const QJsonValue &e :
         client.post(kEvents, {{"token", m_school.admin}, {"id", m_school.adminId}, {"date", day}}).array())
        ids << e["activities_id"].toString();
    return ids;
}

void TestServerInstances::tokenFromOneWorksOnTheOther()
{
    const QString fromB = m_clientB->login(QStringLiteral("admin"), QStringLiteral("admin-secret"));
    QVERIFY(!fromB.isEmpty());
    QVERIFY(!m_school.client->post(kNotify, {{"token", fromB}}).invalidToken());
    QVERIFY(!m_clientB->post(kNotify, {{"token", m_school.admin}}).invalidToken());
    QVERIFY(m_clientB->post(kNotify, {{"token", QString(64, u'a')}}).invalidToken());
}

// B has the instructor's calendar in its cache; a change through A must not
// leave B answering from it.
void TestServerInstances::writeThroughOneIsSeenByAPollOnTheOther()
{
    const QString day = QStringLiteral("2030-03-10");
    const QStringList before = eventIds(*m_clientB, day);
    QCOMPARE(eventIds(*m_clientB, day), before); // now answered from B's cache
    const qint64 polled = counterOn(*m_clientB);

    const ApiReply added = m_school.client->post(kAddEvent, appointment(m_school.admin, day));
    QVERIFY(added.successful());
    QTRY_VERIFY_WITH_TIMEOUT(counterOn(*m_clientB) > polled, kHeardWithinMs);
    QVERIFY(eventIds(*m_clientB, day).contains(added.object()["activities_id"].toString()));
}

// The counter moved by another program writing the table directly, not
// through a kelvra-server: the schema's trigger notifies every server.
void TestServerInstances::outsideWriteOfTheCounterIsSeen()
{
    const qint64 before = counterOn(*m_school.client);
    QCOMPARE(counterOn(*m_clientB), before); // both now answer from memory
    const QString connection = QStringLiteral("outside-writer");
    {
        QVERIFY(m_school.server.openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        QVERIFY(q.exec(QStringLiteral("UPDATE counters SET value = value + 1 WHERE name = 'changes'")));
    }
    QSqlDatabase::removeDatabase(connection);
    QTRY_COMPARE_WITH_TIMEOUT(counterOn(*m_school.client), before + 1, kHeardWithinMs);
    QTRY_COMPARE_WITH_TIMEOUT(counterOn(*m_clientB), before + 1, kHeardWithinMs);
}

// B checked a user's token and answers that user from memory; A changes the
// user. B must stop answering from what it kept.
void TestServerInstances::userChangeOnOneEndsWhatTheOtherKept_data()
{
    QTest::addColumn<QString>("change");
    QTest::addRow("password changed") << "password";
    QTest::addRow("user deleted") << "delete";
    QTest::addRow("administrator demoted") << "demote";
}

void TestServerInstances::userChangeOnOneEndsWhatTheOtherKept()
{
    QFETCH(QString, change);
    const QString name = QStringLiteral("kept-") + change;
    const QString id = m_school.client
                           ->post(kAddUser, {{"token", m_school.admin},
                                             {"username", name},
                                             {"type", "1"},
                                             {"password", "pw-" + name}})
                           .object()["user_id"]
                           .toString();
    QVERIFY(!id.isEmpty());
    const QString token = m_school.client->login(name, "pw-" + name);
    QVERIFY(!token.isEmpty());
    // An administrator may read another's calendar; the second time round
    // B answers both from memory.
    const Fields othersCalendar{{"token", token}, {"id", m_school.adminId}, {"date", "2030-03-10"}};
    QElapsedTimer sinceChecked;
    sinceChecked.start();
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!m_clientB->post(kNotify, {{"token", token}}).invalidToken());
        QVERIFY(m_clientB->post(kEvents, othersCalendar).json.isArray());
    }

    ApiReply changed;
    if (change == u"password")
        changed = m_school.client->post(
            kUpdateUser,
            {{"token", m_school.admin}, {"username", name}, {"type", "1"}, {"id", id}, {"password", "new-pw"}});
    else if (change == u"delete")
        changed = m_school.client->post(kDeleteUser, {{"token", m_school.admin}, {"id", id}});
    else
        changed = m_school.client->post(kUpdateUser,
                                        {{"token", m_school.admin}, {"username", name}, {"type", "2"}, {"id", id}});
    QVERIFY(changed.successful());

    const int heardWithin = int(kCallerTrustMs - 1000 - sinceChecked.elapsed());
    QVERIFY2(heardWithin > 1000, "the machine is too slow to tell");
    if (change == u"demote") {
        QTRY_COMPARE_WITH_TIMEOUT(m_clientB->post(kEvents, othersCalendar).object()["error"].toString(),
                                  QStringLiteral("not allowed"), heardWithin);
        QVERIFY(!m_clientB->post(kNotify, {{"token", token}}).invalidToken());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_clientB->post(kNotify, {{"token", token}}).invalidToken(), heardWithin);
        QVERIFY(m_clientB->post(kEvents, othersCalendar).invalidToken());
    }
    // Later tests count the administrators.
    if (change != u"delete")
        QVERIFY(m_school.client->post(kDeleteUser, {{"token", m_school.admin}, {"id", id}}).successful());
}

void TestServerInstances::wrongPasswordsCountAcrossInstances()
{
    for (int i = 0; i < 5; ++i) {
        const ApiClient &client = i % 2 ? *m_clientB : *m_school.client;
        QVERIFY(client.login(QStringLiteral("guarded"), QStringLiteral("guess")).isEmpty());
    }
    QVERIFY(m_school.client->login(QStringLiteral("guarded"), QStringLiteral("guarded-secret")).isEmpty());
    QVERIFY(m_clientB->login(QStringLiteral("guarded"), QStringLiteral("guarded-secret")).isEmpty());
    QVERIFY(!m_clientB->login(QStringLiteral("admin"), QStringLiteral("admin-secret")).isEmpty());
}

// Writers on both servers at once: no change is lost from the count, and
// neither server's counter ever goes back. (Between the servers, one may
// answer a value that the other has passed, until its notification arrives:
// a client balanced over both then loads its calendar once more.)
void TestServerInstances::counterNeverGoesBackwards()
{
    const qint64 start = counterOn(*m_school.client);
    constexpr int kWriters = 4, kWritesEach = 10;
    std::atomic<int> acknowledged = 0;
    std::vector<std::unique_ptr<QThread>> writers;
    const QUrl bases[] = {m_school.server.baseUrl(), m_b.baseUrl()};
    for (int w = 0; w < kWriters; ++w) {
        const Fields fields = appointment(m_school.admin, QStringLiteral("2030-04-%1").arg(w + 10));
        writers.emplace_back(QThread::create([&acknowledged, fields, base = bases[w % 2]] {
            const ApiClient client(base, ServerProcess::caFile());
            for (int i = 0; i < kWritesEach; ++i)
                acknowledged += client.post(kAddEvent, fields).successful() ? 1 : 0;
        }));
        writers.back()->start();
    }
    qint64 last[2] = {start, start};
    bool backwards = false;
    for (int i = 0; i < 400 && std::any_of(writers.begin(), writers.end(), [](auto &t) { return t->isRunning(); });
         ++i) {
        const qint64 seen = counterOn(i % 2 ? *m_clientB : *m_school.client);
        backwards = backwards || seen < last[i % 2];
        last[i % 2] = std::max(last[i % 2], seen);
    }
    for (auto &writer : writers)
        QVERIFY(writer->wait(60'000));
    QVERIFY(!backwards);
    QCOMPARE(acknowledged.load(), kWriters * kWritesEach);
    QTRY_COMPARE_WITH_TIMEOUT(counterOn(*m_school.client), start + kWriters * kWritesEach, kHeardWithinMs);
    QTRY_COMPARE_WITH_TIMEOUT(counterOn(*m_clientB), start + kWriters * kWritesEach, kHeardWithinMs);
}

void TestServerInstances::killedInstanceLosesNoAcknowledgedWrite()
{
    const QString day = QStringLiteral("2030-05-20");
    QStringList acknowledged;
    for (int i = 0; i < 20; ++i) {
        const ApiReply added = m_school.client->post(kAddEvent, appointment(m_school.admin, day));
        QVERIFY(added.successful());
        acknowledged << added.object()["activities_id"].toString();
    }
    m_school.server.kill();
    const QStringList listed = eventIds(*m_clientB, day);
    for (const QString &id : acknowledged)
        QVERIFY2(listed.contains(id), qPrintable(id));
    QVERIFY(m_b.isRunning());
    QVERIFY2(m_school.start(), qPrintable(m_school.errorString()));
    QCOMPARE(eventIds(*m_school.client, day), listed);
}

// PostgreSQL restarted or an administrator ended the servers' sessions: the
// next request opens a new one instead of sending the client to its login.
void TestServerInstances::lostSessionIsReopened()
{
    const QString connection = QStringLiteral("terminate");
    {
        QVERIFY(m_school.server.openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        QVERIFY(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                      " WHERE datname = current_database() AND application_name = 'kelvra-server'")));
        int ended = 0;
        while (q.next())
            ended += q.value(0).toBool() ? 1 : 0;
        QCOMPARE(ended, 2);
    }
    QSqlDatabase::removeDatabase(connection);
    // (A poll may be answered from memory; the calendar's lookups are read.)
    const ApiReply config = m_school.client->post(kConfig, {{"token", m_school.admin}});
    QCOMPARE(config.status, 200);
    QVERIFY(config.object().contains("users"));
    QVERIFY(!m_clientB->login(QStringLiteral("admin"), QStringLiteral("admin-secret")).isEmpty());
}

// The notification connections ended (PostgreSQL restarted, an
// administrator) and no new one allowed: every request goes to the
// database, so that a change nobody heard of shows at once. Listening
// again, a server answers from memory again: then even a poll that the
// database would make wait (its counter locked) is answered.
void TestServerInstances::lostNotificationsFallBackToTheDatabase()
{
    const QString connection = QStringLiteral("notifications");
    QVERIFY(m_school.server.openSql(connection));
    QSqlQuery q(QSqlDatabase::database(connection));
    // A database's connections are allowed or not from another database.
    const QString maintenance = QStringLiteral("maintenance");
    {
        const QUrl url(ServerProcess::postgresqlUrl(QStringLiteral("postgres")));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), maintenance);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY(db.open());
    }
    const QString database = QUrl(m_school.server.database()).path().mid(1);
    const auto allowConnections = [&](bool allow) {
        return QSqlQuery(QSqlDatabase::database(maintenance))
            .exec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2")
                      .arg(database, allow ? QStringLiteral("true") : QStringLiteral("false")));
    };
    auto cleanUp = qScopeGuard([&] {
        q.exec(QStringLiteral("ROLLBACK"));
        allowConnections(true);
        q = QSqlQuery();
        QSqlDatabase::removeDatabase(connection);
        QSqlDatabase::removeDatabase(maintenance);
    });
    // Both servers' sessions for requests stay open throughout.
    QCOMPARE(m_school.client->post(kConfig, {{"token", m_school.admin}}).status, 200);
    QCOMPARE(m_clientB->post(kConfig, {{"token", m_school.admin}}).status, 200);
    const QByteArray lost = "lost the database's change notifications";
    const QByteArray back = "listens to the database's change notifications again";
    const qsizetype lostBefore = m_b.log().count(lost), backBefore = m_b.log().count(back);

    QVERIFY(allowConnections(false));
    QVERIFY(
        q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                              " WHERE datname = current_database() AND application_name = 'kelvra-server-changes'")));
    int ended = 0;
    while (q.next())
        ended += q.value(0).toBool() ? 1 : 0;
    QCOMPARE(ended, 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_b.log().count(lost), lostBefore + 1, 10'000);

    const qint64 before = counterOn(*m_clientB);
    QVERIFY(q.exec(QStringLiteral("UPDATE counters SET value = value + 1 WHERE name = 'changes'")));
    QCOMPARE(counterOn(*m_clientB), before + 1);
    QVERIFY(m_school.client->post(kAddEvent, appointment(m_school.admin, QStringLiteral("2030-07-01"))).successful());
    QCOMPARE(counterOn(*m_clientB), before + 2);

    QVERIFY(allowConnections(true));
    QTRY_COMPARE_WITH_TIMEOUT(m_b.log().count(back), backBefore + 1, 10'000);
    QCOMPARE(counterOn(*m_clientB), before + 2); // the token checked once more
    QVERIFY(q.exec(QStringLiteral("BEGIN")));
    QVERIFY(q.exec(QStringLiteral("LOCK TABLE counters IN ACCESS EXCLUSIVE MODE")));
    const ApiReply locked = m_clientB->post(kNotify, {{"token", m_school.admin}});
    QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
    QCOMPARE(locked.status, 200);
    QCOMPARE(locked.array().first()["value"].toString().toLongLong(), before + 2);
}

// The notification connections stay open but their backends stop answering
// (stopped, swapped out, a frozen machine): a change through a server must
// still show at every server's next poll within the 5 seconds promised, as
// the servers then read the database. A bound for correctness, not speed.
void TestServerInstances::hungNotificationsFallBackToTheDatabase()
{
    const QString connection = QStringLiteral("hung");
    QVERIFY(m_school.server.openSql(connection));
    QList<qint64> listeners;
    {
        QSqlQuery q(QSqlDatabase::database(connection));
        QVERIFY(q.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                                      " AND application_name = 'kelvra-server-changes'")));
        while (q.next())
            listeners << q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(connection);
    QCOMPARE(listeners.size(), 2);
    const auto resume = [&listeners] {
        for (const qint64 pid : std::as_const(listeners))
            ::kill(pid_t(pid), SIGCONT);
    };
    auto cleanUp = qScopeGuard(resume);
    const QByteArray back = "change notifications answer again";
    const qsizetype backBefore = m_b.log().count(back);
    const qint64 before = counterOn(*m_clientB);
    QCOMPARE(counterOn(*m_clientB), before); // answered from memory
    QCOMPARE(counterOn(*m_school.client), before);

    for (const qint64 pid : std::as_const(listeners))
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    QVERIFY(m_school.client->post(kAddEvent, appointment(m_school.admin, QStringLiteral("2030-07-02"))).successful());
    QElapsedTimer waited;
    waited.start();
    qint64 onA = before, onB = before;
    while ((onA == before || onB == before) && waited.elapsed() < 5'000) {
        QTest::qWait(100);
        onA = counterOn(*m_school.client);
        onB = counterOn(*m_clientB);
    }
    QVERIFY2(
        onA == before + 1 && onB == before + 1,
        qPrintable(
            QStringLiteral("after %1 ms: A %2, B %3, before %4").arg(waited.elapsed()).arg(onA).arg(onB).arg(before)));

    resume();
    QTRY_COMPARE_WITH_TIMEOUT(m_b.log().count(back), backBefore + 1, 10'000);
    QVERIFY(m_school.client->post(kAddEvent, appointment(m_school.admin, QStringLiteral("2030-07-03"))).successful());
    QTRY_COMPARE_WITH_TIMEOUT(counterOn(*m_clientB), before + 2, kHeardWithinMs);
}

// 503 while the database does not answer, so that a balancer sends the
// requests elsewhere; meanwhile a client keeps its login.
void TestServerInstances::healthFollowsTheDatabase()
{
    ServerProcess lone(ServerProcess::Engine::Postgresql);
    QVERIFY(lone.addUser(QStringLiteral("admin"), QStringLiteral("admin-secret"), true));
    QVERIFY2(lone.start(), qPrintable(lone.errorString()));
    const ApiClient client(lone.baseUrl(), ServerProcess::caFile());
    const ApiReply up = client.send("GET", kHealth, {});
    QCOMPARE(up.status, 200);
    QCOMPARE(up.body, QByteArray("ok"));
    const QString token = client.login(QStringLiteral("admin"), QStringLiteral("admin-secret"));
    QVERIFY(!token.isEmpty());

    ServerProcess::dropPostgresqlDatabase(lone.database());
    const ApiReply down = client.send("GET", kHealth, {});
    QCOMPARE(down.status, 503);
    // A signed-in client is told of a failure, not sent to its login.
    const ApiReply poll = client.post(kNotify, {{"token", token}});
    QCOMPARE(poll.status, 500);
    QVERIFY(!poll.invalidToken());
    QVERIFY(lone.isRunning());
}

// Both servers check that a name is free before they write it; when they
// do so at the same moment, one wins and the other says the name is taken
// (never an internal error).
void TestServerInstances::sameNameAtOnceThroughBoth()
{
    const QUrl bases[] = {m_school.server.baseUrl(), m_b.baseUrl()};
    QMutex mutex;
    QHash<QString, QStringList> outcomes; // name -> one entry per attempt
    QList<std::function<void()>> jobs;
    for (int w = 0; w < 6; ++w) {
        jobs << [&, base = bases[w % 2]] {
            const ApiClient client(base, ServerProcess::caFile());
            for (int i = 0; i < 10; ++i) {
                const QString name = QStringLiteral("Zugleich %1").arg(i);
                const ApiReply reply = client.post(kAddStudent, {{"token", m_school.admin}, {"studentname", name}});
                const QString outcome = reply.successful() ? QStringLiteral("added")
                                                           : reply.object()["error"].toString();
                const QMutexLocker lock(&mutex);
                outcomes[name] << outcome;
            }
        };
    }
    together(jobs);
    QCOMPARE(outcomes.size(), 10);
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) {
        QCOMPARE(it.value().count(QStringLiteral("added")), 1);
        QCOMPARE(it.value().count(QStringLiteral("name already taken")), 5);
    }
}

// Two administrators, each demoting the other through another server at the
// same moment: one of them must stay an administrator.
void TestServerInstances::lastTwoAdministratorsDemotingEachOther()
{
    const auto addAdmin = [&](const QString &name) {
        const ApiReply r = m_school.client->post(
            kAddUser, {{"token", m_school.admin}, {"username", name}, {"type", "1"}, {"password", "pw-" + name}});
        return r.object()["user_id"].toString();
    };
    const QString x = addAdmin(QStringLiteral("chef-x")), y = addAdmin(QStringLiteral("chef-y"));
    QVERIFY(!x.isEmpty() && !y.isEmpty());
    const QString tokenX = m_school.client->login(QStringLiteral("chef-x"), QStringLiteral("pw-chef-x"));
    const QString tokenY = m_clientB->login(QStringLiteral("chef-y"), QStringLiteral("pw-chef-y"));
    QVERIFY(!tokenX.isEmpty() && !tokenY.isEmpty());
    // The test's own administrator steps down, leaving x and y.
    QVERIFY(m_school.client
                ->post(kUpdateUser, {{"token", tokenX}, {"username", "admin"}, {"type", "2"}, {"id", m_school.adminId}})
                .successful());

    for (int round = 0; round < 10; ++round) {
        bool xDemotedY = false, yDemotedX = false;
        together({[&] {
                      xDemotedY = ApiClient(m_school.server.baseUrl(), ServerProcess::caFile())
                                      .post(kUpdateUser,
                                            {{"token", tokenX}, {"username", "chef-y"}, {"type", "2"}, {"id", y}})
                                      .successful();
                  },
                  [&] {
                      yDemotedX = ApiClient(m_b.baseUrl(), ServerProcess::caFile())
                                      .post(kUpdateUser,
                                            {{"token", tokenY}, {"username", "chef-x"}, {"type", "2"}, {"id", x}})
                                      .successful();
                  }});
        QVERIFY2(xDemotedY != yDemotedX, qPrintable(QStringLiteral("round %1").arg(round)));
        // The one still in charge makes the other an administrator again.
        const ApiReply back = xDemotedY ? m_school.client->post(
                                  kUpdateUser, {{"token", tokenX}, {"username", "chef-y"}, {"type", "1"}, {"id", y}})
                                        : m_clientB->post(
                                            kUpdateUser,
                                            {{"token", tokenY}, {"username", "chef-x"}, {"type", "1"}, {"id", x}});
        QVERIFY(back.successful());
    }
}

// Two servers given a change of one record, each naming the same version, at
// the same moment: exactly one is accepted, the other answered "stale" with
// the winner's values.
void TestServerInstances::sameVersionThroughBothAtOnce()
{
    const QUrl bases[] = {m_school.server.baseUrl(), m_b.baseUrl()};
    for (int round = 0; round < 8; ++round) {
        const QString student = m_school.addStudent();
        const QString appointment = m_school.addAppointment(m_school.janaId,
                                                            QStringLiteral("2030-05-0%1").arg(round + 1));
        QVERIFY(!student.isEmpty() && !appointment.isEmpty());
        ApiReply renames[2], moves[2];
        QString names[2], hours[2] = {QStringLiteral("09:00:00"), QStringLiteral("11:00:00")};
        QList<std::function<void()>> jobs;
        for (int i = 0; i < 2; ++i) {
            names[i] = unique(QStringLiteral("Server %1").arg(i));
            jobs << [&, i] {
                const ApiClient client(bases[i], ServerProcess::caFile());
                renames[i] = client.post(
                    kUpdateStudent,
                    {{"token", m_school.admin}, {"id", student}, {"studentname", names[i]}, {"version", "1"}});
            };
            jobs << [&, i] {
                const ApiClient client(bases[i], ServerProcess::caFile());
                Fields fields = m_school.appointment(m_school.admin, m_school.janaId,
                                                     QStringLiteral("2030-05-0%1").arg(round + 1));
                fields = with(with(with(fields, "activities_id", appointment), "activities_hour", hours[i]), "version",
                              "1");
                moves[i] = client.post(kUpdateEvent, fields);
            };
        }
        together(jobs);
        for (ApiReply *replies : {renames, moves}) {
            QVERIFY2(replies[0].successful() != replies[1].successful(),
                     qPrintable(QString::fromUtf8(replies[0].body + " / " + replies[1].body)));
            QCOMPARE((replies[0].successful() ? replies[1] : replies[0]).object()["error"].toString(),
                     QStringLiteral("stale"));
        }
        const int renamed = renames[0].successful() ? 0 : 1;
        QCOMPARE(renames[1 - renamed].object()["current"].toObject()["student_name"].toString(), names[renamed]);
        const int moved = moves[0].successful() ? 0 : 1;
        const QJsonObject current = moves[1 - moved].object()["current"].toObject();
        QCOMPARE(current["activities_hour"].toString(), hours[moved]);
        QCOMPARE(current["version"].toString(), QStringLiteral("2"));
    }
}

QTEST_GUILESS_MAIN(TestServerInstances)
#include "tst_server_instances.moc"
