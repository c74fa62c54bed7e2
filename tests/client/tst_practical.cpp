// Administrators' screen "Praktische Ausbildung": one tick per appointment
// type, saved at once; the calendar's day totals follow at the next reload.
#include "SchoolFixture.h"
#include "core/backend/Backend.h"
#include "core/calendar/notify.h"
#include "masterdata/PracticalTypes.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>

using namespace endpoint;

namespace {

// The school's lists with "Pruefungsfahrt" (id 3) not counting, as the server sends them.
QJsonObject lists(const QString &cityDrive = QStringLiteral("1"))
{
    QJsonObject c = school::config();
    c.insert("activity_type", school::records({"activity_type_id", "activity_type_name", "activity_type_color",
                                               "activity_type_icon", "activity_type_practical"},
                                              {{"1", "Stadtfahrt", "#112233", "", cityDrive},
                                               {"2", "Autobahnfahrten", "#1E88E5", "", "1"},
                                               {"3", "Pruefungsfahrt", "#E53935", "", "0"},
                                               {"9", "Autobahnfahrten", "#1E88E5", "", "1"}}));
    return c;
}

QStringList messagesOf(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toString();
    return out;
}

// Looks the box up by the object name that PracticalTypes::tickName builds from the type's name,
// not by its id. A null result means the screen made no box for that name, and callers that call
// isChecked on it directly would then crash.
QCheckBox *tick(QWidget *screen, const QString &type)
{
    return ui::find<QCheckBox>(screen, PracticalTypes::tickName(type));
}

// Returns null when the current screen is not Home or Home has no "Praktische Ausbildung" button,
// as for a user who is not an administrator. Otherwise it clicks the button and takes the first
// PracticalTypes found anywhere under the window.
QWidget *openScreen(MyApp &window)
{
    auto *home = qobject_cast<Home *>(window.context().navigator.current());
    QToolButton *action = home ? ui::find<QToolButton>(home, QStringLiteral("Praktische Ausbildung")) : nullptr;
    if (!action)
        return nullptr;
    ui::click(action);
    return window.findChild<PracticalTypes *>();
}
} // namespace

class tst_practical final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyAdministratorsReachIt();
    void tickSavesAndTheTotalFollows();
    void failures_data();
    void failures();
};

// The second argument of school::start is false here and true in the tests that do reach the
// screen. Finding "Kalender abonnieren" shows that Home was built fully, so the missing button is
// not just an empty screen.
void tst_practical::onlyAdministratorsReachIt()
{
    TestApp t;
    MyApp &window = *school::start(t, false, lists());
    auto *home = qobject_cast<Home *>(window.context().navigator.current());
    QVERIFY(home);
    QVERIFY(!ui::find<QToolButton>(home, QStringLiteral("Praktische Ausbildung")));
    QVERIFY(ui::find<QToolButton>(home, QStringLiteral("Kalender abonnieren")));
}

// A tick sends the type's id and its new setting, says so, and the
// calendar's total counts with it once the lists come again.
void tst_practical::tickSavesAndTheTotalFollows()
{
    TestApp t;
    MyApp &window = *school::start(t, true, lists());
    auto *home = qobject_cast<Home *>(window.context().navigator.current());
    // This is the starting total. Switching Stadtfahrt off below brings it to 0 min, so all 90
    // practical minutes of these two appointments come from Stadtfahrt.
    QTRY_COMPARE(home->dayTotal()->text(), QStringLiteral("2 Termine · 1 h 30 min praktische Ausbildung"));
    // The spy exists before the screen opens, so every message from here on is caught and counted.
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);

    QWidget *screen = openScreen(window);
    QVERIFY(screen);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/", "/practical_types"}));
    QVERIFY(tick(screen, "Stadtfahrt")->isChecked());
    QVERIFY(!tick(screen, "Pruefungsfahrt")->isChecked());

    // The answer repeats the type's id and its new setting, the reverse of the box's state before
    // the click.
    t.backend.setAnswer(kUpdateActivityType, FakeBackend::json(R"({"successful":"true","activity_type_id":"1",)"
                                                               R"("activity_type_practical":"0"})"));
    // The lists are swapped before the click, so whatever reload follows the save already sees
    // Stadtfahrt with "0".
    t.backend.setAnswer(school::kConfig, FakeBackend::json(school::json(lists("0"))));
    ui::click(tick(screen, "Stadtfahrt"));
    QTRY_COMPARE(messagesOf(shown), QStringList{"Stadtfahrt zählt jetzt nicht als praktische Ausbildung."});
    // first() is the only request to this endpoint in this test. Its fields must come in exactly
    // this order: token, id, then the new setting.
    const FakeBackend::Request r = t.backend.requestsTo(kUpdateActivityType).first();
    QCOMPARE(r.fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"id", "1"}, {"activity_type_practical", "0"}}));
    // After an accepted save the box keeps the state the click gave it.
    QVERIFY(!tick(screen, "Stadtfahrt")->isChecked());

    ui::click(ui::find<QToolButton>(screen, QStringLiteral("Zurück")));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    // This is QCOMPARE, not QTRY, so the total must have changed by the time the route is back at
    // "/".
    QCOMPARE(home->dayTotal()->text(), QStringLiteral("2 Termine · 0 min praktische Ausbildung"));

    // Set back on another client: the counter moves, and this one's next
    // reload brings the lists that count it again.
    t.backend.setAnswer(school::kConfig, FakeBackend::json(school::json(lists("1"))));
    // The notify reply carries a counter value. The poller's check that follows is what should
    // bring the reload with the lists counting Stadtfahrt again.
    t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"19"}])"));
    window.context().poller.check();
    QTRY_COMPARE(home->dayTotal()->text(), QStringLiteral("2 Termine · 1 h 30 min praktische Ausbildung"));
}

