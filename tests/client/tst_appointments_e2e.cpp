// One appointment's life against a real kelvra-server: booked for a new
// student, seen in the calendar through the change counter, changed, deleted.
#include "SchoolFixture.h"
#include "ServerProcess.h"
#include "core/appointments/AppointmentValues.h"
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
} // namespace

class tst_appointments_e2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bookChangeAndDelete();
};

void tst_appointments_e2e::bookChangeAndDelete()
{
    ServerProcess server;
    QVERIFY2(server.addUser("anna", "geheim-1", true), qPrintable(server.errorString()));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    config::replaceDefault({});
    TestApp t;
    t.apiHost = server.apiHost();
    t.extraCa = QSslCertificate::fromPath(ServerProcess::caFile());
    MyApp &window = t.start();
    ui::type(ui::find<QLineEdit>(&window, "Nutzername"), "anna");
    ui::type(ui::find<QLineEdit>(&window, "Passwort"), "geheim-1");
    ui::click(ui::find<QPushButton>(&window, "ANMELDUNG"));
    QTRY_VERIFY_WITH_TIMEOUT(config::defaultConfig.students.has_value(), 15000);
    window.context().poller.setPeriodMs(150);
    window.context().messenger.setDisplayMs(60);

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

QTEST_MAIN(tst_appointments_e2e)
#include "tst_appointments_e2e.moc"
