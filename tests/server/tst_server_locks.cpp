// kelvra-server beside another writer of its database: a program holding
// SQLite's write lock, or another server's transaction on PostgreSQL (here
// the test's own SQL connection stands in for both). Reads go on while a
// write waits for the lock; a write waits a bounded time and then answers
// "busy"; and every check a write relies on (the owner of an appointment, a
// student still there, a record no longer used) is made inside the write,
// so that what the other writer committed meanwhile counts. CTest runs the
// class once per database engine (KELVRA_TEST_ENGINE).

#include "School.h"
#include "store/Store.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace endpoint;

namespace {

const QString kOther = QStringLiteral("other-writer");

// A request sent from a thread of its own, so that the test can do other
// things while the server keeps it waiting.
class Pending final {
public:
    explicit Pending(std::function<ApiReply()> send)
        : m_thread(QThread::create([this, send = std::move(send)] { m_reply = send(); }))
    {
        m_thread->start();
    }
    ~Pending() { m_thread->wait(); }
    bool isDone() const { return m_thread->isFinished(); }
    ApiReply reply()
    {
        m_thread->wait(60'000);
        return m_reply;
    }

private:
    ApiReply m_reply;
    std::unique_ptr<QThread> m_thread;
};

} // namespace

class TestServerLocks final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void readsGoOnWhileAWriteWaits_data();
    void readsGoOnWhileAWriteWaits();
    void checksSeeWhatTheOtherWriterCommitted_data();
    void checksSeeWhatTheOtherWriterCommitted();
    void sessionSettingsSurviveANewSession();
    void retriedRenamesKeepTheLastAnswered();

private:
    bool postgresql() const { return m_school.server.engine() == ServerProcess::Engine::Postgresql; }
    QSqlDatabase other() const { return QSqlDatabase::database(kOther); }
    // The other writer begins a transaction that holds what the server's
    // writes need: SQLite's write lock, or on PostgreSQL the tables the
    // server writes, which its reads may still read.
    void holdWriteLock();
    void otherWriter(const QString &sql);
    void commitOtherWriter();
    // Until the server's request waits for the other writer's lock: seen on
    // PostgreSQL (within a bound), given a moment on SQLite.
    void waitUntilServerWaitsForALock();
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }
    QString addAppointment(const QString &token, const QString &userId, const QString &studentId) const;
    Fields appointmentFields(const QString &token, const QString &userId, const QString &studentId) const;

    School m_school; // jana an instructor, tobias a colleague
};

void TestServerLocks::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
    QVERIFY(m_school.server.openSql(kOther));
}

void TestServerLocks::cleanup()
{
    // A failed test must not leave the lock to the next one.
    other().rollback();
}

void TestServerLocks::otherWriter(const QString &sql)
{
    QSqlQuery q(other());
    QVERIFY2(q.exec(sql), qPrintable(sql + u": " + q.lastError().text()));
}

void TestServerLocks::holdWriteLock()
{
    if (postgresql()) {
        otherWriter(QStringLiteral("BEGIN"));
        otherWriter(QStringLiteral("LOCK TABLE students, plates, users, tokens, appointments, counters, feed_secrets"
                                   " IN EXCLUSIVE MODE"));
    } else {
        otherWriter(QStringLiteral("BEGIN IMMEDIATE"));
    }
}

void TestServerLocks::commitOtherWriter()
{
    otherWriter(QStringLiteral("COMMIT"));
}

void TestServerLocks::waitUntilServerWaitsForALock()
{
    if (!postgresql()) {
        QTest::qWait(1000);
        return;
    }
    // The server tries again and again, each time waiting for the lock
    // briefly; one of those waits is seen, or the bound passes.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000) {
        QSqlQuery q(other());
        if (q.exec(QStringLiteral("SELECT 1 FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
                                  " WHERE NOT l.granted AND a.application_name = 'kelvra-server'"
                                  " AND a.datname = current_database()"))
            && q.next()) {
            return;
        }
        QThread::msleep(2);
    }
}

Fields TestServerLocks::appointmentFields(const QString &token, const QString &userId, const QString &studentId) const
{
    return with(m_school.appointment(token, userId), QStringLiteral("student_id"), studentId);
}

