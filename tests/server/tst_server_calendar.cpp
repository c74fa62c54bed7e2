// The calendar's reads over real HTTPS on loopback: the lookup lists of the
// config reply, the window of days the events reply covers, and the change
// counter that the clients poll (which changes move it, and that it is
// never answered when it cannot be read). One school serves the class; CTest
// runs it once per database engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace endpoint;

// Checks the calendar reads the server answers over HTTPS: the lookup lists of the config reply,
// the span of days an events request returns, and the change counter clients poll. Every slot
// shares one School, opened once in initTestCase, and sends requests through post(). Tests that
// add appointments delete them again so that later rows start from the same calendar. The counter
// tests compare m_school.counter() before and after a single action. The last test renames the
// counter column from outside the server and restores it.
class TestServerCalendar final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void configHoldsLookupsAndNoSecrets();
    void eventsWindow_data();
    void eventsWindow();
    void eventsOfNeighbouringDatesDiffer();
    void counterMovesOnlyOnCalendarChanges_data();
    void counterMovesOnlyOnCalendarChanges();
    void unreadableCounterIsNeverAnswered();

private:
    // Forwards to the shared school so that each call site names only the endpoint and its fields.
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }

    // Shared by every slot and data row, so anything a test adds stays visible to the tests that
    // run after it unless it is removed.
    School m_school;
};

void TestServerCalendar::initTestCase()
{
    // When opening fails, initTestCase fails and QtTest runs none of the remaining test functions.
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

void TestServerCalendar::configHoldsLookupsAndNoSecrets()
{
    const ApiReply reply = post(kConfig, {{"token", m_school.jana}});
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.json.isObject());
    const QJsonObject config = reply.object();
    // Maps each list the config must carry to the members each of its rows must hold as strings.
    const QHash<QString, QStringList> members = {
        {"activity_time", {"activities_time_id", "time"}},
        {"activity_type",
         {"activity_type_id", "activity_type_name", "activity_type_color", "activity_type_icon",
          "activity_type_practical"}},
        {"lesson_type", {"lesson_type_id", "lesson_type_name", "lesson_type_icon"}},
        {"meeting_place", {"meeting_place_id", "meeting_place_name", "meeting_place_icon"}},
        {"students", {"student_id", "student_name", "version"}},
        {"plates", {"id", "plate", "version"}},
        {"users", {"user_id", "user_name", "user_type_id", "version"}},
        {"user_type", {"user_type_id", "user_type_name"}},
    };
    // Equal sizes, together with every expected key being present, leave no room for an extra
    // list.
    QCOMPARE(config.size(), members.size());
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        QVERIFY2(config.value(it.key()).isArray(), qPrintable(it.key()));
        for (const QJsonValue &row : config.value(it.key()).toArray()) {
            // Requiring exactly this many keys, all of them the expected strings, rules out extra
            // members such as a hash.
            QCOMPARE(row.toObject().keys().size(), it.value().size());
            for (const QString &member : it.value())
                QVERIFY2(row[member].isString(), qPrintable(it.key() + u'.' + member));
        }
    }
    // Collects one member from every row of a list; a missing list yields an empty result.
    auto names = [&](const char *list, const char *member) {
        QStringList out;
        for (const QJsonValue &row : config.value(QLatin1String(list)).toArray())
            out << row[QLatin1String(member)].toString();
        return out;
    };
    QVERIFY(names("lesson_type", "lesson_type_name").contains("Fahrstunde"));
    QVERIFY(names("activity_type", "activity_type_name").contains("Autobahnfahrten"));
    QVERIFY(names("activity_type", "activity_type_name").contains("Pruefungsfahrt"));
    QVERIFY(names("meeting_place", "meeting_place_name").contains("Schule"));
    QVERIFY(names("activity_time", "time").contains("15"));
    // Each colour must be "#" followed by six hex digits, for example "#1A2B3C"; an empty list
    // passes without any check.
    for (const QString &colour : names("activity_type", "activity_type_color"))
        QVERIFY2(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(colour).hasMatch(), qPrintable(colour));
    // User-type ids are the positions of the list, the administrators first.
    const QJsonArray userTypes = config.value("user_type").toArray();
    // For example, the second entry must carry the id "2".
    for (int i = 0; i < userTypes.size(); ++i)
        QCOMPARE(userTypes[i]["user_type_id"].toString(), QString::number(i + 1));
    QVERIFY(names("users", "user_name").contains("admin"));

    // The checks search the raw body, so a secret fails the test wherever it appears, even nested
    // inside another value.
    QVERIFY(!reply.body.contains("argon2"));
    QVERIFY(!reply.body.contains(m_school.jana.toLatin1()));
    QVERIFY(!reply.body.contains("password"));
}

void TestServerCalendar::eventsWindow_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<bool>("listed");
    // Asked for 2031-05-10: from 2031-02-10 to 2031-08-17.
    QTest::addRow("a day before the window") << "2031-02-09" << false;
    // Together the rows pin both ends of the window as inclusive: the first and last days are
    // listed and their neighbours are not.
    QTest::addRow("three months back") << "2031-02-10" << true;
    QTest::addRow("the date itself") << "2031-05-10" << true;
    QTest::addRow("three months and a week ahead") << "2031-08-17" << true;
    QTest::addRow("a day after the window") << "2031-08-18" << false;
}

