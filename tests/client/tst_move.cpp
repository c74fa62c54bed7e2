// Moving an appointment to another day in the calendar: a card dragged onto
// a day of the month view (real mouse events on the card up to the start of
// its drag; the drag's enter, move and drop events delivered to the month
// view as the platform would, since the offscreen platform runs no drag of
// its own), the warnings before it, what it sends and what a refusal shows.
#include "DragFixture.h"
#include "Endpoints.h"
#include "SchoolFixture.h"
#include "calendar/CalendarSubscription.h"
#include "calendar/CalendarView.h"
#include "components/Sheet.h"

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QToolButton>

using namespace school;

namespace {
const QByteArray kOk = R"({"successful":"true"})";

// An appointment of Anna (user 7, the shown instructor), with its own ids.
QJsonObject booked(const QString &id, const QString &day, const QString &hour, const QString &minutes,
                   const QString &student = QStringLiteral("Anna Berg"))
{
    QJsonObject e = school::event(id, student, hour, QStringLiteral("1"));
    e["activities_date"] = day;
    e["activities_time"] = minutes;
    e["user_name"] = "Anna";
    e["students_id"] = "40";
    e["activity_type_id"] = "1";
    e["lesson_type_id"] = "4";
    e["user_id"] = "7";
    e["meeting_place_id"] = "7";
    return e;
}

// 17 December: the one to move (08:30, 45 minutes) and another; 18 December:
// one at 08:00 for 45 minutes; 21 December: eight hours from noon.
QJsonArray month()
{
    return {booked("1", "2026-12-17", "08:30:00", "45"), booked("2", "2026-12-17", "11:00:00", "45", "Jan Ost"),
            booked("3", "2026-12-18", "08:00:00", "45", "Jan Ost"),
            booked("4", "2026-12-21", "12:00:00", "240", "Jan Ost"),
            booked("5", "2026-12-21", "16:00:00", "240", "Jan Ost")};
}

MyApp *open(TestApp &t, const QJsonArray &events = month())
{
    config::replaceDefault({});
    t.backend.setAnswer(kConfig, FakeBackend::json(json(school::config())));
    t.backend.setAnswer(kEvents, FakeBackend::json(json(events)));
    t.presetSignedIn(true, 7, QStringLiteral("Anna"));
    MyApp &window = t.start();
    window.context().messenger.setDisplayMs(60);
    if (!QTest::qWaitFor([&] {
            return config::defaultConfig.students.has_value() && window.context().calendar.events.size() == 3
                   && !window.context().calendar.selectedEvents().value().isEmpty();
        }))
        qWarning("the school did not load");
    return &window;
}

// The warning's lines (its title left out).
QStringList linesOf(Sheet *sheet)
{
    QStringList out;
    for (QLabel *label : sheet->findChildren<QLabel *>())
        if (label->text() != QStringLiteral("Warnung") && !label->text().isEmpty())
            out << label->text();
    return out;
}

} // namespace

class tst_move final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dragToAnotherDaySendsOnlyTheDay();
    void dropNowhereNewSendsNothing_data();
    void dropNowhereNewSendsNothing();
    void overlapAsksFirst();
    void dailyLimitAsksFirst();
    void refusedMoveShowsTheReason();
    void undoAfterMove();
    void undoAfterDelete();
    void keyboardMove_data();
    void keyboardMove();
    void dialogKeepsTheFocusAndStaysAlone_data();
    void dialogKeepsTheFocusAndStaysAlone();
};

