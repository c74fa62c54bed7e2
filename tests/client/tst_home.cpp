// The calendar screen and the change poller, driven like a user would.
#include "Endpoints.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "calendar/AppointmentList.h"
#include "calendar/CalendarView.h"
#include "calendar/Home.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/backend/Backend.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/notify.h"
#include "core/store/LoginState.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QAccessible>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>

using namespace endpoint;

namespace {

// Builds one event object as the events reply holds it. The %n numbers follow the argument order,
// not the text order: id %1, date %2, name %3, type %4, colour %5, payment %6, hour %7. Only the
// name goes through fromUtf8, so only it may hold non-ASCII letters; values are pasted in as they
// are, so none may contain a double quote. Minutes, lesson type, user, meeting place and info are
// the same for every event.
QByteArray appointment(const char *id, const char *date, const char *name, const char *type, const char *colour,
                       const char *paid, const char *hour = "08:30:00")
{
    return QStringLiteral(R"({"activities_id":"%1","student_name":"%3","activities_date":"%2","activities_hour":"%7",)"
                          R"("activities_time":"45","activity_type_name":"%4","activity_type_color":"%5",)"
                          R"("lesson_type_name":"Fahrstunde","user_name":"Anna","meeting_place_name":"Schule",)"
                          R"("info":"","activity_payment":"%6"})")
        .arg(QLatin1String(id), QLatin1String(date), QString::fromUtf8(name), QLatin1String(type),
             QLatin1String(colour), QLatin1String(paid), QLatin1String(hour))
        .toUtf8();
}

// Five events on three days: three on the first, one on each of the next two, which matches
// Calendar's default of 3 days. Event 2 is an unpaid ("0") exam drive; event 3 has "rot" as its
// colour, which is no colour code, and an empty payment. Events 4 and 5 take the default hour.
const QByteArray kWeek = "["
                         + appointment("1", "2026-12-03", "Erste Schülerin", "Fahrstunde", "#3366CC", "1", "08:00:00")
                         + "," + appointment("2", "2026-12-03", "Zweiter", "Pruefungsfahrt", "#3366CC", "0", "10:15:00")
                         + "," + appointment("3", "2026-12-03", "Dritte", "Autobahnfahrten", "rot", "", "13:45:00")
                         + "," + appointment("4", "2026-12-04", "Vierter", "Fahrstunde", "#3366CC", "1") + ","
                         + appointment("5", "2026-12-05", "Fünfte", "Fahrstunde", "#3366CC", "1") + "]";

// A signed-in calendar screen on a FakeBackend: the events, notify and config paths answer with
// the given replies, and the constructor returns only after the events have arrived.
struct Calendar {
    TestApp t;
    MyApp *window = nullptr;
    Home *home = nullptr;

    explicit Calendar(bool admin = false, const QByteArray &events = kWeek, int days = 3)
    {
        // Instructor id 7 shows up again as the "id" field of the events request.
        t.presetSignedIn(admin, 7, "Anna");
        t.backend.setAnswer(kEvents, FakeBackend::json(events));
        // The notify reply carries the change counter as a string; the poller tests change it to
        // make a reload happen.
        t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"17"}])"));
        t.backend.setAnswer(kConfig, FakeBackend::json("{}"));
        window = &t.start();
        // The first screen after start must be the calendar; qobject_cast gives null otherwise.
        home = qobject_cast<Home *>(window->context().navigator.current());
        // events has one entry per day with appointments, so days counts distinct dates: 3 for
        // kWeek, 1 when all events share a day. QTRY because the load finishes after start
        // returns.
        QTRY_COMPARE(calendar().events.size(), days);
    }
    calendarOperations &calendar() { return window->context().calendar; }
    CalendarView *view() { return home->calendarView(); }
    AppointmentList *list() { return home->appointmentList(); }

    // Presses a day the way assistive technology does.
    bool pressDay(const QString &name)
    {
        // Compares the whole accessible name, which holds weekday, date and number of
        // appointments, and presses the first child that has it; false means no such day on the
        // current page.
        QAccessibleInterface *cal = QAccessible::queryAccessibleInterface(view());
        for (int i = 0; i < cal->childCount(); ++i) {
            QAccessibleInterface *child = cal->child(i);
            if (child->text(QAccessible::Name) == name) {
                child->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                return true;
            }
        }
        return false;
    }
    // The display text of every row, top to bottom.
    QStringList cards()
    {
        QStringList out;
        for (int r = 0; r < list()->model()->rowCount(); ++r)
            out << list()->model()->index(r, 0).data().toString();
        return out;
    }
    // How many requests the FakeBackend has received on that path so far.
    int requests(const QString &path) { return int(t.backend.requestsTo(path).size()); }
};

QImage rowImage(AppointmentList *list, int row)
{
    // grab copies the rendered pixels of the row's rectangle from the viewport.
    const QRect r = list->visualRect(list->model()->index(row, 0));
    return list->viewport()->grab(r).toImage();
}