void TestServerCalendar::eventsWindow()
{
    QFETCH(QString, day);
    QFETCH(bool, listed);
    // Adds an appointment for tobias on the row's day; an empty id means the add failed.
    const QString id = m_school.addAppointment(m_school.tobiasId, day);
    QVERIFY(!id.isEmpty());
    bool found = false;
    // found stays true once any returned event carries the new id.
    for (const QJsonValue &e : m_school.events(m_school.tobias, m_school.tobiasId, "2031-05-10 00:00:00.000"))
        found = found || e["activities_id"].toString() == id;
    QCOMPARE(found, listed);
    // Removes the appointment so that later rows and tests do not see it in their windows.
    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_school.admin}}).successful());
}

// 29 and 31 May both look back to 28 February but ahead to different days;
// asked one after the other, each gets its own window.
void TestServerCalendar::eventsOfNeighbouringDatesDiffer()
{
    // From 31 May the window reaches 31 August plus a week, which is 7 September, so 6 September
    // is included; from 29 May it reaches 5 September, so 6 September is not.
    const QString id = m_school.addAppointment(m_school.tobiasId, "2031-09-06");
    QVERIFY(!id.isEmpty());
    auto listed = [&](const QString &date) {
        for (const QJsonValue &e : m_school.events(m_school.tobias, m_school.tobiasId, date)) {
            if (e["activities_id"].toString() == id)
                return true;
        }
        return false;
    };
    QVERIFY(listed("2031-05-31"));
    QVERIFY(!listed("2031-05-29"));
    // Asking for 31 May again after 29 May shows the window is worked out per request rather than
    // reused from the previous answer.
    QVERIFY(listed("2031-05-31"));
    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_school.admin}}).successful());
    // After the delete the appointment is gone, so the earlier hits came from this appointment.
    QVERIFY(!listed("2031-05-31"));
}

void TestServerCalendar::counterMovesOnlyOnCalendarChanges_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("moves");
    QTest::addRow("appointment added") << "add" << true;
    QTest::addRow("appointment changed") << "update" << true;
    // Resending identical values must leave the counter alone, even though the update request
    // succeeds.
    QTest::addRow("appointment saved unchanged") << "update unchanged" << false;
    QTest::addRow("appointment deleted") << "delete" << true;
    QTest::addRow("student with appointments renamed") << "rename student" << true;
    QTest::addRow("student saved under the same name") << "rename student same" << false;
    QTest::addRow("instructor with appointments renamed") << "rename user" << true;
    QTest::addRow("instructor's password changed") << "password" << false;
    QTest::addRow("student added") << "add student" << false;
    QTest::addRow("plate added") << "add plate" << false;
    QTest::addRow("refused change") << "refused" << false;
    QTest::addRow("reads") << "reads" << false;
}

void TestServerCalendar::counterMovesOnlyOnCalendarChanges()
{
    QFETCH(QString, action);
    QFETCH(bool, moves);
    // A fresh student and user for each row give the rename rows a person with exactly one
    // appointment; unique() keeps names from clashing between rows.
    const QString student = m_school.addStudent();
    const QString user = m_school.addUser(unique("counted"));
    // Takes the name of the last user in the config list; the password row resends it so that only
    // the password differs.
    const QString userName =
        post(kConfig, {{"token", m_school.admin}}).object()["users"].toArray().last()["user_name"].toString();
    const ApiReply added = post(kAddEvent, with(m_school.appointment(m_school.admin, user), "student_id", student));
    QVERIFY(added.successful());
    const QString id = added.object()["activities_id"].toString();
    Fields unchanged = with(m_school.appointment(m_school.admin, user), "student_id", student);
    // Inserts the new appointment's id at position 1, so that resending these fields targets that
    // appointment with its values unchanged.
    unchanged.insert(1, {"activities_id", id});

    // Read after the setup so that the setup's own changes do not count.
    const QString before = m_school.counter();
    ApiReply reply;
    if (action == u"add")
        reply = post(kAddEvent, with(m_school.appointment(m_school.admin, user), "student_id", student));
    else if (action == u"update")
        reply = post(kUpdateEvent, with(unchanged, "activities_time", "90"));
    else if (action == u"update unchanged")
        reply = post(kUpdateEvent, unchanged);
    else if (action == u"delete")
        reply = post(kDeleteEvent, {{"id", id}, {"token", m_school.admin}});
    else if (action == u"rename student")
        reply = post(kUpdateStudent, {{"token", m_school.admin}, {"studentname", unique("Renamed")}, {"id", student}});
    else if (action == u"rename student same") {
        // The name is read back from the events reply, so resending it keeps the student's name
        // the same.
        const QString name = m_school.events(m_school.admin, user, "2030-06-15").first()["student_name"].toString();
        reply = post(kUpdateStudent, {{"token", m_school.admin}, {"studentname", name}, {"id", student}});
    } else if (action == u"rename user")
        reply = post(kUpdateUser,
                     {{"token", m_school.admin}, {"username", unique("renamed")}, {"type", "2"}, {"id", user}});
    else if (action == u"password")
        reply = post(
            kUpdateUser,
            {{"token", m_school.admin}, {"username", userName}, {"type", "2"}, {"id", user}, {"password", "new"}});
    else if (action == u"add student")
        reply = post(kAddStudent, {{"token", m_school.admin}, {"studentname", unique("S")}});
    else if (action == u"add plate")
        reply = post(kAddPlate, {{"token", m_school.admin}, {"plate", unique("P")}});
    else if (action == u"refused")
        reply = post(kUpdateEvent, with(unchanged, "activities_date", "2030-13-01"));
    else if (action == u"reads") {
        // Only the login reply is checked; the config and events reads just have to leave the
        // counter untouched.
        post(kConfig, {{"token", m_school.admin}});
        m_school.events(m_school.admin, user, "2030-06-15");
        reply = post(kLogin, {{"username", "jana"}, {"password", "jana-secret"}});
    }
    // Every action, the refused one with month 13 included, must answer 200, so this test expects
    // a refusal to be reported inside the body.
    QVERIFY(reply.status == 200);
    // Compares only whether the counter changed, not by how much.
    QCOMPARE(m_school.counter() != before, moves);
}