QString TestServerLocks::addAppointment(const QString &token, const QString &userId, const QString &studentId) const
{
    return post(kAddEvent, appointmentFields(token, userId, studentId)).object()["activities_id"].toString();
}

void TestServerLocks::readsGoOnWhileAWriteWaits_data()
{
    QTest::addColumn<QString>("waiting");
    QTest::newRow("a write") << QStringLiteral("write");
    QTest::newRow("a login") << QStringLiteral("login");
}

// While the other writer holds the lock, the waiting request stays
// unanswered, and every read is answered meanwhile. A write gives up after
// about five seconds with 503 and writes nothing; a login whose token is
// written once the lock is gone gets its token. Afterwards writes succeed.
void TestServerLocks::readsGoOnWhileAWriteWaits()
{
    QFETCH(QString, waiting);
    const QString name = unique(QStringLiteral("Wartend"));
    holdWriteLock();
    QElapsedTimer sent;
    sent.start();
    Pending pending([&, base = m_school.server.baseUrl()] {
        const ApiClient client(base, ServerProcess::caFile());
        return waiting == u"write" ? client.post(kAddStudent, {{"token", m_school.admin}, {"studentname", name}})
                                   : client.post(kLogin, {{"username", "jana"}, {"password", "jana-secret"}});
    });
    // A login's password is checked first; then its token waits for the lock.
    waitUntilServerWaitsForALock();

    // Events of days not asked for before, so that no kept reply answers them.
    const QString year = waiting == u"write" ? QStringLiteral("2031") : QStringLiteral("2032");
    const QList<std::pair<QString, Fields>> reads = {
        {kNotify, {{"token", m_school.admin}}},
        {kConfig, {{"token", m_school.admin}}},
        {kEvents, {{"token", m_school.admin}, {"id", m_school.janaId}, {"date", year + QStringLiteral("-01-01")}}},
        {kEvents, {{"token", m_school.jana}, {"id", m_school.janaId}, {"date", year + QStringLiteral("-07-01")}}},
        {kCalendarFeed, {{"token", m_school.jana}, {"id", m_school.janaId}}},
    };
    for (const auto &[path, fields] : reads) {
        const ApiReply read = post(path, fields);
        QCOMPARE(read.status, 200);
        QVERIFY2(!read.json.isNull() && !read.invalidToken(), read.body.constData());
        QVERIFY2(!pending.isDone(), qPrintable(path)); // answered while the write still waits
    }

    if (waiting == u"write") {
        const ApiReply busy = pending.reply();
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.body, QByteArray(R"({"error":"busy, try again","successful":"false"})"));
        // It waited its time and no longer (with a wide margin for a loaded machine).
        QVERIFY2(sent.elapsed() >= 4500, qPrintable(QString::number(sent.elapsed())));
        commitOtherWriter();
    } else {
        commitOtherWriter();
        const ApiReply login = pending.reply();
        QCOMPARE(login.status, 200);
        QCOMPARE(login.array().first()["token"].toString().size(), 64);
        QVERIFY(!post(kNotify, {{"token", login.array().first()["token"].toString()}}).invalidToken());
    }
    const QJsonArray students = post(kConfig, {{"token", m_school.admin}}).object()["students"].toArray();
    const bool added = std::any_of(students.begin(), students.end(),
                                   [&](const QJsonValue &s) { return s["student_name"].toString() == name; });
    QVERIFY(!added);
    const ApiReply after = post(kAddStudent, {{"token", m_school.admin}, {"studentname", name}});
    QVERIFY2(after.successful(), after.body.constData());
}

void TestServerLocks::checksSeeWhatTheOtherWriterCommitted_data()
{
    QTest::addColumn<QString>("meanwhile"); // what the other writer does and commits while the request waits
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("error");
    QTest::newRow("appointment handed over, its update refused")
        << QStringLiteral("handover") << QStringLiteral("update") << QStringLiteral("not allowed");
    QTest::newRow("appointment handed over, its deletion refused")
        << QStringLiteral("handover") << QStringLiteral("delete") << QStringLiteral("not allowed");
    QTest::newRow("student deleted, booking refused")
        << QStringLiteral("delete student") << QStringLiteral("book") << QStringLiteral("unknown referenced record");
    QTest::newRow("student booked, deletion refused")
        << QStringLiteral("book") << QStringLiteral("delete student") << QStringLiteral("still has appointments");
    QTest::newRow("instructor booked, deletion refused")
        << QStringLiteral("book instructor") << QStringLiteral("delete instructor")
        << QStringLiteral("still has appointments");
}