// Exact colour match with no tolerance: a colour counts only when at least one pixel has precisely
// that value.
bool holds(const QImage &image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

// Watches the list lay itself out: how often its viewport changes size, and
// whether a sideways scroll bar ever shows.
class LayoutWatch final : public QObject {
public:
    // Filters both the viewport and the horizontal scroll bar.
    explicit LayoutWatch(AppointmentList *list)
        : m_list(list)
    {
        list->viewport()->installEventFilter(this);
        list->horizontalScrollBar()->installEventFilter(this);
    }
    // Runs the event loop until nothing changes for three rounds, at most
    // 60 rounds; whether it came to rest.
    bool settle()
    {
        resizes = 0;
        int quiet = 0;
        for (int round = 0; round < 60 && quiet < 3; ++round) {
            const int before = resizes;
            // Posted events are delivered first, so layout requests queued in the last round take
            // effect in this one.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // A round with a new resize starts the count of quiet rounds again; resizes in rounds
            // 1 and 2 and none in rounds 3 to 5 give quiet 3 after round 5, which ends the loop.
            quiet = resizes == before ? quiet + 1 : 0;
        }
        // False means the viewport was still being resized after 60 rounds.
        return quiet >= 3;
    }
    int resizes = 0;
    bool sideways = false;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Set once and never cleared, so a single brief appearance of the bar is enough to fail.
        if (object == m_list->horizontalScrollBar() && event->type() == QEvent::Show)
            sideways = true;
        if (object == m_list->viewport() && event->type() == QEvent::Resize && ++resizes > kEndless)
            m_list->setRoomBelow(0); // breaks a loop that would never end, so that the test fails rather than hangs
        // Returning false lets every event reach its widget as well.
        return false;
    }

private:
    // Resize count past which the list is forced out of its loop.
    static constexpr int kEndless = 1000;
    AppointmentList *m_list;
};

// Builds count events for one day at whole hours from 07:00 upward, with ids from 100, all paid;
// for i = 2 the hour is "09:00:00", arg padding it to two digits with '0'.
QList<Event> cardsOfADay(int count)
{
    QList<Event> out;
    for (int i = 0; i < count; ++i) {
        Event e;
        e.activities_id = QString::number(100 + i);
        e.student_name = QStringLiteral("Schüler %1").arg(i + 1);
        e.activities_date = QStringLiteral("2026-12-17");
        e.activities_hour = QStringLiteral("%1:00:00").arg(7 + i, 2, 10, QLatin1Char('0'));
        e.activities_time = QStringLiteral("45");
        // Even positions are plain lessons and odd ones exam drives, so any count above one shows
        // both kinds of card.
        e.activity_type_name = i % 2 ? QStringLiteral("Pruefungsfahrt") : QStringLiteral("Fahrstunde");
        e.activity_type_color = QStringLiteral("#3366CC");
        e.activity_payment = QStringLiteral("1");
        out.append(e);
    }
    return out;
}
} // namespace

// Lets FakeBackend::Response serve as a data column in the _data functions below.
Q_DECLARE_METATYPE(FakeBackend::Response)

class tst_home : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tappingADayListsItsCardsInReplyOrder();
    void cardsShowPaymentAndType();
    void cardsAreNamedAndPressedByAssistiveTechnology();
    void titleAndActions_data();
    void titleAndActions();
    void pagesStayWithinThreeMonths();
    void formatButtonNamesTheNextFormat();
    void longPressSelectsARange();
    void arrowKeysMoveTheSelection();
    void pollerReloadsWhenTheCounterMoves();
    void pollerIgnoresRefusalsAndNumbers();
    void onePollerPerRun();
    void overlappingPollsReloadOnce();
    void pollerOutlivesLogoutAndTakesTheNewToken();
    void failedReloadKeepsTheCardsAndTriesAgain_data();
    void failedReloadKeepsTheCardsAndTriesAgain();
    void unansweredPollsMarkTheTitleBar();
    void addButtonCoversNoCardAndDimsUnderDialogs();
    void cardListSettlesAtEveryCount_data();
    void cardListSettlesAtEveryCount();
    void messagesLeaveTheAddButtonFree();
    void anotherInstructorOfflineShowsNothingOfThePrevious_data();
    void anotherInstructorOfflineShowsNothingOfThePrevious();
    void startWithoutTheServerShowsTheKeptCalendar();
    void keptCalendarGoesWhenTheSessionEnds_data();
    void keptCalendarGoesWhenTheSessionEnds();
};

void tst_home::tappingADayListsItsCardsInReplyOrder()
{
    Calendar c;
    // The screen opens on the start day, which has no events.
    QCOMPARE(c.cards(), QStringList()); // today has none
    QVERIFY(c.pressDay("Mittwoch, 2. Dezember 2026, 0 Termine"));
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    // Cards keep the order of the reply, which here is also the order of their hours.
    QCOMPARE(c.cards(), QStringList({"Erste Schülerin\n08:00 - Zeit: 45", "Zweiter\n10:15 - Zeit: 45",
                                     "Dritte\n13:45 - Zeit: 45"}));
    QCOMPARE(c.calendar().selectedDay->date(), QDate(2026, 12, 3));

    // A mouse click on a card opens its details with its position.
    bool asked = false;
    // The route is replaced so the test sees the argument the list passes; the third card, row 2,
    // must pass 2.
    c.window->context().navigator.addRoute("/update", [&](const QVariant &arg) {
        asked = arg.toInt() == 2;
        return new QWidget;
    });
    const QRect third = c.list()->visualRect(c.list()->model()->index(2, 0));
    QTest::mouseClick(c.list()->viewport(), Qt::LeftButton, {}, third.center());
    QVERIFY(asked);
    // The details screen is pushed on top of the calendar, which stays below it.
    QCOMPARE(c.window->context().navigator.routeNames(), QStringList({"/", "/update"}));
}