// While the counter cannot be read, polls and events requests fail (500, the
// client keeps its login) instead of answering a made-up value or one kept
// from before; once it can be read again, they answer it. The column is
// renamed from outside, as a damaged or half-migrated database would look;
// on PostgreSQL the writer also notifies, as the schema's triggers do for
// every change of the counter.
void TestServerCalendar::unreadableCounterIsNeverAnswered()
{
    const QString before = m_school.counter();
    QVERIFY(!before.isEmpty());
    // The first read loaded the value; this second read must match it.
    QCOMPARE(m_school.counter(), before); // now from memory
    const QString connection = QStringLiteral("counter-away");
    // A separate connection changes the table outside the server process, which sees only the
    // effect.
    QVERIFY(m_school.server.openSql(connection));
    const auto renameColumn = [&](const char *from, const char *to) {
        QSqlQuery q(QSqlDatabase::database(connection));
        bool done = q.exec(
            QStringLiteral("ALTER TABLE counters RENAME COLUMN %1 TO %2").arg(QLatin1String(from), QLatin1String(to)));
        if (m_school.server.engine() == ServerProcess::Engine::Postgresql)
            done = done && q.exec(QStringLiteral("NOTIFY kelvra_changes, 'counter'"));
        return done;
    };
    // Once the column is renamed, reading counters.value fails.
    QVERIFY(renameColumn("value", "value_away"));
    // If a check fails midway, the guard renames the column back and drops the connection, so
    // later tests find the schema intact.
    auto mend = qScopeGuard([&] {
        renameColumn("value_away", "value");
        QSqlDatabase::removeDatabase(connection);
    });

    // Memory follows the change at once on SQLite, on PostgreSQL when the
    // notification arrives; until then it answers the true value.
    ApiReply poll;
    // Polls up to 100 times, 50 ms apart, which is about 5 seconds; until the failure appears,
    // each poll must still answer the old value.
    for (int i = 0; i < 100; ++i) {
        poll = post(kNotify, {{"token", m_school.admin}});
        if (poll.status != 200)
            break;
        QCOMPARE(poll.array().first()["value"].toString(), before);
        QTest::qWait(50);
    }
    // If all 100 polls answered 200, the test fails here.
    QCOMPARE(poll.status, 500);
    // The failure must not be reported as a bad token, so the client keeps its login.
    QVERIFY(!poll.invalidToken());
    QCOMPARE(poll.object()["error"].toString(), QStringLiteral("internal error"));
    // A second poll also fails, so no value from before is served after the first failure.
    QCOMPARE(post(kNotify, {{"token", m_school.admin}}).status, 500);
    QCOMPARE(post(kEvents, {{"token", m_school.admin}, {"id", m_school.janaId}, {"date", "2030-06-15"}}).status, 500);

    QVERIFY(renameColumn("value_away", "value"));
    // The column is already back, so the guard is dismissed; running it would try to rename
    // value_away, which no longer exists.
    mend.dismiss();
    QSqlDatabase::removeDatabase(connection);
    // Retries for up to 10 seconds, since on PostgreSQL the server's memory catches up only when
    // the notification arrives.
    QTRY_COMPARE_WITH_TIMEOUT(post(kNotify, {{"token", m_school.admin}}).status, 200, 10'000);
    // The rename never changed the stored value, so the counter reads as it did before.
    QCOMPARE(m_school.counter(), before);
    QCOMPARE(post(kEvents, {{"token", m_school.admin}, {"id", m_school.janaId}, {"date", "2030-06-15"}}).status, 200);
}

// Runs the tests with a console application object and no GUI.
QTEST_GUILESS_MAIN(TestServerCalendar)
#include "tst_server_calendar.moc"