// The other writer (another server on PostgreSQL, another program on SQLite)
// has changed a record and not yet committed; the server's request for it
// waits for the lock and then finds the change committed. It is refused with
// its reason (never 500, never let through), and nothing of it is written.
void TestServerLocks::checksSeeWhatTheOtherWriterCommitted()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, request);
    QFETCH(QString, error);
    const QString student = post(kAddStudent, {{"token", m_school.admin}, {"studentname", unique("Schueler")}})
                                .object()["student_id"]
                                .toString();
    const QString instructor = post(kAddUser, {{"token", m_school.admin},
                                               {"username", unique("lehrer")},
                                               {"type", "2"},
                                               {"password", "lehrer-secret"}})
                                   .object()["user_id"]
                                   .toString();
    const QString appointment = addAppointment(m_school.jana, m_school.janaId, m_school.student);
    QVERIFY(!student.isEmpty() && !instructor.isEmpty() && !appointment.isEmpty());

    if (postgresql())
        otherWriter(QStringLiteral("BEGIN"));
    else
        otherWriter(QStringLiteral("BEGIN IMMEDIATE"));
    const QString insert = QStringLiteral(
        "INSERT INTO appointments (student_id, day, start_time, minutes, lesson_type_id, activity_type_id, user_id,"
        " meeting_place_id, note, paid) VALUES (%1, '2030-06-16', '10:00:00', 45, 1, 1, %2, 1, '', 0)");
    if (meanwhile == u"handover")
        otherWriter(QStringLiteral("UPDATE appointments SET user_id = %1, note = 'übergeben' WHERE id = %2")
                        .arg(m_school.tobiasId, appointment));
    else if (meanwhile == u"delete student")
        otherWriter(QStringLiteral("DELETE FROM students WHERE id = %1").arg(student));
    else if (meanwhile == u"book")
        otherWriter(insert.arg(student, m_school.janaId));
    else if (meanwhile == u"book instructor")
        otherWriter(insert.arg(m_school.student, instructor));

    Pending pending([&, base = m_school.server.baseUrl()] {
        const ApiClient client(base, ServerProcess::caFile());
        if (request == u"update") {
            Fields fields = appointmentFields(m_school.jana, m_school.janaId, m_school.student);
            fields.removeIf([](const auto &field) { return field.first == u"info"; });
            fields << QPair<QString, QString>("info", "verlegt")
                   << QPair<QString, QString>("activities_id", appointment);
            return client.post(kUpdateEvent, fields);
        }
        if (request == u"delete")
            return client.post(kDeleteEvent, {{"token", m_school.jana}, {"id", appointment}});
        if (request == u"book")
            return client.post(kAddEvent, appointmentFields(m_school.admin, m_school.janaId, student));
        if (request == u"delete student")
            return client.post(kDeleteStudent, {{"token", m_school.admin}, {"id", student}});
        return client.post(kDeleteUser, {{"token", m_school.admin}, {"id", instructor}});
    });
    waitUntilServerWaitsForALock();
    QVERIFY(!pending.isDone());
    commitOtherWriter();
    const ApiReply reply = pending.reply();
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object()["successful"].toString(), QStringLiteral("false"));
    QCOMPARE(reply.object()["error"].toString(), error);

    // What the other writer committed stands, and nothing of the request.
    QSqlQuery q(other());
    if (meanwhile == u"handover") {
        QVERIFY(q.exec(QStringLiteral("SELECT user_id, note FROM appointments WHERE id = %1").arg(appointment)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), m_school.tobiasId);
        QCOMPARE(q.value(1).toString(), QStringLiteral("übergeben"));
    } else if (request == u"book") {
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM appointments WHERE student_id = %1").arg(student)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    } else {
        const QString table = request == u"delete student" ? QStringLiteral("students") : QStringLiteral("users");
        const QString id = request == u"delete student" ? student : instructor;
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = %2").arg(table, id)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }
}

