// Overlaps, the day's total and the daily limit, and the calendar export,
// on the screens: the marks on cards and days, the warning before saving
// and what it sends, the working-time entries' warning and the .ics file.
#include "SchoolFixture.h"
#include "calendar/CalendarView.h"
#include "components/DropDown.h"
#include "components/Sheet.h"
#include "components/SuggestionField.h"
#include "components/Theme.h"
#include "printing/ManuelPrintOptions.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>

using namespace school;

namespace {
// Reply body for the update and add requests; "successful" is the string "true", not a JSON
// boolean.
const QByteArray kOk = R"({"successful":"true"})";

// An appointment of Anna (user 7, the shown instructor) or of another.
QJsonObject booked(const QString &id, const QString &day, const QString &hour, const QString &minutes,
                   const QString &student = QStringLiteral("Anna Berg"), const QString &instructor = "Anna",
                   const QString &type = QStringLiteral("Stadtfahrt"))
{
    // The defaults give an appointment of the instructor that open() signs in; date, minutes,
    // instructor and type are written over the object that school::event returns.
    QJsonObject e = school::event(id, student, hour, QStringLiteral("1"));
    e["activities_date"] = day;
    e["activities_time"] = minutes;
    e["user_name"] = instructor;
    e["activity_type_name"] = type;
    return e;
}

// 17 December: 10:00–10:45 and 10:30–11:15 overlap, 11:15–12:00 only
// touches. 18 December: two that touch.
QJsonArray week()
{
    // On 17 December, 10:00 + 45 min = 10:45 lies past 10:30, so ids 1 and 2 overlap, while id 3
    // starts at 11:15, the exact end of id 2, and only touches. On 18 December, id 4 ends at
    // 10:45, where id 5 starts.
    return {booked("1", "2026-12-17", "10:00:00", "45"), booked("2", "2026-12-17", "10:30:00", "45", "Jan Ost"),
            booked("3", "2026-12-17", "11:15:00", "45", "ANDREAS Kurz"), booked("4", "2026-12-18", "10:00:00", "45"),
            booked("5", "2026-12-18", "10:45:00", "45")};
}

// A day of appointments whose durations are given, one after the other from 07:00.
QJsonArray dayOf(const QList<int> &durations)
{
    QJsonArray out;
    // 420 minutes means 07:00; for {90, 45} the starts are 07:00 and 08:30.
    int start = 7 * 60;
    for (int minutes : durations) {
        // The id is taken before the append, so the first appointment gets "1", the second "2",
        // and so on.
        out.append(booked(QString::number(out.size() + 1), "2026-12-17",
                          QTime(start / 60, start % 60).toString(u"HH:mm:ss"), QString::number(minutes)));
        // Each appointment starts where the last one ended, so none overlap and only the day's
        // total varies.
        start += minutes;
    }
    return out;
}

// Signs Anna in with these appointments and waits until the calendar holds them.
MyApp *open(TestApp &t, const QJsonArray &events, const QJsonObject &lists = school::config())
{
    config::replaceDefault({});
    // Both answers are set before start() so that the first loads already get them.
    t.backend.setAnswer(kConfig, FakeBackend::json(json(lists)));
    t.backend.setAnswer(kEvents, FakeBackend::json(json(events)));
    // Signs in as user 7 without going through the login screen.
    t.presetSignedIn(true, 7, QStringLiteral("Anna"));
    MyApp &window = t.start();
    window.context().messenger.setDisplayMs(60);
    // qWaitFor gives up after its default timeout; a failed load only warns, and the calling test
    // then fails at its own checks.
    if (!QTest::qWaitFor(
            [&] { return config::defaultConfig.students.has_value() && !window.context().calendar.events.isEmpty(); }))
        qWarning("the school did not load");
    return &window;
}

// Keeps the order in which requests were made, which the tests use to check what was sent first.
QStringList pathsOf(const QList<FakeBackend::Request> &requests)
{
    QStringList out;
    for (const FakeBackend::Request &r : requests)
        out << r.path;
    return out;
}

Sheet *overlapWarning(MyApp &window)
{
    // Only a visible sheet counts, so a warning sheet that still exists but is hidden reads as no
    // warning.
    for (Sheet *sheet : window.findChildren<Sheet *>(QStringLiteral("overlapWarning")))
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

QStringList linesOf(Sheet *sheet)
{
    QStringList out;
    // Other text on the sheet is ignored; the lines come in the order findChildren returns the
    // labels.
    for (QLabel *label : sheet->findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Überschneidung")))
            out << label->text();
    return out;
}
} // namespace

class tst_planning : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs init() before every test function, so each starts with an empty default config.
    void init() { config::replaceDefault({}); }
    void overlapsAreMarkedOnCardsAndDays();
    void dayTotalAndLimit_data();
    void dayTotalAndLimit();
    void changeWithoutOverlapSendsAsBefore();
    void changeWithOverlapAsksFirst();
    void newAppointmentOfAnotherInstructorIsCheckedAgainstTheirDay();
    void workingTimeEntriesWarnPastTheLimit();
    void exportWritesTheShownMonths_data();
    void exportWritesTheShownMonths();
};

void tst_planning::overlapsAreMarkedOnCardsAndDays()
{
    TestApp t;
    MyApp &window = *open(t, week());
    auto *home = window.findChild<Home *>();
    AppointmentList *list = home->appointmentList();
    // The list opens on 17 December, which holds ids 1 to 3.
    QCOMPARE(list->model()->rowCount(), 3);

    // Rows 0 and 1 overlap each other; row 2 only touches row 1.
    const QList<bool> marked{true, true, false};
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        QCOMPARE(index.data(Qt::AccessibleTextRole).toString().endsWith(QStringLiteral(", Überschneidung")),
                 marked.at(row));
        // The red edge runs down the left of the card.
        const QRect card = list->visualRect(index);
        const QImage shot = list->viewport()->grab().toImage();
        // The pixel 9 px in from the card's left edge, at its vertical middle, must be exactly the
        // alert colour when the card is marked, and any other colour when it is not.
        QCOMPARE(shot.pixelColor(card.left() + 9, card.center().y()) == theme::alert, marked.at(row));
    }