void tst_move::dragToAnotherDaySendsOnlyTheDay()
{
    TestApp t;
    MyApp &window = *open(t);
    Home *home = window.findChild<Home *>();
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();

    QCOMPARE(school::pickUp(window, 0), QStringLiteral("1"));
    // The release after a drag is no tap: the calendar stays on top.
    QTest::qWait(50);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/"}));

    QString hint;
    school::dragOver(home->calendarView(), "1", QDate(2026, 12, 16), true, &hint);
    QCOMPARE(hint, QStringLiteral("Mi, 16.12. 08:30"));
    QVERIFY(!home->calendarView()->dropHint()->isVisible());
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    const FakeBackend::Request sent = t.backend.requestsTo(kUpdateEvent).first();
    const QList<std::pair<QString, QString>> expected = {{"token", "tok-1"},
                                                         {"activities_id", "1"},
                                                         {"student_id", "40"},
                                                         {"activities_date", "2026-12-16"},
                                                         {"activities_hour", "08:30:00"},
                                                         {"activities_time", "45"},
                                                         {"activity_type_id", "1"},
                                                         {"lesson_type_id", "4"},
                                                         {"user_id", "7"},
                                                         {"meeting_place_id", "7"},
                                                         {"info", "Spiegel"},
                                                         {"activity_payment", "1"}};
    QCOMPARE(sent.fields, expected);
    // Screen readers hear where it went (the bar is an alert named by its text).
    QTRY_COMPARE(window.context().messenger.current(), QStringLiteral("Verschoben auf Mi, 16.12. 08:30"));
    // The calendar asks for its appointments again.
    QTRY_VERIFY(!t.backend.requestsTo(kEvents).isEmpty());
}

void tst_move::dropNowhereNewSendsNothing_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("drop");
    QTest::addRow("dropped on its own day") << QDate(2026, 12, 17) << true;
    QTest::addRow("dragged away again (Escape, a drop outside)") << QDate(2026, 12, 16) << false;
}

void tst_move::dropNowhereNewSendsNothing()
{
    QFETCH(QDate, day);
    QFETCH(bool, drop);
    TestApp t;
    MyApp &window = *open(t);
    CalendarView *view = window.findChild<Home *>()->calendarView();
    t.backend.clearRequests();
    school::dragOver(view, "1", day, drop);
    QVERIFY(!view->dropDay().isValid());
    QVERIFY(!view->dropHint()->isVisible());
    QTest::qWait(100);
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty());
}

void tst_move::overlapAsksFirst()
{
    TestApp t;
    MyApp &window = *open(t);
    CalendarView *view = window.findChild<Home *>()->calendarView();
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();

    school::dragOver(view, "1", QDate(2026, 12, 18)); // 08:30 meets 08:00–08:45
    Sheet *warning = visibleSheet(window, "overlapWarning");
    QVERIFY(warning);
    QCOMPARE(linesOf(warning), QStringList({"Überschneidung mit 08:00–08:45 Jan Ost"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // "Abbrechen", the default
    QTRY_VERIFY(!visibleSheet(window, "overlapWarning"));
    QTest::qWait(100);
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty());

    school::dragOver(view, "1", QDate(2026, 12, 18));
    warning = visibleSheet(window, "overlapWarning");
    QVERIFY(warning);
    ui::click(ui::find<QPushButton>(warning, "Trotzdem speichern"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).first().field("activities_date"), QStringLiteral("2026-12-18"));
}

void tst_move::dailyLimitAsksFirst()
{
    TestApp t;
    MyApp &window = *open(t);
    CalendarView *view = window.findChild<Home *>()->calendarView();
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();

    school::dragOver(view, "1", QDate(2026, 12, 21)); // 480 minutes there, 45 more
    Sheet *warning = visibleSheet(window, "limitWarning");
    QVERIFY(warning);
    QCOMPARE(linesOf(warning),
             QStringList({"Der Tag hätte damit 8 h 45 min praktische Ausbildung – über 495 Minuten."}));
    ui::click(ui::find<QPushButton>(warning, "Abbrechen"));
    QTest::qWait(100);
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty());

    school::dragOver(view, "1", QDate(2026, 12, 21));
    ui::click(ui::find<QPushButton>(visibleSheet(window, "limitWarning"), "Trotzdem speichern"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
}

void tst_move::refusedMoveShowsTheReason()
{
    TestApp t;
    MyApp &window = *open(t);
    Home *home = window.findChild<Home *>();
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(R"({"successful":"false","error":"not allowed"})"));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    school::dragOver(home->calendarView(), "1", QDate(2026, 12, 16));
    QTRY_VERIFY(shown.contains(QVariantList{QStringLiteral("Nicht verschoben: not allowed")}));
    // The server still has it where it was, and so has the calendar.
    QTRY_VERIFY(!t.backend.requestsTo(kEvents).isEmpty());
    QTest::qWait(100);
    QCOMPARE(window.context().calendar.events.value(QDate(2026, 12, 17)).size(), 2);
    QVERIFY(window.context().calendar.events.value(QDate(2026, 12, 16)).isEmpty());
}

// The undo button of the message on display, once it shows text.
static QPushButton *undoOffered(MyApp &window, const QString &text)
{
    if (!QTest::qWaitFor([&] { return window.context().messenger.current() == text; }))
        return nullptr;
    MessageBar *bar = window.context().messenger.bar();
    return bar && bar->action() && bar->action()->text() == QStringLiteral("Rückgängig") ? bar->action() : nullptr;
}

void tst_move::undoAfterMove()
{
    TestApp t;
    MyApp &window = *open(t);
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();
    school::dragOver(window.findChild<Home *>()->calendarView(), "1", QDate(2026, 12, 16));
    QPushButton *undo = undoOffered(window, QStringLiteral("Verschoben auf Mi, 16.12. 08:30"));
    QVERIFY(undo);
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    ui::click(undo);
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 2);
    // The same change with the day it had.
    QList<std::pair<QString, QString>> back = t.backend.requestsTo(kUpdateEvent).first().fields;
    for (auto &field : back)
        if (field.first == u"activities_date")
            field.second = QStringLiteral("2026-12-17");
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).at(1).fields, back);
    QTRY_COMPARE(window.context().messenger.current(), QStringLiteral("Rückgängig gemacht."));
}