void tst_home::cardsShowPaymentAndType()
{
    Calendar c;
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    // Rows 0 to 2 are events 1 to 3 of kWeek: paid, unpaid exam drive, and the one with the
    // unreadable colour and empty payment.
    const QImage paid = rowImage(c.list(), 0), exam = rowImage(c.list(), 1), garbled = rowImage(c.list(), 2);
    // Green marks paid and red unpaid; the third card shows that an empty payment counts as
    // unpaid.
    QVERIFY(holds(paid, Qt::green) && !holds(paid, Qt::red));
    QVERIFY(holds(exam, Qt::red) && !holds(exam, Qt::green));
    QVERIFY(holds(garbled, Qt::red));
    QVERIFY(holds(paid, QColor("#3366CC")));
    QVERIFY(!holds(exam, QColor("#3366CC"))); // the exam picture instead of the type colour
    QVERIFY(holds(exam, QColor("#042E74")));
    QVERIFY(holds(garbled, QColor(0x9E, 0x9E, 0x9E))); // unreadable colour: neutral grey
}

// A screen reader hears what the card shows, the colours and picture included,
// and its press action opens the card like a tap.
void tst_home::cardsAreNamedAndPressedByAssistiveTechnology()
{
    Calendar c;
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(c.list());
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Termine"));
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        QCOMPARE(list->child(i)->role(), QAccessible::ListItem);
        // indexOfChild must give back the position each child was fetched by.
        QCOMPARE(list->indexOfChild(list->child(i)), i);
        names << list->child(i)->text(QAccessible::Name);
    }
    // The spoken name is built from the event: hour without seconds, minutes, student, type, then
    // payment; the data's "Pruefungsfahrt" is spoken with an umlaut, and both "0" and the empty
    // payment are read as not paid.
    QCOMPARE(names, QStringList({"08:00 Uhr, 45 Minuten, Erste Schülerin, Fahrstunde, bezahlt",
                                 "10:15 Uhr, 45 Minuten, Zweiter, Prüfungsfahrt, nicht bezahlt",
                                 "13:45 Uhr, 45 Minuten, Dritte, Autobahnfahrten, nicht bezahlt"}));
    // The second card's screen rectangle lies over the viewport's area in global coordinates, so a
    // tool that acts on that position reaches the card.
    QVERIFY(list->child(1)->rect().intersects(
        QRect(c.list()->viewport()->mapToGlobal(QPoint(0, 0)), c.list()->viewport()->size())));

    int opened = -1;
    c.window->context().navigator.addRoute("/update", [&](const QVariant &arg) {
        opened = arg.toInt();
        return new QWidget;
    });
    QAccessibleActionInterface *press = list->child(1)->actionInterface();
    QVERIFY(press);
    QCOMPARE(press->actionNames(), QStringList({QAccessibleActionInterface::pressAction()}));
    // The press action opens the card just as a mouse click does, passing its row.
    press->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(opened, 1);

    // Another day: the same list names that day's cards.
    c.window->context().navigator.pop();
    QVERIFY(c.pressDay("Freitag, 4. Dezember 2026, 1 Termin"));
    // After going back to the calendar, the interface fetched before the day change already
    // reports the new day's cards.
    QCOMPARE(list->childCount(), 1);
    QCOMPARE(list->child(0)->text(QAccessible::Name),
             QStringLiteral("08:30 Uhr, 45 Minuten, Vierter, Fahrstunde, bezahlt"));
}

void tst_home::titleAndActions_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addRow("instructor") << false;
    QTest::addRow("administrator") << true;
}

void tst_home::titleAndActions()
{
    QFETCH(bool, admin);
    Calendar c(admin);
    // Both rows expect the same title and a logout button; only isAdmin differs.
    auto *bar = c.home->findChild<TitleBar *>();
    QCOMPARE(bar->title(), QStringLiteral("Annas Kalender"));
    QCOMPARE(c.calendar().isAdmin, std::optional<bool>(admin));
    QVERIFY(ui::find<QToolButton>(c.window, "Abmelden"));
    // The first events request carries the preset token, instructor id 7 and the start moment's
    // day at midnight, written with milliseconds.
    const FakeBackend::Request events = c.t.backend.requestsTo(kEvents).at(0);
    QCOMPARE(events.field("token"), QStringLiteral("tok-1"));
    QCOMPARE(events.field("id"), QStringLiteral("7"));
    QCOMPARE(events.field("date"), QStringLiteral("2026-12-17 00:00:00.000"));
    // Sent beside the events request, so it may reach the backend after that reply.
    QTRY_COMPARE(c.requests(kConfig), 1);
}