    CalendarView *view = home->calendarView();
    const QStringList days = ui::accessibleNames(view, QAccessible::Button);
    // On failure, every accessible name found is printed, one per line.
    QVERIFY2(days.contains(QStringLiteral("Donnerstag, 17. Dezember 2026, 3 Termine, Überschneidung")),
             qPrintable(days.join(u'\n')));
    QVERIFY(days.contains(QStringLiteral("Freitag, 18. Dezember 2026, 2 Termine")));
    // The overlap flag in the day's marks must agree with the overlap shown in its name.
    QVERIFY(view->marks(QDate(2026, 12, 17)).overlap);

    // Touching appointments carry no mark on their day's cards either.
    view->tapDay(QDate(2026, 12, 18));
    // After the tap the list shows the two touching appointments of 18 December.
    QCOMPARE(list->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        QVERIFY(!list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString().contains("Überschneidung"));
}

void tst_planning::dayTotalAndLimit_data()
{
    QTest::addColumn<QList<int>>("durations");
    QTest::addColumn<bool>("theoryIsPractical");
    QTest::addColumn<QString>("total");
    // 45 + 45 + 45 = 135 min, shown as 2 h 15 min.
    QTest::newRow("three") << QList<int>{45, 45, 45} << true << "3 Termine · 2 h 15 min praktische Ausbildung";
    // 5 × 90 + 45 = 495 min (8 h 15 min) is exactly at the limit and is not flagged.
    QTest::newRow("495") << QList<int>{90, 90, 90, 90, 90, 45} << true
                         << "6 Termine · 8 h 15 min praktische Ausbildung";
    // One minute more, 496 min, passes the limit and adds the warning.
    QTest::newRow("496") << QList<int>{90, 90, 90, 90, 90, 45, 1} << true
                         << "7 Termine · 8 h 16 min praktische Ausbildung – über 495 Minuten";
    // The school's lists say that the appointments' type is no practical instruction.
    QTest::newRow("496 of theory") << QList<int>{90, 90, 90, 90, 90, 45, 1} << false
                                   << "7 Termine · 0 min praktische Ausbildung";
}

void tst_planning::dayTotalAndLimit()
{
    QFETCH(QList<int>, durations);
    QFETCH(bool, theoryIsPractical);
    QFETCH(QString, total);
    QJsonObject lists = school::config();
    // QJsonObject and QJsonArray hold values, not references, so the changed type is written back
    // into the array and the array back into lists; skipping either write would leave lists
    // unchanged.
    if (!theoryIsPractical) {
        QJsonArray types = lists["activity_type"].toArray();
        QJsonObject city = types.at(0).toObject(); // "Stadtfahrt", the type of the appointments
        city["activity_type_practical"] = "0";
        types[0] = city;
        lists["activity_type"] = types;
    }
    TestApp t;
    MyApp &window = *open(t, dayOf(durations), lists);
    auto *home = window.findChild<Home *>();
    // QTRY because the total is set only once the loaded events reach the screen.
    QTRY_COMPARE(home->dayTotal()->text(), total);
    // The expected warning state is read from the expected text, so one data column drives all
    // four checks.
    const bool over = total.endsWith(QStringLiteral("über 495 Minuten"));
    QCOMPARE(home->dayTotal()->accessibleName(), total);
    QCOMPARE(home->dayTotal()->property("over").toBool(), over); // drawn as a warning
    QCOMPARE(home->calendarView()->marks(QDate(2026, 12, 17)).overLimit, over);
    QCOMPARE(home->calendarView()->dayName(QDate(2026, 12, 17)).endsWith(QStringLiteral(", über 495 Minuten")), over);
    // Another day has its own total.
    home->calendarView()->tapDay(QDate(2026, 12, 16));
    // 16 December has no appointments, so both counts are zero.
    QCOMPARE(home->dayTotal()->text(), QStringLiteral("0 Termine · 0 min praktische Ausbildung"));
}

void tst_planning::changeWithoutOverlapSendsAsBefore()
{
    TestApp t;
    MyApp &window = *open(t, week());
    // Index 2 is id 3, which touches id 2 but does not overlap it.
    Update *update = openCard(window, 2); // 11:15–12:00, touching 10:30–11:15
    QVERIFY(update);
    // Its history is asked for as it opens: in before what follows is counted.
    QTRY_VERIFY(!t.backend.requestsTo(kEventHistory).isEmpty());
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();
    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    // Returning to the single route "/" means the update has finished.
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QVERIFY(!overlapWarning(window));
    // Exactly what a change sent before: the change, then the calendar's reload.
    const QStringList sent = pathsOf(t.backend.requests());
    // The update must come first and only once; every later request may only be a reload of events
    // or config.
    QCOMPARE(sent.first(), kUpdateEvent);
    QCOMPARE(sent.count(kUpdateEvent), 1);
    for (const QString &path : sent.mid(1))
        QVERIFY2(path == kEvents || path == kConfig, qPrintable(path));
}

void tst_planning::changeWithOverlapAsksFirst()
{
    TestApp t;
    MyApp &window = *open(t, week());
    // Index 0 is id 1, 10:00–10:45, which overlaps id 2 at 10:30–11:15.
    Update *update = openCard(window, 0); // 10:00–10:45
    QVERIFY(update);
    // Its history is asked for as it opens: in before what follows is counted.
    QTRY_VERIFY(!t.backend.requestsTo(kEventHistory).isEmpty());
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();

    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    Sheet *warning = overlapWarning(window);
    QVERIFY(warning);
    // The appointment itself is no overlap; the one it overlaps is named.
    QCOMPARE(linesOf(warning), QStringList({"Überschneidung mit 10:30–11:15 Jan Ost"}));
    auto *cancel = ui::find<QPushButton>(warning, "Abbrechen");
    QVERIFY(cancel->isDefault());
    // Return goes to whatever widget holds focus, so the default button, cancel, is what answers
    // it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the default: nothing is saved
    QTRY_VERIFY(!overlapWarning(window));
    // After cancelling, the update screen is still the current route.
    QCOMPARE(window.context().navigator.current(), update);
    // Gives a late request time to arrive before the test asserts that nothing was sent.
    QTest::qWait(50);
    QVERIFY(t.backend.requests().isEmpty());

    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    warning = overlapWarning(window);
    QVERIFY(warning);
    ui::click(ui::find<QPushButton>(warning, "Trotzdem speichern"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    // The hour is sent unchanged, 10:00:00.
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).first().field("activities_hour"), QStringLiteral("10:00:00"));
    QCOMPARE(pathsOf(t.backend.requests()).first(), kUpdateEvent);
}

void tst_planning::newAppointmentOfAnotherInstructorIsCheckedAgainstTheirDay()
{
    TestApp t;
    MyApp &window = *open(t, week());
    Add *add = openAdd(window);
    QVERIFY(add);
    auto *instructor = ui::find<DropDown>(add, "Fahrlehrer");
    instructor->setFocus();
    // Down moves the drop-down one entry on, to the second instructor.
    QTest::keyClick(instructor, Qt::Key_Down);
    QCOMPARE(instructor->currentText(), QStringLiteral("Ben"));
    // "an" is typed and the known student chosen from the suggestions, so no student-creating
    // request comes before the add.
    QVERIFY(ui::pickStudent(add, "an", "Anna Berg")); // a known student: none is created first

    // Ben teaches from 09:15 to 10:00; the new appointment starts at 09:30 (the clock's time).
    t.backend.setAnswer(
        kEvents, FakeBackend::json(json(QJsonArray{booked("20", "2026-12-17", "09:15:00", "45", "Kai Lenz", "Ben")})));
    t.backend.setAnswer(kAddEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_VERIFY(overlapWarning(window));
    QCOMPARE(linesOf(overlapWarning(window)), QStringList({"Überschneidung mit 09:15–10:00 Kai Lenz"}));
    const FakeBackend::Request asked = t.backend.requestsTo(kEvents).first();
    // The check asked the server for user 8's events on 17 December, not for the signed-in user
    // 7's.
    QCOMPARE(QStringList({asked.field("id"), asked.field("date")}), QStringList({"8", "2026-12-17 00:00:00.000"}));
    // Nothing is added before the warning is answered.
    QVERIFY(t.backend.requestsTo(kAddEvent).isEmpty());
    // The calendar still shows Anna's appointments.
    QCOMPARE(window.context().calendar.events.value(QDate(2026, 12, 17)).size(), 3);

    ui::click(ui::find<QPushButton>(overlapWarning(window), "Trotzdem speichern"));
    QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 1);
    // The confirmed appointment is saved under user 8, the picked instructor.
    QCOMPARE(t.backend.requestsTo(kAddEvent).first().field("user_id"), QStringLiteral("8"));
}

void tst_planning::workingTimeEntriesWarnPastTheLimit()
{
    TestApp t;
    MyApp &window = *start(t);
    auto *screen = qobject_cast<ManuelPrintOptions *>(window.context().navigator.push("/manuel_print"));
    QVERIFY(screen);
    auto *limit = screen->findChild<QLabel *>(QStringLiteral("dailyLimit"));
    // With no rows the limit label starts hidden.
    QVERIFY(limit && !limit->isVisible());
    // A row of the clock's day with the working time picked in the editor
    // (the durations are 45, 15, 90), its activity the first of the list.
    const auto addRow = [&](const QString &minutes) {
        ui::click(ui::find<QToolButton>(screen, "Hinzufügen"));
        auto *editor = ui::find<QDialog>(&window, "Edit Printing Options");
        QComboBox *work = ui::find<QComboBox>(editor, "Arbeitszeit");
        work->setFocus();
        // Presses Down until the wanted value shows, so the value must be one of the editor's
        // options (45, 15, 90).
        while (work->currentText() != minutes)
            QTest::keyClick(work, Qt::Key_Down);
        ui::click(ui::find<QPushButton>(editor, "Speichern"));
    };
    // 5 × 90 + 45 = 495 min, exactly the limit, so no warning yet.
    for (const char *minutes : {"90", "90", "90", "90", "90", "45"})
        addRow(QString::fromLatin1(minutes));
    QCOMPARE(screen->printingList().size(), 6);
    QVERIFY(!limit->isVisible()); // 495
    // 495 + 15 = 510 min, shown as 8 h 30 min and past the limit.
    addRow(QStringLiteral("15"));
    QVERIFY(limit->isVisible());
    QCOMPARE(limit->text(), QStringLiteral("17.12.2026: 8 h 30 min – über 495 Minuten"));
    // Removing a row takes the warning back with it.
    ui::click(ui::find<QToolButton>(screen, "Löschen"));
    QTRY_VERIFY(!limit->isVisible());
}

void tst_planning::exportWritesTheShownMonths_data()
{
    QTest::addColumn<int>("pagesAhead");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("asked");
    // December is already loaded, so no events request is made; January lies beyond the loaded
    // pages and needs one request starting on 1 January.
    QTest::newRow("December, loaded") << 0 << "Termine_Anna_2026-12-01.ics" << false;
    QTest::newRow("January, beyond the calendar's pages") << 1 << "Termine_Anna_2027-01-01.ics" << true;
}

void tst_planning::exportWritesTheShownMonths()
{
    QFETCH(int, pagesAhead);
    QFETCH(QString, fileName);
    QFETCH(bool, asked);
    QJsonArray held = week();
    held.append(booked("6", "2026-11-30", "10:00:00", "45")); // before the shown month
    held.append(booked("7", "2027-03-01", "10:00:00", "45")); // after December's three months
    held.append(booked("8", "2027-03-31", "10:00:00", "45")); // the last day of January's three
    held.append(booked("9", "2027-04-01", "10:00:00", "45")); // after them
    held.append(booked("10", "2026-12-20", "10:00:00", "45", "Ömer Öztürk"));
    TestApp t;
    MyApp &window = *open(t, held);
    auto *home = window.findChild<Home *>();
    // Each PageDown moves the calendar one month forward.
    for (int i = 0; i < pagesAhead; ++i)
        QTest::keyClick(home->calendarView(), Qt::Key_PageDown);
    // Clears earlier requests so that only those made by the export are counted.
    t.backend.clearRequests();
    // The spy catches the confirmation message, which names the file written.
    QSignalSpy messages(&window.context().messenger, &Messenger::shown);
    ui::click(ui::find<QToolButton>(home, "Exportieren"));

    const QString path = QDir(t.directories->documents()).filePath(fileName);
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(),
             QStringLiteral("Kalender gespeichert: ") + QDir::toNativeSeparators(path));
    // The fake answers with the whole held array, so choosing which events fall into the months is
    // left to the client.
    QCOMPARE(t.backend.requestsTo(kEvents).size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(t.backend.requestsTo(kEvents).first().field("date"), QStringLiteral("2027-01-01 00:00:00.000"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ics = file.readAll();
    // December's three months run to the end of February: ids 1–5 and 10 are in, id 6 falls before
    // and id 7 after. January's run from January to 31 March: ids 7 and 8, with id 9 after.
    const QStringList expected = pagesAhead == 0 ? QStringList{"1", "2", "3", "4", "5", "10"} : QStringList{"7", "8"};
    // Counting VEVENT blocks rules out extra events; the UID checks below then tie each block to
    // an id.
    QCOMPARE(ics.count("BEGIN:VEVENT"), expected.size());
    for (const QString &id : expected)
        QVERIFY(ics.contains(QByteArray("UID:termin-" + id.toLatin1() + "@localhost\r\n")));
    // The appointment with the non-ASCII student name lies on 20 December, so its summary appears
    // only in the December export.
    QVERIFY(ics.contains("SUMMARY:Ömer Öztürk – Stadtfahrt\r\n") == (pagesAhead == 0));
}

QTEST_MAIN(tst_planning)
#include "tst_planning.moc"