void tst_practical::failures_data()
{
    // Each row gives the HTTP status and body of the save's reply, and whether the reply never
    // comes.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hang");
    // An empty message means the row expects the login screen instead of a message.
    QTest::addColumn<QString>("message"); // empty: the login screen instead
    const QString failed = QStringLiteral("Die Einstellung wurde nicht gespeichert.");
    QTest::addRow("not allowed") << 200 << QByteArray(R"({"successful":"false","error":"not allowed"})") << false
                                 << failed + " Keine Berechtigung.";
    QTest::addRow("unknown type") << 200 << QByteArray(R"({"successful":"false","error":"not found"})") << false
                                  << failed + " Diese Terminart gibt es nicht mehr.";
    // With status 500 no reason is added, only the base text, although the body names an error.
    QTest::addRow("server error") << 500 << QByteArray(R"({"successful":"false","error":"internal error"})") << false
                                  << failed;
    // The body would be a success, but the reply hangs. So only the timeout decides, and it leads
    // to the connection message.
    QTest::addRow("no answer") << 200 << QByteArray(R"({"successful":"true"})") << true
                               << failed + " Keine Verbindung zum Server.";
    // An invalid token comes as an array of one object. It leads to the login screen, not to a
    // message.
    QTest::addRow("invalid token") << 200 << QByteArray(R"([{"error":"invalid token"}])") << false << "";
}

// A setting the server did not take: the tick shows the old one again.
void tst_practical::failures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, hang);
    QFETCH(QString, message);
    TestApp t;
    MyApp &window = *school::start(t, true, lists());
    // The short timeout lets the hanging row fail well within QTRY's default wait of five seconds.
    window.context().backend.setTimeoutMs(300);
    FakeBackend::Response answer = FakeBackend::json(reply, status);
    answer.hang = hang;
    t.backend.setAnswer(kUpdateActivityType, answer);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    QWidget *screen = openScreen(window);
    QVERIFY(screen);
    // Pruefungsfahrt starts unticked ("0" in lists()), so the click asks for "1".
    ui::click(tick(screen, "Pruefungsfahrt"));
    if (message.isEmpty()) {
        // The login screen goes on top of the route list, so only the last route name is checked.
        QTRY_COMPARE(window.context().navigator.routeNames().last(), QStringLiteral("/login"));
        return;
    }
    QTRY_COMPARE(messagesOf(shown), QStringList{message});
    // QTRY waits for the box to fall back after the failed reply, and it first checks that the box
    // still exists.
    QTRY_VERIFY(tick(screen, "Pruefungsfahrt") && !tick(screen, "Pruefungsfahrt")->isChecked());
    // The request did ask for the new setting, so the unticked box is a fallback and not a request
    // that was never sent.
    QCOMPARE(t.backend.requestsTo(kUpdateActivityType).first().field("activity_type_practical"), QStringLiteral("1"));
    // at(2) is the third row of lists(), Pruefungsfahrt with id 3. The shared lists must still
    // hold its old setting after the failure.
    QCOMPARE(config::defaultConfig.activityType->at(2).activity_type_practical, QStringLiteral("0"));
}

QTEST_MAIN(tst_practical)
#include "tst_practical.moc"