void tst_home::pagesStayWithinThreeMonths()
{
    Calendar c;
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    auto *next = ui::find<QToolButton>(c.window, "Nächste Seite");
    auto *previous = ui::find<QToolButton>(c.window, "Vorherige Seite");
    // One page forward and back again keeps the selected day and its cards.
    ui::click(next);
    QVERIFY(ui::find<QLabel>(c.window, "Januar 2027"));
    ui::click(previous);
    QVERIFY(ui::find<QLabel>(c.window, "Dezember 2026"));
    QCOMPARE(c.calendar().selectedDay->date(), QDate(2026, 12, 3));
    QCOMPARE(c.cards().size(), 3);
    // From the start month the third press reaches the last allowed page, three months ahead; the
    // later presses find the button disabled.
    for (int i = 0; i < 6; ++i)
        ui::click(next);
    QVERIFY(ui::find<QLabel>(c.window, "März 2027"));
    QVERIFY(!next->isEnabled());
    // Back from that page the sixth press reaches the first allowed page, three months before the
    // start month; the rest find previous disabled.
    for (int i = 0; i < 9; ++i)
        ui::click(previous);
    QVERIFY(ui::find<QLabel>(c.window, "September 2026"));
    QVERIFY(!previous->isEnabled());
    // Wheel turns pages too.
    QWheelEvent down(QPointF(50, 200), c.view()->mapToGlobal(QPointF(50, 200)), {}, QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    // A wheel turn down, an angle delta of -120 (one notch), pages one month forward.
    QCoreApplication::sendEvent(c.view(), &down);
    QVERIFY(ui::find<QLabel>(c.window, "Oktober 2026"));
}

void tst_home::formatButtonNamesTheNextFormat()
{
    Calendar c;
    using F = calendarOperations::Format;
    // Each button names the format it switches to, so the label to press next follows from the
    // format just set; after the month format the first label shows again, three formats in a
    // cycle.
    const QList<std::pair<QString, F>> cycle{{"2 Wochen", F::TwoWeeks}, {"Woche", F::Week}, {"Monat", F::Month}};
    for (const auto &[label, format] : cycle) {
        auto *button = ui::find<QPushButton>(c.window, label);
        QVERIFY2(button, qPrintable(label));
        ui::click(button);
        QCOMPARE(c.calendar().calendarFormat, format);
    }
    QVERIFY(ui::find<QPushButton>(c.window, "2 Wochen"));
}

void tst_home::longPressSelectsARange()
{
    Calendar c;
    CalendarView *view = c.view();
    // dayRect gives each day's cell, so the presses land on those days' centres.
    const QPoint third = view->dayRect(QDate(2026, 12, 3)).center();
    const QPoint fifth = view->dayRect(QDate(2026, 12, 5)).center();
    QTest::mousePress(view, Qt::LeftButton, {}, third);
    // Range mode starts while the button is still held, which QTRY waits for; the long-pressed day
    // becomes the range start and the next click its end.
    QTRY_VERIFY(view->rangeMode());
    QTest::mouseRelease(view, Qt::LeftButton, {}, third);
    QTest::mouseClick(view, Qt::LeftButton, {}, fifth);
    QCOMPARE(c.calendar().rangeStart->date(), QDate(2026, 12, 3));
    QCOMPARE(c.calendar().rangeEnd->date(), QDate(2026, 12, 5));
    // All events of the three days in the range: 3 + 1 + 1.
    QCOMPARE(c.cards().size(), 5);
    // The drawing after the range marks the current moment as the selected day.
    QCOMPARE(c.calendar().selectedDay->date(), QDate(2026, 12, 17));
    // Another long press returns to single days.
    QTest::mousePress(view, Qt::LeftButton, {}, fifth);
    QTRY_VERIFY(!view->rangeMode());
    QTest::mouseRelease(view, Qt::LeftButton, {}, fifth);
    QVERIFY(!c.calendar().rangeStart);
    // Back in single-day mode the long-pressed day is the one shown, with its one card.
    QCOMPARE(c.cards(), QStringList({"Fünfte\n08:30 - Zeit: 45"}));
}

void tst_home::arrowKeysMoveTheSelection()
{
    Calendar c;
    QVERIFY(c.pressDay("Mittwoch, 2. Dezember 2026, 0 Termine"));
    c.view()->setFocus();
    // Right moves one day forward; Up moves seven days back, here into the previous month, and the
    // page follows.
    QTest::keyClick(c.view(), Qt::Key_Right);
    QCOMPARE(c.calendar().selectedDay->date(), QDate(2026, 12, 3));
    QCOMPARE(c.cards().size(), 3);
    QTest::keyClick(c.view(), Qt::Key_Up); // into November: the page follows
    QCOMPARE(c.calendar().selectedDay->date(), QDate(2026, 11, 26));
    QVERIFY(ui::find<QLabel>(c.window, "November 2026"));
}

void tst_home::pollerReloadsWhenTheCounterMoves()
{
    Calendar c;
    notify &poller = c.window->context().poller;
    // A 50 ms period fits several polls into each short QTRY wait.
    poller.setPeriodMs(50);
    QCOMPARE(c.requests(kEvents), 1); // the first drawing
    QTRY_COMPARE(c.requests(kEvents), 2); // the first poll always reloads
    const int polls = c.requests(kNotify);
    // At least three more polls with the counter still at 17.
    QTRY_VERIFY(c.requests(kNotify) >= polls + 3);
    QCOMPARE(c.requests(kEvents), 2); // unchanged counter
    c.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"18"}])"));
    QTRY_COMPARE(c.requests(kEvents), 3);
    // Going back to 17 reloads as well: any change of the counter counts, not only a rise.
    c.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"17"}])"));
    QTRY_COMPARE(c.requests(kEvents), 4);
    // One config request goes with each events load: the first drawing and three reloads.
    QTRY_COMPARE(c.requests(kConfig), 4); // each reload fetches the lookup lists too
    // A poll sends the token and nothing else.
    QCOMPARE(c.t.backend.requestsTo(kNotify).last().fieldNames(), QStringList({"token"}));
}

