// "Wöchentlich wiederholen" on the new-appointment screen: the listed days,
// their marks, the one request for the chosen days and what its reply leads to.
#include "Endpoints.h"
#include "SchoolFixture.h"
#include "appointments/Add.h"
#include "appointments/WeeklySeries.h"
#include "core/calendar/calendarOperations.h"
#include "shell/Messenger.h"

#include <QAccessible>
#include <QCheckBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QSpinBox>

using namespace school;

namespace {

// Takes school::event and overwrites its date and duration with the given day and minutes.
QJsonObject eventOn(const QString &day, const QString &id, const QString &hour, const QString &minutes)
{
    QJsonObject e = event(id, "Anna Berg", hour, "0");
    e["activities_date"] = day;
    e["activities_time"] = minutes;
    return e;
}

// Anna (administrator, id 7) sees her own calendar: 24 December holds an
// appointment at 09:15, 31 December 485 minutes of instruction.
MyApp &startSchool(TestApp &t)
{
    // The calendar gets three events: the fixture's event 101 and the two given days.
    t.backend.setAnswer(kConfig, FakeBackend::json(json(school::config())));
    t.backend.setAnswer(kEvents, FakeBackend::json(json(QJsonArray{
                                     event("101", "Jan Ost", "08:30:45", "1"),
                                     eventOn("2026-12-24", "103", "09:15:00", "45"),
                                     eventOn("2026-12-31", "104", "10:00:00", "485"),
                                 })));
    // The user is signed in as Anna, with id 7. That id comes back below as user_id in the
    // request.
    t.presetSignedIn(true, 7, "Anna");
    MyApp &window = t.start();
    window.context().messenger.setDisplayMs(60);
    // calendar.events is keyed by day, so size 3 means three separate days. A load that does not
    // happen only warns, and the checks that follow then fail.
    if (!QTest::qWaitFor(
            [&] { return config::defaultConfig.students.has_value() && window.context().calendar.events.size() == 3; }))
        qWarning("the school did not load");
    return window;
}

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

// Ticks "Wöchentlich wiederholen" and steps the weeks to weeks with the arrow key.
QListWidget *repeat(Add *add, int weeks)
{
    ui::click(ui::find<QCheckBox>(add, "Wöchentlich wiederholen"));
    auto *field = ui::find<QSpinBox>(add, "Anzahl Wochen");
    if (!field)
        return nullptr;
    ui::click(field);
    while (field->value() != weeks)
        QTest::keyClick(field, field->value() < weeks ? Qt::Key_Up : Qt::Key_Down);
    return ui::find<QListWidget>(add, "Termine der Serie");
}

// Leaves the day of row out: a click on its text, then Space.
void leaveOut(QListWidget *list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::keyClick(list, Qt::Key_Space);
}
} // namespace

class tst_series : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and resets the shared lists. That way the students check in
    // startSchool waits for this school's own load.
    void init() { config::replaceDefault({}); }

    void chosenDaysGoInOneRequest();
    void refusalShowsTheReasonAndKeepsTheForm();
    void noDayChosenSendsNothing();
    void undoDeletesTheWholeSeries_data();
    void undoDeletesTheWholeSeries();
};

void tst_series::chosenDaysGoInOneRequest()
{
    TestApp t;
    MyApp &window = startSchool(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    QVERIFY(ui::pickStudent(add, "an", "Anna Berg"));
    // Seven weeks from Thursday 17.12. gives 17.12., 24.12., 31.12., 07.01., 14.01., 21.01. and
    // 28.01.
    QListWidget *list = repeat(add, 7);
    QVERIFY(list);
    QCOMPARE(list->count(), 7);
    // 09:30 for 15 minutes: 24 December meets 09:15–10:00, 31 December would hold 500 minutes.
    QCOMPARE(texts(list).mid(0, 4), QStringList({"Do, 17.12. 09:30", "Do, 24.12. 09:30 – überschneidet sich",
                                                 "Do, 31.12. 09:30 – über dem Tageslimit", "Do, 07.01. 09:30"}));
    // Assistive tools read the same text as the screen, including the marks.
    QCOMPARE(ui::accessibleNames(list, QAccessible::ListItem).mid(0, 3), texts(list).mid(0, 3));

    leaveOut(list, 1);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    // One more week: the list is made again and the day stays left out.
    QTest::keyClick(ui::find<QSpinBox>(add, "Anzahl Wochen"), Qt::Key_Up);
    // With eight weeks, 04.02. is added. Seven of the eight days stay chosen, since 24.12. is
    // still left out.
    QCOMPARE(list->count(), 8);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(add->series()->chosenDays().size(), 7);

    t.backend.setAnswer(kAddEvents,
                        FakeBackend::json(R"({"successful":"true","activities_ids":"41,42,43,44,45,46,47"})"));
    // Only the requests of this save are counted.
    t.backend.clearRequests();
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE(t.backend.requestsTo(kAddEvents).size(), 1);
    const FakeBackend::Request r = t.backend.requestsTo(kAddEvents).first();
    QCOMPARE(r.fieldNames(),
             QStringList({"token", "student_id", "dates", "activities_hour", "activities_time", "activity_type_id",
                          "lesson_type_id", "user_id", "meeting_place_id", "info", "activity_payment"}));
    // The eight days without 24.12.: 17.12., 31.12., then each Thursday to 04.02.
    QCOMPARE(r.field("dates"), QStringLiteral("2026-12-17,2026-12-31,2027-01-07,2027-01-14,2027-01-21,2027-01-28,"
                                              "2027-02-04"));
    // Anna Berg is student 40. The hour is sent with seconds, and the instructor is the signed-in
    // user 7.
    QCOMPARE(QStringList({r.field("student_id"), r.field("activities_hour"), r.field("user_id")}),
             QStringList({"40", "09:30:00", "7"}));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().toString(), QStringLiteral("7 Termine hinzugefügt."));
    // The series goes as one request and never as single additions.
    QVERIFY(t.backend.requestsTo(kAddEvent).isEmpty());
}