void tst_move::undoAfterDelete()
{
    TestApp t;
    MyApp &window = *open(t);
    t.backend.setAnswer(kDeleteEvent, FakeBackend::json(kOk));
    t.backend.setAnswer(kAddEvent, FakeBackend::json(R"({"successful":"true","activities_id":"77"})"));
    t.backend.setAnswer(kRestoreEvent, FakeBackend::json(kOk));
    Update *update = openCard(window, 0);
    QVERIFY(update);
    t.backend.clearRequests();
    ui::click(ui::find<QPushButton>(update, "Löschen"));
    QPushButton *undo = undoOffered(window, QStringLiteral("Termin gelöscht."));
    QVERIFY(undo);
    ui::click(undo);
    QTRY_COMPARE(t.backend.requestsTo(kRestoreEvent).size(), 1);
    // The same appointment comes back under its id; nothing is created anew.
    const QList<std::pair<QString, QString>> expected = {{"token", "tok-1"}, {"id", "1"}};
    QCOMPARE(t.backend.requestsTo(kRestoreEvent).first().fields, expected);
    QTRY_COMPARE(window.context().messenger.current(), QStringLiteral("Rückgängig gemacht."));
    QCOMPARE(t.backend.requestsTo(kAddEvent).size(), 0);
}

void tst_move::keyboardMove_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::addRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

// The card's menu from the keyboard, "Verschieben…", the day and time set
// in the dialog with the arrow keys, Return: the same change with the new day and time, after
// the same warnings.
void tst_move::keyboardMove()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TestApp t;
    MyApp &window = *open(t);
    AppointmentList *list = window.findChild<Home *>()->appointmentList();
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();

    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(list->cardMenu() && list->cardMenu()->isVisible());
    QCOMPARE(list->cardMenu()->activeAction()->text(), QStringLiteral("Verschieben…"));
    QTest::keyClick(list->cardMenu(), Qt::Key_Return);
    Sheet *dialog = nullptr;
    QTRY_VERIFY((dialog = visibleSheet(window, "moveDialog")));
    auto *day = ui::find<QDateEdit>(dialog, "Datum");
    auto *time = ui::find<QTimeEdit>(dialog, "Uhrzeit");
    QVERIFY(day && time);
    QCOMPARE(day->date(), QDate(2026, 12, 17));
    QCOMPARE(time->time(), QTime(8, 30));
    QTRY_COMPARE(QApplication::focusWidget(), day);
    QTest::keyClick(day, Qt::Key_Up); // the day: one later
    ui::click(time);
    QTRY_VERIFY(time->hasFocus());
    QTest::keyClick(time, Qt::Key_Up); // the hour: one later
    QCOMPARE(day->date(), QDate(2026, 12, 18));
    QCOMPARE(time->time(), QTime(9, 30));
    QTest::keyClick(time, Qt::Key_Return);

    // 09:30 on 18 December is clear of 08:00–08:45: no warning.
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    const FakeBackend::Request sent = t.backend.requestsTo(kUpdateEvent).first();
    QCOMPARE(sent.field("activities_date"), QStringLiteral("2026-12-18"));
    QCOMPARE(sent.field("activities_hour"), QStringLiteral("09:30:00"));
    QCOMPARE(sent.field("activities_time"), QStringLiteral("45"));
    QTRY_COMPARE(window.context().messenger.current(), QStringLiteral("Verschoben auf Fr, 18.12. 09:30"));
}