void tst_home::pollerIgnoresRefusalsAndNumbers()
{
    Calendar c;
    // A refusal in the notify reply neither reloads nor ends the session.
    c.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"error":"invalid token"}])"));
    c.window->context().poller.setPeriodMs(50);
    const int polls = c.requests(kNotify);
    QTRY_VERIFY(c.requests(kNotify) >= polls + 3);
    // A counter sent as a JSON number rather than a string is ignored as well.
    c.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":18}])"));
    QTRY_VERIFY(c.requests(kNotify) >= polls + 6);
    // Not even the first poll reloaded, since none of these replies held a counter the poller
    // takes.
    QCOMPARE(c.requests(kEvents), 1);
    // The "login" setting and the route show the user is still signed in.
    QCOMPARE(c.t.settings().value("login").toBool(), true);
    QCOMPARE(c.window->context().navigator.routeNames(), QStringList({"/"}));
}

void tst_home::onePollerPerRun()
{
    Calendar c;
    Navigator &nav = c.window->context().navigator;
    // Each pass shows the calendar again with a reload, as switching instructors does, so there
    // are 1 + 3 = 4 events loads.
    for (int i = 0; i < 3; ++i) { // as after three instructor switches
        c.calendar().needsReload = true;
        nav.pushAndRemoveAll("/");
    }
    QTRY_COMPARE(c.requests(kEvents), 4);
    notify &poller = c.window->context().poller;
    poller.setPeriodMs(100);
    const int before = c.requests(kNotify);
    // At 100 ms a single poller makes about ten polls in 1050 ms; the range leaves room for timer
    // jitter, while four pollers would make about forty.
    QTest::qWait(1050);
    const int polls = c.requests(kNotify) - before;
    QVERIFY2(polls >= 5 && polls <= 12, qPrintable(QString::number(polls)));
}

void tst_home::overlappingPollsReloadOnce()
{
    Calendar c;
    notify &poller = c.window->context().poller;
    FakeBackend::Response slow = FakeBackend::json(R"([{"value":"17"}])");
    // Replies taking 300 ms at a 60 ms period leave about five polls under way at once.
    slow.delayMs = 300; // several polls are under way at once
    c.t.backend.setAnswer(kNotify, slow);
    poller.setPeriodMs(60);
    QTRY_COMPARE(c.requests(kEvents), 2); // the first value seen
    slow.body = R"([{"value":"18"}])";
    c.t.backend.setAnswer(kNotify, slow);
    const int before = c.requests(kNotify);
    // At least eight polls after the change, several of them answered with 18.
    QTRY_VERIFY(c.requests(kNotify) >= before + 8);
    // Lets the polls still under way come back before the loads are counted.
    QTest::qWait(400);
    QCOMPARE(c.requests(kEvents), 3); // 18 reloads once, however many polls saw it
}

void tst_home::pollerOutlivesLogoutAndTakesTheNewToken()
{
    Calendar c;
    c.window->context().poller.setPeriodMs(50);
    QTRY_COMPARE(c.requests(kEvents), 2); // the first poll's reload is over
    ui::click(ui::find<QToolButton>(c.window, "Abmelden"));
    c.t.backend.setAnswer(kLogin,
                          FakeBackend::json(R"([{"user_type_id":"2","token":"neu","user_id":"8","user_name":"Ben"}])"));
    ui::click(ui::find<QPushButton>(c.window, "ANMELDUNG"));
    QTRY_COMPARE(c.window->context().navigator.routeNames(), QStringList({"/"}));
    QTRY_COMPARE(c.t.backend.requestsTo(kNotify).last().field("token"), QStringLiteral("neu"));
    QTRY_COMPARE(c.t.backend.requestsTo(kEvents).last().field("id"), QStringLiteral("8"));
    QVERIFY(c.window->context().poller.isRunning());
}

void tst_home::failedReloadKeepsTheCardsAndTriesAgain_data()
{
    QTest::addColumn<FakeBackend::Response>("failure");
    QTest::addRow("status 500") << FakeBackend::json("[]", 500);
    FakeBackend::Response hang;
    // The FakeBackend never answers such a request; the test's 300 ms request timeout then makes
    // it fail.
    hang.hang = true;
    QTest::addRow("no answer") << hang;
}

void tst_home::failedReloadKeepsTheCardsAndTriesAgain()
{
    QFETCH(FakeBackend::Response, failure);
    Calendar c;
    // Short enough that the unanswered case fails well inside the QTRY waits.
    c.window->context().backend.setTimeoutMs(300);
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    const QStringList cards = c.cards();
    QCOMPARE(cards.size(), 3);
    notify &poller = c.window->context().poller;
    poller.setPeriodMs(50);
    QTRY_COMPARE(c.requests(kEvents), 2); // the first poll's reload
    // From here on the test polls by hand, so that no poll slips in between
    // what it looks at.
    poller.setPeriodMs(3'600'000);
    TitleBar *bar = c.home->titleBar();
    QCOMPARE(bar->notice(), QString());

    // enqueue applies only to the next events request; later ones get the standing answer again,
    // which is why the second reload succeeds.
    c.t.backend.enqueue(kEvents, failure);
    c.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"18"}])"));
    // check() runs one poll at once.
    poller.check();
    QTRY_COMPARE(c.requests(kEvents), 3);
    // The notice names the time of the last successful load, taken from the test clock.
    QTRY_COMPARE(bar->notice(), QStringLiteral("Nicht aktuell · Stand 09:30"));
    // The cards and events of the last good load stay.
    QCOMPARE(c.cards(), cards);
    QCOMPARE(c.calendar().events.size(), 3);
    QCOMPARE(bar->title(), QStringLiteral("Annas Kalender"));

    // The next poll sees the same counter and reloads again, which succeeds.
    c.t.clock->time = QDateTime(QDate(2026, 12, 17), QTime(9, 45));
    // The clock moves first so the successful load's time can be told apart from the first one's.
    poller.check();
    QTRY_COMPARE(c.requests(kEvents), 4);
    QTRY_COMPARE(bar->notice(), QString());
    QCOMPARE(c.cards(), cards);
    // The counter counts as seen only after its reload succeeded; that is why the second poll with
    // 18 reloaded again.
    QTRY_COMPARE(poller.lastValue(), std::optional<qint64>(18)); // 18 is seen now
    // With 18 seen, these polls load nothing more.
    poller.check();
    poller.check();
    QTest::qWait(300);
    QCOMPARE(c.requests(kEvents), 4);
    // loadedAt is the test clock's time at the successful reload.
    QCOMPARE(c.calendar().loadedAt->time(), QTime(9, 45));
}

