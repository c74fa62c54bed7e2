// A card dragged to another day against a real kelvra-server: the change is
// stored, and the calendar shows the appointment on its new day after the
// next poll.
#include "DragFixture.h"
#include "SchoolFixture.h"
#include "ServerProcess.h"
#include "core/appointments/AppointmentValues.h"
#include "core/calendar/notify.h"

#include <QLineEdit>
#include <QSslCertificate>

using namespace school;

namespace {
// The days on which the calendar holds an appointment of student.
QList<QDate> daysOf(MyApp &window, const QString &student)
{
    // A day is added once per matching event, so a day with two appointments of the student
    // appears twice; the order follows the iteration order of the calendar's events container.
    QList<QDate> days;
    // Reads the calendar's live state, so each QTRY comparison below calls this again and sees the
    // result of the latest poll.
    const auto &events = window.context().calendar.events;
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        for (const Event &e : it.value())
            if (e.student_name == student)
                days << it.key();
    return days;
}
} // namespace

class tst_move_e2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dragPollAndSeeItMoved();
};

void tst_move_e2e::dragPollAndSeeItMoved()
{
    ServerProcess server;
    QVERIFY2(server.addUser("anna", "geheim-1", true), qPrintable(server.errorString()));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Reset before the app starts, so the students check after sign-in cannot pass on values left
    // over from earlier.
    config::replaceDefault({});
    TestApp t;
    t.apiHost = server.apiHost();
    // The client must accept the spawned server's TLS certificate, which is issued by this CA
    // file.
    t.extraCa = QSslCertificate::fromPath(ServerProcess::caFile());
    MyApp &window = t.start();
    ui::type(ui::find<QLineEdit>(&window, "Nutzername"), "anna");
    ui::type(ui::find<QLineEdit>(&window, "Passwort"), "geheim-1");
    ui::click(ui::find<QPushButton>(&window, "ANMELDUNG"));
    // A successful sign-in shows up as the students list arriving; the wait allows up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(config::defaultConfig.students.has_value(), 15000);
    // A 150 ms poll period lets the moved appointment appear well within the 10 s waits below.
    window.context().poller.setPeriodMs(150);
    window.context().messenger.setDisplayMs(60);

    Add *add = openAdd(window);
    QVERIFY(add);
    ui::type(ui::find<QLineEdit>(add, "Name des Schüler"), "Jürgen Neu");
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    // Exactly one entry means exactly one appointment of the new student exists, on 17 December.
    QTRY_COMPARE_WITH_TIMEOUT(daysOf(window, "Jürgen Neu"), QList<QDate>({QDate(2026, 12, 17)}), 10000);
    // Waits until the student is known to the stored config before the card is dragged.
    QTRY_VERIFY_WITH_TIMEOUT(appointment::studentId(config::defaultConfig, "Jürgen Neu").has_value(), 10000);

    const QString id = pickUp(window, 0);
    QVERIFY(!id.isEmpty());
    // Drops the picked card on 22 December of the calendar view.
    dragOver(window.findChild<Home *>()->calendarView(), id, QDate(2026, 12, 22));
    // The old day must be gone and no copy may remain, so the list has to equal exactly the new
    // day.
    QTRY_COMPARE_WITH_TIMEOUT(daysOf(window, "Jürgen Neu"), QList<QDate>({QDate(2026, 12, 22)}), 10000);
    // first() needs a non-empty list, which the comparison above has already ensured.
    const Event moved = window.context().calendar.events.value(QDate(2026, 12, 22)).first();
    QCOMPARE(moved.activities_id, id);
    // The move must leave the appointment's duration and type at these values.
    QCOMPARE(moved.activities_time, QStringLiteral("15"));
    QCOMPARE(moved.activity_type_name, QStringLiteral("Autobahnfahrten"));
}

QTEST_MAIN(tst_move_e2e)
#include "tst_move_e2e.moc"