void tst_move::dialogKeepsTheFocusAndStaysAlone_data()
{
    QTest::addColumn<QString>("dialog"); // its object name
    QTest::addRow("Verschieben") << "moveDialog";
    QTest::addRow("overlap warning") << "overlapWarning";
    QTest::addRow("subscription") << "calendarSubscription";
}

// A dialog over the calendar is modal within the window: Tab and Shift+Tab
// go round its own controls, the keys of the calendar behind it (a card's
// menu) do nothing, and no second dialog opens over it from behind.
void tst_move::dialogKeepsTheFocusAndStaysAlone()
{
    QFETCH(QString, dialog);
    TestApp t;
    MyApp &window = *open(t);
    Navigator &nav = window.context().navigator;
    Home *home = window.findChild<Home *>();
    AppointmentList *list = home->appointmentList();
    t.backend.setAnswer(endpoint::kCalendarFeed, FakeBackend::json(R"({"successful":"true","feed":"false"})"));
    if (dialog == "moveDialog") {
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(list->cardMenu() && list->cardMenu()->isVisible());
        QTest::keyClick(list->cardMenu(), Qt::Key_Return);
    } else if (dialog == "overlapWarning") {
        school::dragOver(home->calendarView(), "1", QDate(2026, 12, 18)); // 08:30 meets 08:00–08:45
    } else {
        ui::click(ui::find<QToolButton>(home, QStringLiteral("Kalender abonnieren")));
    }
    Sheet *sheet = nullptr;
    QTRY_VERIFY((sheet = visibleSheet(window, qPrintable(dialog))));
    const QStringList routes = nav.routeNames();
    QCOMPARE(routes.size(), 2);
    const auto inside = [sheet, &window] {
        QWidget *focused = window.focusWidget();
        return focused && (focused == sheet || sheet->isAncestorOf(focused));
    };
    QTRY_VERIFY(inside());

    QSet<QWidget *> visited;
    for (const Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab, modifier);
            QVERIFY2(inside(), qPrintable(window.focusWidget()->accessibleName()));
            visited << window.focusWidget();
        }
    }
    QVERIFY(visited.size() >= 2);

    // On one of the dialog's buttons (a text field would open its own menu).
    for (int i = 0; i < 12 && !qobject_cast<QPushButton *>(window.focusWidget()); ++i)
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
    QVERIFY(qobject_cast<QPushButton *>(window.focusWidget()));
    for (const int key : {int(Qt::Key_F10), int(Qt::Key_Menu)})
        QTest::keyClick(window.focusWidget(), Qt::Key(key), key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
    QTest::qWait(50);
    QVERIFY(!list->cardMenu() || !list->cardMenu()->isVisible());
    QCOMPARE(nav.routeNames(), routes);

    // Asked for from behind the open dialog (here: with the focus put on the
    // calendar's list by hand), a second dialog is refused.
    list->setFocus();
    QPointer<Sheet> second = new Sheet(&window, QStringLiteral("Zweiter"));
    nav.pushDialog(second, QStringLiteral("Zweiter"));
    QCOMPARE(nav.routeNames(), routes);
    QTRY_VERIFY(!second);
    QTRY_VERIFY(inside());
    QVERIFY(sheet->isVisible());
}

QTEST_MAIN(tst_move)
#include "tst_move.moc"