void tst_home::unansweredPollsMarkTheTitleBar()
{
    // The requests' own bound stays long: a poll has a shorter one of its own.
    Calendar c;
    notify &poller = c.window->context().poller;
    // A hanging poll is given up after 150 ms, long before the backend's own request timeout.
    poller.setPollTimeoutMs(150);
    poller.setPeriodMs(50);
    QTRY_COMPARE(c.requests(kEvents), 2);
    TitleBar *bar = c.home->titleBar();
    FakeBackend::Response hang;
    hang.hang = true;
    c.t.backend.setAnswer(kNotify, hang);
    // The notice appears in the title bar while the title stays, and it is exposed as an alert
    // message.
    QTRY_COMPARE(bar->notice(), QStringLiteral("Keine Verbindung zum Server"));
    QCOMPARE(bar->title(), QStringLiteral("Annas Kalender"));
    QCOMPARE(ui::accessibleNames(c.window, QAccessible::AlertMessage), QStringList({"Keine Verbindung zum Server"}));
    QVERIFY(!poller.connected());
    // Still readable: a day shows its cards.
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    QCOMPARE(c.cards().size(), 3);

    // The first answered poll clears the notice, the connection state and the alert.
    c.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"17"}])"));
    QTRY_COMPARE(bar->notice(), QString());
    QVERIFY(poller.connected());
    QCOMPARE(ui::accessibleNames(c.window, QAccessible::AlertMessage), QStringList());
}

void tst_home::addButtonCoversNoCardAndDimsUnderDialogs()
{
    QByteArray longDay = "[";
    for (int i = 0; i < 10; ++i) {
        // rightJustified pads the hour to two digits, so 7 gives "07".
        const QByteArray hour = QByteArray::number(7 + i).rightJustified(2, '0') + ":00:00";
        longDay += (i ? "," : "")
                   + appointment(QByteArray::number(i + 1).constData(), "2026-12-03", "Schüler", "Pruefungsfahrt",
                                 "#3366CC", "1", hour.constData());
    }
    longDay += "]";
    // All ten share one date, so the calendar holds one day.
    Calendar c(false, longDay, 1);
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 10 Termine"));
    AppointmentList *list = c.list();
    list->scrollToBottom();
    QScrollBar *bar = list->verticalScrollBar();
    // scrollToBottom and the bar's maximum both bring the last card into view before its place is
    // compared with the button's.
    bar->setValue(bar->maximum());
    auto *plus = ui::find<QToolButton>(c.window, "Hinzufügen");
    QVERIFY(plus);
    const QRect last = list->visualRect(list->model()->index(9, 0));
    // The card's rectangle is mapped into Home's coordinates to compare it with the button's
    // geometry.
    const QRect lastInHome(list->viewport()->mapTo(c.home, last.topLeft()), last.size());
    QVERIFY2(!lastInHome.intersects(plus->geometry()), "the button covers the last card");

    // Under the "Wählen" dialog the button is dimmed like the rest of the screen.
    const QPoint inButton = plus->mapTo(c.window, QPoint(plus->width() / 2, plus->height() - 8));
    // A point at the button's horizontal centre, 8 px above its lower edge, in window coordinates,
    // where the button shows the primary colour.
    QCOMPARE(c.window->grab().toImage().pixelColor(inButton), theme::primary);
    ui::click(plus);
    QTRY_VERIFY(c.window->findChild<QDialog *>("choice"));
    // Gives the dimming time to be painted before the grab.
    QTest::qWait(50);
    QVERIFY(c.window->grab().toImage().pixelColor(inButton) != theme::primary);
    // Also when the window changes its size under the dialog.
    c.window->resize(c.window->width() - 40, c.window->height() - 40);
    QTest::qWait(50);
    // The point is taken again after the resize, since the button may have moved with the window.
    const QPoint moved = plus->mapTo(c.window, QPoint(plus->width() / 2, plus->height() - 8));
    QVERIFY(c.window->grab().toImage().pixelColor(moved) != theme::primary);
}