void tst_series::refusalShowsTheReasonAndKeepsTheForm()
{
    TestApp t;
    MyApp &window = startSchool(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    QVERIFY(ui::pickStudent(add, "jan", "Jan Ost"));
    // The list has eight weeks, and the last one is left out, which leaves seven chosen days.
    QListWidget *list = repeat(add, 8);
    QVERIFY(list);
    leaveOut(list, 7);
    t.backend.setAnswer(kAddEvents, FakeBackend::json(R"({"successful":"false","error":"malformed field dates"})"));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    // The calendar is copied before saving so it can be compared after the refusal.
    const QMap<QDate, QList<Event>> before = window.context().calendar.events;
    auto *button = ui::find<QPushButton>(add, "Hinzufügen");
    ui::click(button);
    QTRY_COMPARE(shown.size(), 1);
    // The server's error text follows the fixed prefix as it came.
    QCOMPARE(shown.first().first().toString(), QStringLiteral("Serie nicht gespeichert: malformed field dates"));
    // Nothing kept as saved: the screen stays as it was and the calendar holds what it held.
    QCOMPARE(top<Add>(window), add);
    QCOMPARE(list->count(), 8);
    QCOMPARE(add->series()->chosenDays().size(), 7);
    QCOMPARE(window.context().calendar.events.size(), before.size());
    QVERIFY(t.backend.requestsTo(kAddEvent).isEmpty());

    // Saved again, the same request goes once more; it is accepted now.
    t.backend.setAnswer(kAddEvents, FakeBackend::json(R"({"successful":"true","activities_ids":"1,2,3,4,5,6,7"})"));
    ui::click(button);
    QTRY_COMPARE(t.backend.requestsTo(kAddEvents).size(), 2);
    // The second body is identical to the first, so the kept form still held the same seven days.
    QCOMPARE(t.backend.requestsTo(kAddEvents).at(1).body, t.backend.requestsTo(kAddEvents).at(0).body);
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
}

void tst_series::noDayChosenSendsNothing()
{
    TestApp t;
    MyApp &window = startSchool(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    QVERIFY(ui::pickStudent(add, "an", "Anna Berg"));
    QListWidget *list = repeat(add, 1);
    QVERIFY(list);
    // One week holds only the first day.
    QCOMPARE(texts(list), QStringList({"Do, 17.12. 09:30"}));
    leaveOut(list, 0);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    t.backend.clearRequests();
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().toString(), QStringLiteral("Wählen Sie mindestens einen Tag der Serie."));
    // A missing request cannot be waited for with QTRY. This pause gives a stray request the time
    // to arrive before the checks.
    QTest::qWait(100);
    QVERIFY(t.backend.requestsTo(kAddEvents).isEmpty());
    QVERIFY(t.backend.requestsTo(kAddEvent).isEmpty());
    QCOMPARE(top<Add>(window), add);
}

void tst_series::undoDeletesTheWholeSeries_data()
{
    QTest::addColumn<QByteArray>("secondReply");
    QTest::addColumn<QString>("said");
    // Each row gives the reply to the second delete of the series and the message the undo must
    // show.
    QTest::addRow("every one deleted") << QByteArray(R"({"successful":"true"})") << "Rückgängig gemacht.";
    QTest::addRow("one gone already: the others still go")
        << QByteArray(R"({"successful":"false","error":"not found"})")
        << "Konnte nicht rückgängig gemacht werden: not found";
}

// "Rückgängig" after a series deletes each appointment the backend named for
// it, one after the other.
void tst_series::undoDeletesTheWholeSeries()
{
    QFETCH(QByteArray, secondReply);
    QFETCH(QString, said);
    TestApp t;
    MyApp &window = startSchool(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    QVERIFY(ui::pickStudent(add, "an", "Anna Berg"));
    QVERIFY(repeat(add, 3));
    // The series reply names the ids 41, 42 and 43, which the undo then deletes.
    t.backend.setAnswer(endpoint::kAddEvents,
                        FakeBackend::json(R"({"successful":"true","activities_ids":"41,42,43"})"));
    t.backend.setAnswer(endpoint::kDeleteEvent, FakeBackend::json(R"({"successful":"true"})"));
    t.backend.enqueue(endpoint::kDeleteEvent, FakeBackend::json(R"({"successful":"true"})"));
    // The row's reply is queued second, so in the refusal row it is a delete in the middle of the
    // series that is refused.
    t.backend.enqueue(endpoint::kDeleteEvent, FakeBackend::json(secondReply));
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    Messenger &messenger = window.context().messenger;
    QTRY_COMPARE(messenger.current(), QStringLiteral("3 Termine hinzugefügt."));
    QVERIFY(messenger.bar()->action());
    QCOMPARE(messenger.bar()->action()->text(), QStringLiteral("Rückgängig"));
    ui::click(messenger.bar()->action());
    // The final message reflects the refused delete when there is one.
    QTRY_COMPARE(messenger.current(), said);
    QStringList deleted;
    for (const FakeBackend::Request &r : t.backend.requestsTo(endpoint::kDeleteEvent))
        deleted << r.field("id");
    // Even after a refusal, all three deletes are sent, in the order the backend named the ids.
    QCOMPARE(deleted, QStringList({"41", "42", "43"}));
}

QTEST_MAIN(tst_series)
#include "tst_series.moc"