// The settings the server relies on (every commit on disk before its
// answer, a bounded lock wait) hold on every session, also one opened anew
// after the database ended the old one, and whatever the database's own
// defaults say.
void TestServerLocks::sessionSettingsSurviveANewSession()
{
    if (!postgresql())
        QSKIP("PostgreSQL sessions only");
    const QString url = ServerProcess::createPostgresqlDatabase();
    QVERIFY(!url.isEmpty());
    const auto dropLater = qScopeGuard([&] { ServerProcess::dropPostgresqlDatabase(url); });
    const QString name = QUrl(url).path().mid(1);
    otherWriter(QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = off").arg(name));
    otherWriter(QStringLiteral("ALTER DATABASE %1 SET lock_timeout = 0").arg(name));

    Store store;
    QString error;
    QVERIFY2(store.open(url, &error), qPrintable(error));
    store.setLockWait(std::chrono::milliseconds(20));
    const auto settings = [&] {
        QStringList values;
        for (const char *setting : {"synchronous_commit", "lock_timeout", "client_min_messages"}) {
            QSqlQuery q(store.database());
            if (q.exec(QStringLiteral("SHOW %1").arg(QLatin1String(setting))) && q.next())
                values << q.value(0).toString();
        }
        return values;
    };
    const QStringList expected = {QStringLiteral("on"), QStringLiteral("20ms"), QStringLiteral("warning")};
    QCOMPARE(settings(), expected);

    QSqlQuery end(other());
    QVERIFY(end.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                    " WHERE datname = '%1' AND application_name = 'kelvra-server'")
                         .arg(name)));
    QVERIFY(end.next() && end.value(0).toBool());
    QVERIFY(store.ping()); // finds the session gone and opens a new one
    QCOMPARE(settings(), expected);
}

// Two renames of one student, sent one after the other while another writer
// holds the lock, neither naming a version: the server tries both again
// later, in either order. A retry is held to the version its first try saw,
// so the one tried second is refused "stale" and the name kept is the one
// answered "successful", never an older rename over a newer one answered
// first.
void TestServerLocks::retriedRenamesKeepTheLastAnswered()
{
    const QString student = m_school.addStudent();
    QVERIFY(!student.isEmpty());
    const auto storedName = [&] {
        for (const QJsonValue &row : post(kConfig, {{"token", m_school.admin}}).object()["students"].toArray()) {
            if (row["student_id"].toString() == student)
                return row["student_name"].toString();
        }
        return QString();
    };
    const auto rename = [&](const QString &name) {
        return [name, student, token = m_school.admin, base = m_school.server.baseUrl()] {
            return ApiClient(base, ServerProcess::caFile())
                .post(kUpdateStudent, {{"token", token}, {"id", student}, {"studentname", name}});
        };
    };
    int olderKept = 0;
    for (int round = 0; round < 10; ++round) {
        const QString first = unique(QStringLiteral("Erster")), second = unique(QStringLiteral("Zweiter"));
        holdWriteLock();
        auto a = std::make_unique<Pending>(rename(first));
        waitUntilServerWaitsForALock();
        auto b = std::make_unique<Pending>(rename(second));
        waitUntilServerWaitsForALock();
        QTest::qWait(300); // B's first try too, also on PostgreSQL
        commitOtherWriter();
        const ApiReply ra = a->reply(), rb = b->reply();
        const QString kept = storedName();
        if (ra.successful() && rb.successful() && kept == first)
            ++olderKept;
        const QString outcome = QStringLiteral("round %1: %2 / %3, kept %4 (the older name kept in %5 rounds so far)")
                                    .arg(round)
                                    .arg(QString::fromUtf8(ra.body), QString::fromUtf8(rb.body), kept)
                                    .arg(olderKept);
        QVERIFY2(ra.successful() || rb.successful(), qPrintable(outcome));
        if (ra.successful() && rb.successful()) {
            // Only when B's first try came after A's write: then B is the last.
            QVERIFY2(kept == second, qPrintable(outcome));
            continue;
        }
        const ApiReply &refused = ra.successful() ? rb : ra;
        QCOMPARE(refused.object()["error"].toString(), QStringLiteral("stale"));
        QCOMPARE(refused.object()["current"].toObject()["student_name"].toString(), kept);
        QCOMPARE(kept, ra.successful() ? first : second);
    }
}

QTEST_GUILESS_MAIN(TestServerLocks)
#include "tst_server_locks.moc"
