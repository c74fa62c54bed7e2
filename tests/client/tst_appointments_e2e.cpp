// One appointment's life against a real kelvra-server: booked for a new
// student, seen in the calendar through the change counter, changed, deleted;
// and a card dragged to another day, seen there after the next poll.
#include "DragFixture.h"
#include "SchoolFixture.h"
#include "ServerProcess.h"
#include "core/appointments/Appointment.h"
#include "core/calendar/notify.h"
#include "core/store/LoginState.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSslCertificate>

using namespace school;

namespace {
// The position of the first appointment of student in the calendar's list; -1 when none.
int positionOf(MyApp &window, const QString &student)
{
    const QList<Event> &shown = window.context().calendar.selectedEvents().value();
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i).student_name == student)
            return i;
    return -1;
}

// The days on which the calendar holds an appointment of student.
QList<QDate> daysOf(MyApp &window, const QString &student)
{
    QList<QDate> days;
    const auto &events = window.context().calendar.events;
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        for (const Event &e : it.value())
            if (e.student_name == student)
                days << it.key();
    return days;
}

// Signs in as the administrator "anna" of server, with quick polls.
MyApp *signIn(ServerProcess &server, TestApp &t)
{
    if (!server.addUser("anna", "geheim-1", true) || !server.start()) {
        qWarning("%s", qPrintable(server.errorString()));
        return nullptr;
    }
    config::replaceDefault({});
    t.apiHost = server.apiHost();
    t.extraCa = QSslCertificate::fromPath(ServerProcess::caFile());
    MyApp &window = t.start();
    ui::type(ui::find<QLineEdit>(&window, "Nutzername"), "anna");
    ui::type(ui::find<QLineEdit>(&window, "Passwort"), "geheim-1");
    ui::click(ui::find<QPushButton>(&window, "ANMELDUNG"));
    if (!QTest::qWaitFor([] { return config::defaultConfig.students.has_value(); }, 15000))
        return nullptr;
    window.context().poller.setPeriodMs(150);
    window.context().messenger.setDisplayMs(60);
    return &window;
}
} // namespace

class tst_appointments_e2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bookChangeAndDelete();
    void dragPollAndSeeItMoved();
};

void tst_appointments_e2e::bookChangeAndDelete()
{
    ServerProcess server;
    TestApp t;
    MyApp *signedIn = signIn(server, t);
    QVERIFY(signedIn);
    MyApp &window = *signedIn;

    // Booked for a student typed in, who is created first.
    Add *add = openAdd(window);
    QVERIFY(add);
    ui::type(ui::find<QLineEdit>(add, "Name des Schüler"), "Jürgen Neu");
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE_WITH_TIMEOUT(window.context().navigator.routeNames(), QStringList({"/"}), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(positionOf(window, "Jürgen Neu") >= 0, 10000);
    Event booked = window.context().calendar.selectedEvents().value().at(positionOf(window, "Jürgen Neu"));
    QCOMPARE(booked.activities_date, QStringLiteral("2026-12-17"));
    QCOMPARE(booked.activities_time, QStringLiteral("15"));
    QCOMPARE(booked.lesson_type_name, QStringLiteral("Fahrstunde"));
    QCOMPARE(booked.activity_type_name, QStringLiteral("Autobahnfahrten"));
    QCOMPARE(booked.meeting_place_name, QStringLiteral("Schule"));
    QCOMPARE(booked.user_name, QStringLiteral("anna"));
    QCOMPARE(booked.activity_payment, QStringLiteral("0"));

    // Changed: paid, with a note. The reload fetches the lists with the new
    // student alongside the appointments; the change needs them.
    QTRY_VERIFY_WITH_TIMEOUT(appointment::studentId(config::defaultConfig, "Jürgen Neu").has_value(), 10000);
    Update *update = openCard(window, positionOf(window, "Jürgen Neu"));
    QVERIFY(update);
    ui::click(ui::find<QCheckBox>(update, "Zahlung"));
    auto *note = ui::find<QPlainTextEdit>(update, "Hinweis");
    note->setFocus();
    ui::type(note, "Landstraße");
    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    QTRY_COMPARE_WITH_TIMEOUT(window.context().navigator.routeNames(), QStringList({"/"}), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        positionOf(window, "Jürgen Neu") >= 0
            && window.context().calendar.selectedEvents().value().at(positionOf(window, "Jürgen Neu")).info
                   == QStringLiteral("Landstraße"),
        10000);
    booked = window.context().calendar.selectedEvents().value().at(positionOf(window, "Jürgen Neu"));
    QCOMPARE(booked.activity_payment, QStringLiteral("1"));

    // Deleted: gone once the change counter moves.
    update = openCard(window, positionOf(window, "Jürgen Neu"));
    QVERIFY(update);
    ui::click(ui::find<QPushButton>(update, "Löschen"));
    QTRY_COMPARE_WITH_TIMEOUT(window.context().navigator.routeNames(), QStringList({"/"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(positionOf(window, "Jürgen Neu"), -1, 10000);
    QVERIFY(window.context().loginState.login());
}

void tst_appointments_e2e::dragPollAndSeeItMoved()
{
    ServerProcess server;
    TestApp t;
    MyApp *signedIn = signIn(server, t);
    QVERIFY(signedIn);
    MyApp &window = *signedIn;

    Add *add = openAdd(window);
    QVERIFY(add);
    ui::type(ui::find<QLineEdit>(add, "Name des Schüler"), "Jürgen Neu");
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE_WITH_TIMEOUT(daysOf(window, "Jürgen Neu"), QList<QDate>({QDate(2026, 12, 17)}), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(appointment::studentId(config::defaultConfig, "Jürgen Neu").has_value(), 10000);

    const QString id = pickUp(window, 0);
    QVERIFY(!id.isEmpty());
    dragOver(window.findChild<Home *>()->calendarView(), id, QDate(2026, 12, 22));
    QTRY_COMPARE_WITH_TIMEOUT(daysOf(window, "Jürgen Neu"), QList<QDate>({QDate(2026, 12, 22)}), 10000);
    const Event moved = window.context().calendar.events.value(QDate(2026, 12, 22)).first();
    QCOMPARE(moved.activities_id, id);
    QCOMPARE(moved.activities_time, QStringLiteral("15"));
    QCOMPARE(moved.activity_type_name, QStringLiteral("Autobahnfahrten"));
}

QTEST_MAIN(tst_appointments_e2e)
#include "tst_appointments_e2e.moc"