void tst_home::cardListSettlesAtEveryCount_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize size : {QSize(1000, 760), QSize(1366, 768), QSize(1600, 1000), QSize(1920, 1080)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

// The room kept below the last card for the "+" button once made the list's
// scroll bar come and go without end (a core at full load, no answer to
// clicks) when the day had one card more than fits beside that room. The
// list comes to rest after a few passes at every count around that one,
// never scrolls sideways, and keeps every card whole.
void tst_home::cardListSettlesAtEveryCount()
{
    QFETCH(QSize, size);
    Calendar c;
    c.window->resize(size);
    AppointmentList *list = c.list();
    LayoutWatch watch(list);
    QVERIFY(watch.settle());
    // Setting the selected day's list directly changes the cards the list shows.
    EventList &shown = c.calendar().selectedEvents();
    shown.setValue(cardsOfADay(1));
    QVERIFY(watch.settle());
    // All cards have the height of the first.
    const int card = list->visualRect(list->model()->index(0, 0)).height();
    // The room the test expects below the last card: the button's height plus 16 and 8 px.
    const int room = ui::find<QToolButton>(c.window, "Hinzufügen")->height() + 16 + 8;
    // How many cards the viewport holds without that room; the loop runs to two beyond it, across
    // the count where the list starts to overflow.
    const int fitting = list->viewport()->height() / card;
    QVERIFY(fitting >= 2);

    for (int count = 1; count <= fitting + 2; ++count) {
        shown.setValue(cardsOfADay(count));
        QVERIFY2(watch.settle(), qPrintable(QStringLiteral("%1 cards: the layout never settles").arg(count)));
        QVERIFY2(watch.resizes <= 4, qPrintable(QStringLiteral("%1 cards: %2 passes").arg(count).arg(watch.resizes)));
        QVERIFY2(!watch.sideways, qPrintable(QStringLiteral("%1 cards: a sideways scroll bar").arg(count)));
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        // Overflow when cards plus room exceed the viewport: with 80 px cards, 80 px of room and a
        // 400 px viewport, four cards fill it exactly with no bar and a maximum of 0, five need a
        // bar with a maximum of 80.
        const bool overflows = count * card + room > list->viewport()->height();
        QCOMPARE(list->verticalScrollBar()->isVisible(), overflows);
        QCOMPARE(list->verticalScrollBar()->maximum(), std::max(0, count * card + room - list->viewport()->height()));
        // Every card spans the viewport, its colour square or exam picture inside it.
        const QRect last = list->visualRect(list->model()->index(count - 1, 0));
        QCOMPARE(last.width(), list->viewport()->width());
    }
}

// After a change the message bar shows for seconds (ten with "Rückgängig"):
// the "+" button stays where it was and takes the next click.
void tst_home::messagesLeaveTheAddButtonFree()
{
    Calendar c;
    auto *plus = ui::find<QToolButton>(c.window, "Hinzufügen");
    QVERIFY(plus);
    // The button's place in window coordinates before any message shows.
    const QRect before(plus->mapTo(c.window, QPoint(0, 0)), plus->size());
    Messenger &messenger = c.window->context().messenger;
    // Both kinds of message are sent, with and without an action, before the bar is checked.
    messenger.offer(QStringLiteral("Termin verschoben."), QStringLiteral("Rückgängig"), [] {});
    messenger.show(QStringLiteral("Erfolgreich hinzugefügt."));
    QVERIFY(messenger.bar() && messenger.bar()->isVisible());
    const QRect bar = messenger.bar()->geometry();
    QVERIFY2(!bar.intersects(before), "the message bar covers the button");
    // The bar starts at the window's left edge and reaches its bottom row.
    QVERIFY(bar.bottom() >= c.window->height() - 1 && bar.left() == 0);
    QCOMPARE(QRect(plus->mapTo(c.window, QPoint(0, 0)), plus->size()), before);
    // A click at the button's place reaches it.
    QCOMPARE(c.window->childAt(before.center()), plus);
    QTest::mouseClick(plus, Qt::LeftButton);
    // The click opens the choice dialog.
    QTRY_VERIFY(c.window->findChild<QDialog *>("choice"));

    // Also after the window changes its size, and once a screen over the calendar closes.
    c.window->context().navigator.pop();
    // At 1366 by 768 the bar's bottom is row 767, the window's last pixel row.
    c.window->resize(1366, 768);
    QTRY_COMPARE(messenger.bar()->geometry().bottom(), 767);
    // The login screen covers the calendar and its button.
    QWidget *top = c.window->context().navigator.push(QStringLiteral("/login"));
    QCOMPARE(messenger.bar()->width(), c.window->width()); // no button there: the whole width
    // After that screen closes the bar leaves the button free again.
    c.window->context().navigator.pop(top);
    const QRect moved(plus->mapTo(c.window, QPoint(0, 0)), plus->size());
    QVERIFY(!messenger.bar()->geometry().intersects(moved));
    QCOMPARE(c.window->childAt(moved.center()), plus);
}

void tst_home::anotherInstructorOfflineShowsNothingOfThePrevious_data()
{
    QTest::addColumn<FakeBackend::Response>("failure");
    QTest::addRow("status 500") << FakeBackend::json("[]", 500);
    FakeBackend::Response hang;
    hang.hang = true;
    QTest::addRow("no answer") << hang;
}

// The title names the newly chosen instructor; the list below it held the
// previous one's cards when that instructor's calendar could not be loaded.
void tst_home::anotherInstructorOfflineShowsNothingOfThePrevious()
{
    QFETCH(FakeBackend::Response, failure);
    // An administrator, who may switch instructors.
    Calendar c(true);
    AppContext &app = c.window->context();
    app.backend.setTimeoutMs(300);
    // An hour-long period keeps polls from starting reloads during the test.
    app.poller.setPeriodMs(3'600'000);
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    QCOMPARE(c.cards().size(), 3);
    const int loads = c.requests(kEvents);

    // Offline, the administrator switches to Ben (what the users list does).
    c.t.backend.setAnswer(kEvents, failure);
    app.loginState.switchInstructor(8, QStringLiteral("Ben"));
    c.calendar().needsReload = true;
    c.calendar().currentUser = app.loginState.currentUser();
    c.calendar().notify();
    QCOMPARE(c.home->titleBar()->title(), QStringLiteral("Bens Kalender"));
    // The old cards go at once, before the failing load has ended.
    QCOMPARE(c.cards(), QStringList()); // none of Anna's while Ben's load is under way
    QTRY_COMPARE(c.requests(kEvents), loads + 1);
    // stale is set once the new instructor's load has failed.
    QTRY_VERIFY(c.calendar().stale);
    QCOMPARE(c.cards(), QStringList());
    QVERIFY(c.calendar().events.isEmpty());
    // The day is now named with 0 appointments.
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 0 Termine"));
    QCOMPARE(c.cards(), QStringList());
    // With nothing kept for this instructor, the day total explains the empty list and the title
    // bar says the calendar was not loaded, not that it is out of date.
    QCOMPARE(c.home->dayTotal()->text(), QStringLiteral("Der Kalender konnte nicht geladen werden."));
    QCOMPARE(c.home->titleBar()->notice(), QStringLiteral("Kalender nicht geladen"));
    QCOMPARE(c.home->titleBar()->title(), QStringLiteral("Bens Kalender"));

    // Back to Anna, still offline: her calendar kept from its last load, marked as not current.
    app.loginState.switchInstructor(7, QStringLiteral("Anna"));
    c.calendar().needsReload = true;
    c.calendar().currentUser = app.loginState.currentUser();
    c.calendar().notify();
    // The earlier instructor's calendar comes back from what was kept at its last successful load,
    // although the events request still fails.
    QTRY_COMPARE(c.calendar().events.size(), 3);
    QCOMPARE(c.home->titleBar()->notice(), QStringLiteral("Nicht aktuell · Stand 09:30"));
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    QCOMPARE(c.cards().size(), 3);
}

void tst_home::startWithoutTheServerShowsTheKeptCalendar()
{
    Calendar c;
    // The calendar is kept in calendar.json in the data directory.
    const QString kept = QDir(c.t.directories->data()).filePath("calendar.json");
    QTRY_VERIFY(QFile::exists(kept));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther;
    // Neither group nor others may read or write the file; the owner's bits are not checked.
    QCOMPARE(QFile::permissions(kept) & others, QFileDevice::Permissions());

    // The next run starts a day later while the server fails.
    c.t.startTime = QDateTime(QDate(2026, 12, 18), QTime(7, 0));
    // The next start is a day later, and the events request fails with status 500.
    c.t.backend.setAnswer(kEvents, FakeBackend::json("[]", 500));
    // restart builds a new window, so both pointers are taken again from it.
    c.window = &c.t.restart();
    c.home = qobject_cast<Home *>(c.window->context().navigator.current());
    QTRY_COMPARE(c.calendar().events.size(), 3);
    // With the load on an earlier day the notice shows day and month along with the time.
    QCOMPARE(c.home->titleBar()->notice(), QStringLiteral("Nicht aktuell · Stand 17.12. 09:30"));
    QVERIFY(c.pressDay("Donnerstag, 3. Dezember 2026, 3 Termine"));
    QCOMPARE(c.cards().size(), 3);

    // The server answers: the calendar reloads and the mark goes.
    c.t.backend.setAnswer(
        kEvents, FakeBackend::json("[" + appointment("9", "2026-12-04", "Neu", "Fahrstunde", "#3366CC", "1") + "]"));
    // The first poll always reloads, which brings the new reply.
    c.window->context().poller.setPeriodMs(50);
    QTRY_COMPARE(c.home->titleBar()->notice(), QString());
    QCOMPARE(c.calendar().events.size(), 1);
    QCOMPARE(c.cards(), QStringList());
}

void tst_home::keptCalendarGoesWhenTheSessionEnds_data()
{
    QTest::addColumn<bool>("logout");
    QTest::addRow("logout") << true;
    QTest::addRow("invalid token") << false;
}

void tst_home::keptCalendarGoesWhenTheSessionEnds()
{
    QFETCH(bool, logout);
    Calendar c;
    const QString kept = QDir(c.t.directories->data()).filePath("calendar.json");
    QTRY_VERIFY(QFile::exists(kept));
    // Both ways of ending the session must delete the kept file; the invalid-token case starts a
    // load by calling getEvents directly, so the refusal arrives without a poll.
    if (logout) {
        ui::click(ui::find<QToolButton>(c.window, "Abmelden"));
    } else {
        c.t.backend.setAnswer(kEvents, FakeBackend::json(R"([{"error":"invalid token"}])"));
        Home::getEvents(c.window->context(), c.home);
    }
    QTRY_VERIFY(!QFile::exists(kept));
    // The events in memory go as well.
    QVERIFY(c.calendar().events.isEmpty());
}

QTEST_MAIN(tst_home)
#include "tst_home.moc"
