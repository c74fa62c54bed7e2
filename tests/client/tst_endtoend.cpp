// The client against a real kelvra-server over HTTPS: sign in, load the
// lookup lists and the calendar, and follow a change made elsewhere.
#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "calendar/AppointmentList.h"
#include "calendar/Home.h"
#include "components/TitleBar.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/notify.h"
#include "core/config/Config.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace endpoint;

namespace {
// The id of the record whose name member is name, in a config reply list.
QString idOf(const QJsonObject &config, const char *list, const char *nameKey, const QString &name, const char *idKey)
{
    // Walks the list in order and returns the id of the first matching record; a missing list or
    // no match gives an empty string.
    for (const QJsonValue &v : config.value(QLatin1String(list)).toArray())
        if (v.toObject().value(QLatin1String(nameKey)).toString() == name)
            return v.toObject().value(QLatin1String(idKey)).toString();
    return {};
}
} // namespace

class tst_endtoend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInLoadAndFollowChanges();
    void wrongPasswordIsRefused();
};

void tst_endtoend::signInLoadAndFollowChanges()
{
    // The password mixes +, &, =, %, a space and a non-ASCII letter, characters with special
    // meaning in URL and form encoding, so the sign-in succeeds only if the client sends them
    // unchanged.
    const QString password = QStringLiteral("a+b&c=d% ü");
    ServerProcess server;
    QVERIFY(server.addUser("chef", "Chef-Passwort 1", true));
    QVERIFY(server.addUser("Jana Becker", password));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // The office books a lesson for Jana today.
    ApiClient office(server.baseUrl(), server.caFile());
    // The booking goes straight through ApiClient with the first account, apart from the client
    // under test, which signs in with the second account.
    const QString token = office.login("chef", "Chef-Passwort 1");
    QVERIFY(!token.isEmpty());
    const QJsonObject config = office.post(kConfig, {{"token", token}}).object();
    const ApiReply student = office.post(kAddStudent, {{"token", token}, {"studentname", "Jürgen Groß"}});
    QVERIFY(student.successful());
    // Booked for today so the lesson falls on the day the client shows right after sign-in, with
    // no day pressed.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Fields is an ordered list of name/value pairs (it is indexed and inserted into below), so
    // each entry's position matters for the update.
    const Fields booking{
        {"token", token},
        {"student_id", student.object().value("student_id").toString()},
        {"activities_date", today},
        {"activities_hour", "10:00:00"},
        {"activities_time", "45"},
        {"activity_type_id",
         idOf(config, "activity_type", "activity_type_name", "Autobahnfahrten", "activity_type_id")},
        {"lesson_type_id", idOf(config, "lesson_type", "lesson_type_name", "Fahrstunde", "lesson_type_id")},
        {"user_id", idOf(config, "users", "user_name", "Jana Becker", "user_id")},
        {"meeting_place_id", idOf(config, "meeting_place", "meeting_place_name", "Schule", "meeting_place_id")},
        {"info", "Treffpunkt Eingang"},
        {"activity_payment", "1"}};
    const ApiReply booked = office.post(kAddEvent, booking);
    QVERIFY2(booked.successful(), booked.body.constData());

    // Jana signs in with the client.
    TestApp t;
    // The client's start moment is the real current time, so its day matches the date the server
    // stored.
    t.startTime = QDateTime::currentDateTime();
    // value(0) takes the first certificate of the server's CA file, which is handed to the client
    // for the HTTPS connection.
    MyApp &window = t.startAgainst(server.apiHost(), QSslCertificate::fromPath(server.caFile()).value(0));
    ui::type(ui::find<QLineEdit>(&window, "Nutzername"), "Jana Becker");
    ui::type(ui::find<QLineEdit>(&window, "Passwort"), password);
    ui::click(ui::find<QPushButton>(&window, "ANMELDUNG"));
    Navigator &nav = window.context().navigator;
    // Waits up to 10 s for the sign-in to finish with only the calendar route left on the stack.
    QTRY_COMPARE_WITH_TIMEOUT(nav.routeNames(), QStringList({"/"}), 10000);
    auto *home = qobject_cast<Home *>(nav.current());
    QCOMPARE(home->findChild<TitleBar *>()->title(), QStringLiteral("Jana Beckers Kalender"));
    // Set to false, not left empty, which shows the sign-in reply was read for it.
    QCOMPARE(window.context().calendar.isAdmin, std::optional<bool>(false));

    QAbstractItemModel *cards = home->appointmentList()->model();
    QTRY_COMPARE(cards->rowCount(), 1);
    // A card shows the student name, a newline, the hour without seconds and the minutes: 10:00:00
    // and 45 give "10:00 - Zeit: 45".
    QCOMPARE(cards->index(0, 0).data().toString(), QStringLiteral("Jürgen Groß\n10:00 - Zeit: 45"));
    // The lookup lists arrive apart from the events, so the first check waits; the others are then
    // already filled.
    QTRY_VERIFY(config::publicStudents.contains(QStringLiteral("Jürgen Groß")));
    QVERIFY(config::publiclessonType.contains(QStringLiteral("Fahrstunde")));
    QVERIFY(config::publicmeetingPlace.contains(QStringLiteral("Schule")));

    // The office moves the lesson; the poller brings the change.
    window.context().poller.setPeriodMs(200);
    Fields moved = booking;
    // Inserting the event id at position 1 shifts every later entry by one, so the hour moves from
    // index 3 to index 4.
    moved.insert(1, {"activities_id", booked.object().value("activities_id").toString()});
    moved[4].second = "11:30:00";
    // Checks that index 4 really is the hour, so a reordered booking fails here instead of passing
    // with a wrong field changed.
    QCOMPARE(moved[4].first, QStringLiteral("activities_hour"));
    QVERIFY(office.post(kUpdateEvent, moved).successful());
    // The client does nothing between the update and this wait, so only a poll (every 200 ms, set
    // above) followed by a reload can bring the new hour.
    QTRY_COMPARE_WITH_TIMEOUT(cards->index(0, 0).data().toString(), QStringLiteral("Jürgen Groß\n11:30 - Zeit: 45"),
                              10000);
}

void tst_endtoend::wrongPasswordIsRefused()
{
    ServerProcess server;
    QVERIFY(server.addUser("Jana Becker", "richtig"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TestApp t;
    MyApp &window = t.startAgainst(server.apiHost(), QSslCertificate::fromPath(server.caFile()).value(0));
    ui::type(ui::find<QLineEdit>(&window, "Nutzername"), "Jana Becker");
    ui::type(ui::find<QLineEdit>(&window, "Passwort"), "falsch");
    ui::click(ui::find<QPushButton>(&window, "ANMELDUNG"));
    // The refusal shows as the messenger's current message.
    QTRY_COMPARE_WITH_TIMEOUT(window.context().messenger.current(),
                              QStringLiteral("Benutzername oder Passwort ist falsch!"), 10000);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/login"}));
    // A refused sign-in leaves nothing in the credential store.
    QCOMPARE(t.credentials->stored, std::nullopt);
}

QTEST_MAIN(tst_endtoend)
#include "tst_endtoend.moc"
