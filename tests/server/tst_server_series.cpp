// A weekly series over real HTTPS on loopback: who may book one, that it is
// stored all or nothing, and that the change counter moves once for it.
// CTest runs the class once per database engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace endpoint;

namespace { } // namespace

// Its tests book weekly series through kAddEvents and check the result in two places: the API
// reply, and the appointments table read directly through a database connection beside the server.
class TestServerSeries final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Runs twice, once as the instructor booking in her own calendar and once as an administrator
    // booking in that same instructor's calendar.
    void seriesStoredWhole_data();
    void seriesStoredWhole();
    void seriesRefusedWhole_data();
    void seriesRefusedWhole();
    // Installs a database trigger that makes one date fail, and removes it again within the same
    // test.
    void seriesUndoneWhenOneDateFailsToStore();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }
    // Builds the full field set for one series; the note is a fresh UUID in each test, so
    // storedDays() finds only that test's rows.
    Fields series(const QString &token, const QString &forUser, const QString &dates, const QString &note) const;
    // The change counter as a number, so tests can compare it with before + 1; toLongLong() gives
    // 0 for a non-numeric reply.
    qint64 counter() const;
    // Runs statements on the database beside the server; false when one fails.
    bool runSql(const QStringList &statements) const;
    // The days, in order, of the stored appointments with this note.
    QStringList storedDays(const QString &note) const;

    // The fixture is opened with these two option values instead of its defaults.
    School m_school{{.activityType = QStringLiteral("Uebungsfahrt"), .student = QStringLiteral("Jürgen Weiß")}};
};

void TestServerSeries::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

Fields TestServerSeries::series(const QString &token, const QString &forUser, const QString &dates,
                                const QString &note) const
{
    // Start time 16:00:00, 90 minutes and payment 1 are the values storedDays() checks on every
    // stored row.
    return {{"token", token},
            {"student_id", m_school.student},
            {"dates", dates},
            {"activities_hour", "16:00:00"},
            {"activities_time", "90"},
            {"activity_type_id", m_school.activityType},
            {"lesson_type_id", m_school.lessonType},
            {"user_id", forUser},
            {"meeting_place_id", m_school.meetingPlace},
            {"info", note},
            {"activity_payment", "1"}};
}

qint64 TestServerSeries::counter() const
{
    return m_school.counter().toLongLong();
}

QStringList TestServerSeries::storedDays(const QString &note) const
{
    // A fresh connection name for each call, so it never collides with a connection from an
    // earlier call.
    const QString connection = QUuid::createUuid().toString();
    QStringList days;
    {
        if (!m_school.server.openSql(connection))
            return {QStringLiteral("no database")};
        QSqlQuery q(QSqlDatabase::database(connection));
        q.prepare(QStringLiteral("SELECT day, start_time, minutes, paid, user_id FROM appointments WHERE note = ?"
                                 " ORDER BY day"));
        q.addBindValue(note);
        if (!q.exec())
            return {QStringLiteral("no query")};
        while (q.next()) {
            // Every date carries the series' other values.
            const bool same = q.value(1).toString().startsWith(QStringLiteral("16:00")) && q.value(2).toInt() == 90
                              && q.value(3).toInt() == 1;
            // left(10) keeps just the date part of the day column; a row whose time, length or
            // payment differs gets " (changed)" appended, so a comparison with the plain dates
            // fails.
            days.append(q.value(0).toString().left(10) + (same ? QString() : QStringLiteral(" (changed)")));
        }
    }
    // After the early returns above the connection is not removed; it stays registered under its
    // unique name.
    QSqlDatabase::removeDatabase(connection);
    return days;
}

void TestServerSeries::seriesStoredWhole_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addRow("the instructor in their own calendar") << "jana";
    QTest::addRow("an administrator in an instructor's calendar") << "admin";
}

void TestServerSeries::seriesStoredWhole()
{
    QFETCH(QString, caller);
    const QString note = QUuid::createUuid().toString();
    // The week of 2030-03-19 is skipped, so a series does not have to be evenly spaced.
    const QStringList days = {"2030-03-05", "2030-03-12", "2030-03-26", "2030-04-02"};
    const qint64 before = counter();
    const ApiReply reply = post(
        kAddEvents, series(caller == u"jana" ? m_school.jana : m_school.admin, m_school.janaId, days.join(u','), note));
    QVERIFY2(reply.successful(), reply.body.constData());
    // The ids come back as one comma-separated string, one per date, and each must parse as a
    // positive number.
    const QStringList ids = reply.object().value(QStringLiteral("activities_ids")).toString().split(u',');
    QCOMPARE(ids.size(), days.size());
    for (const QString &id : ids)
        QVERIFY(id.toLongLong() > 0);
    // ORDER BY day in storedDays() makes this comparison depend on the order of the dates sent.
    QCOMPARE(storedDays(note), days);
    // Four appointments move the counter once, not four times.
    QCOMPARE(counter(), before + 1);
}

void TestServerSeries::seriesRefusedWhole_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("forUser");
    QTest::addColumn<QString>("dates");
    QTest::addColumn<QString>("error");
    const QString fine = QStringLiteral("2030-05-07,2030-05-14");
    QTest::addRow("another instructor's calendar") << "tobias"
                                                   << "jana" << fine << "not allowed";
    // The series runs past 2099 into 2100, and the whole request is refused even though its first
    // dates would be valid.
    QTest::addRow("one date outside the calendar") << "jana"
                                                   << "jana"
                                                   << "2099-12-22,2099-12-29,2100-01-05"
                                                   << "malformed field dates";
    QTest::addRow("one date not a date") << "admin"
                                         << "jana"
                                         << "2030-05-07,2030-02-30"
                                         << "malformed field dates";
    QTest::addRow("a date twice") << "jana"
                                  << "jana"
                                  << "2030-05-07,2030-05-07"
                                  << "malformed field dates";
    QTest::addRow("no date") << "jana"
                             << "jana"
                             << ""
                             << "malformed field dates";
    QStringList many;
    // 27 weekly dates starting 2030-06-03, one more than the 26 allowed.
    for (int week = 0; week < 27; ++week)
        many.append(QDate(2030, 6, 3).addDays(7 * week).toString(Qt::ISODate));
    QTest::addRow("more than 26 dates") << "admin"
                                        << "jana" << many.join(u',') << "malformed field dates";
    // "0" is refused as malformed, while a well-formed id with no matching user gets "unknown
    // referenced record".
    QTest::addRow("an unknown instructor") << "admin"
                                           << "0" << fine << "malformed field user_id";
    QTest::addRow("an instructor that does not exist") << "admin"
                                                       << "999999" << fine << "unknown referenced record";
}

void TestServerSeries::seriesRefusedWhole()
{
    QFETCH(QString, caller);
    QFETCH(QString, forUser);
    QFETCH(QString, dates);
    QFETCH(QString, error);
    // "jana" and "admin" pick those tokens; any other caller value uses tobias's token.
    const QString token = caller == u"jana" ? m_school.jana : caller == u"admin" ? m_school.admin : m_school.tobias;
    // "jana" stands for her user id, and any other value is sent as it is.
    const QString user = forUser == u"jana" ? m_school.janaId : forUser;
    const QString note = QUuid::createUuid().toString();
    const qint64 before = counter();
    const ApiReply reply = post(kAddEvents, series(token, user, dates, note));
    // Refusals come with HTTP 200, and the reason is the "error" field of the JSON reply.
    QCOMPARE(reply.status, 200);
    QVERIFY(!reply.successful());
    QCOMPARE(reply.object().value(QStringLiteral("error")).toString(), error);
    QCOMPARE(storedDays(note), QStringList());
    QCOMPARE(counter(), before);
}

bool TestServerSeries::runSql(const QStringList &statements) const
{
    const QString connection = QUuid::createUuid().toString();
    // If the connection cannot be opened, ok is already false, so no statement runs and false is
    // returned.
    bool ok = m_school.server.openSql(connection);
    {
        QSqlQuery q(QSqlDatabase::database(connection));
        for (const QString &statement : statements) {
            // After the first failing statement the rest are skipped, and the statement and its
            // database error are logged.
            if (ok && !q.exec(statement)) {
                qWarning() << statement << q.lastError().text();
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The third date fails in the database, after two are inserted: the answer
// is a failure, and neither of the first two stays.
void TestServerSeries::seriesUndoneWhenOneDateFailsToStore()
{
    const bool sqlite = m_school.server.engine() == ServerProcess::Engine::Sqlite;
    // SQLite takes a single trigger with a WHEN clause and RAISE(ABORT); the other engine uses
    // plpgsql and needs a trigger function first, then a trigger that calls it.
    const QStringList refuse =
        sqlite ? QStringList{QStringLiteral(
            "CREATE TRIGGER refuse_day BEFORE INSERT ON appointments WHEN NEW.day = '2031-01-21'"
            " BEGIN SELECT RAISE(ABORT, 'refused'); END")}
               : QStringList{QStringLiteral("CREATE FUNCTION refuse_day() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                                            " IF NEW.day = '2031-01-21' THEN RAISE EXCEPTION 'refused'; END IF;"
                                            " RETURN NEW; END $$"),
                             QStringLiteral("CREATE TRIGGER refuse_day BEFORE INSERT ON appointments"
                                            " FOR EACH ROW EXECUTE FUNCTION refuse_day()")};
    QVERIFY(runSql(refuse));
    const QString note = QUuid::createUuid().toString();
    const qint64 before = counter();
    const ApiReply reply = post(kAddEvents,
                                series(m_school.jana, m_school.janaId, "2031-01-07,2031-01-14,2031-01-21", note));
    // The trigger is dropped before any check can end the test early, so a failed check cannot
    // leave it in place for later tests.
    const bool dropped = runSql(sqlite ? QStringList{QStringLiteral("DROP TRIGGER refuse_day")}
                                       : QStringList{QStringLiteral("DROP TRIGGER refuse_day ON appointments"),
                                                     QStringLiteral("DROP FUNCTION refuse_day()")});
    QVERIFY(dropped);
    // A failure in the database is answered with 500, unlike the 200 refusals of malformed input.
    QCOMPARE(reply.status, 500);
    QVERIFY(!reply.successful());
    QCOMPARE(storedDays(note), QStringList());
    QCOMPARE(counter(), before);
    // The same series without the refusal is stored.
    QVERIFY(post(kAddEvents, series(m_school.jana, m_school.janaId, "2031-01-07,2031-01-14,2031-01-21", note))
                .successful());
    QCOMPARE(storedDays(note), QStringList({"2031-01-07", "2031-01-14", "2031-01-21"}));
}

// Generates main() running this class without a GUI; the .moc include is needed for the Q_OBJECT
// class in this file.
QTEST_GUILESS_MAIN(TestServerSeries)
#include "tst_server_series.moc"
