// An appointment change on its way: sent once while it is under way, and
// said so; one that gets no answer says so where the user looks; the
// calendar shows the backend's state at once after it; and the window does
// not close over a changed form or a change under way.
#include "DragFixture.h"
#include "Endpoints.h"
#include "SchoolFixture.h"
#include "components/DropDown.h"
#include "components/Sheet.h"
#include "core/backend/Backend.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

using namespace school;

namespace {
const QByteArray kOk = R"({"successful":"true"})";
const QString kSaving = QStringLiteral("Wird gespeichert …");
const QString kNotSaved = QStringLiteral("Nicht gespeichert: keine Antwort vom Server. Bitte erneut versuchen.");

// The appointment screen of kind, ready to save: "add" (Jan Ost picked),
// "newstudent" (a name that is no student's, created on saving),
// "series" (the same, "Wöchentlich wiederholen" ticked: four weeks) or
// "details" (the first card).
QWidget *openReady(MyApp &window, const QString &kind)
{
    if (kind == u"details")
        return openCard(window, 0);
    Add *add = openAdd(window);
    if (add && kind == u"newstudent") {
        auto *field = ui::find<QLineEdit>(add, "Name des Schüler");
        if (!field)
            return nullptr;
        ui::type(field, QStringLiteral("Neu Ling"));
        return add;
    }
    if (!add || !ui::pickStudent(add, "jan", "Jan Ost"))
        return nullptr;
    if (kind == u"series")
        ui::click(ui::find<QCheckBox>(add, "Wöchentlich wiederholen"));
    return add;
}

QAbstractButton *control(QWidget *screen, const QString &name)
{
    return ui::find<QAbstractButton>(screen, name);
}

// The screen's line under its title bar ("" while it is hidden).
QString notice(QWidget *screen)
{
    auto *line = screen->findChild<QLabel *>("savingNotice");
    return line && line->isVisible() ? line->text() : QString();
}

qsizetype changesSent(const FakeBackend &backend)
{
    qsizetype n = 0;
    for (const char *path : {endpoint::kAddEvent, endpoint::kAddEvents, endpoint::kUpdateEvent, endpoint::kDeleteEvent})
        n += backend.requestsTo(path).size();
    return n;
}

FakeBackend::Response slow(const QByteArray &body, int ms = 800)
{
    FakeBackend::Response r = FakeBackend::json(body);
    r.delayMs = ms;
    return r;
}

FakeBackend::Response never()
{
    FakeBackend::Response r;
    r.hang = true;
    return r;
}

} // namespace

class tst_changes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { config::replaceDefault({}); }

    void oneChangeAtATime_data();
    void oneChangeAtATime();
    void unansweredChangeStaysInTheScreen_data();
    void unansweredChangeStaysInTheScreen();
    void calendarReloadsAtOnce_data();
    void calendarReloadsAtOnce();
    void moveAndUndoShowWhileUnderWay();
    void unansweredMoveSaysSo();
    void closingAsksForAChangedForm();
    void closingWaitsForAChangeUnderWay_data();
    void closingWaitsForAChangeUnderWay();
};

void tst_changes::oneChangeAtATime_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("underWay");
    QTest::addRow("new: Hinzufügen, the icon, Hinzufügen")
        << "add" << QStringList{"Hinzufügen", "Speichern", "Hinzufügen"} << endpoint::kAddEvent << kSaving;
    QTest::addRow("new student: Hinzufügen, the icon")
        << "newstudent" << QStringList{"Hinzufügen", "Speichern"} << endpoint::kAddStudent << kSaving;
    QTest::addRow("series: Hinzufügen twice")
        << "series" << QStringList{"Hinzufügen", "Hinzufügen"} << endpoint::kAddEvents << kSaving;
    QTest::addRow("details: Aktualisieren twice, the icon")
        << "details" << QStringList{"Aktualisieren", "Aktualisieren", "Speichern"} << endpoint::kUpdateEvent << kSaving;
    QTest::addRow("details: Löschen twice, then Aktualisieren")
        << "details" << QStringList{"Löschen", "Löschen", "Aktualisieren"} << endpoint::kDeleteEvent
        << "Wird gelöscht …";
}

// With the backend slow to answer, the first press sends and the screen says
// so; further presses send nothing until the reply is read.
void tst_changes::oneChangeAtATime()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, presses);
    QFETCH(QString, path);
    QFETCH(QString, underWay);
    TestApp t;
    MyApp &window = *start(t);
    QWidget *screen = openReady(window, kind);
    QVERIFY(screen);
    t.backend.setAnswer(endpoint::kAddEvent, FakeBackend::json(kOk)); // after a new student
    t.backend.setAnswer(path, slow(kOk));
    t.backend.clearRequests();
    for (const QString &name : presses) {
        QAbstractButton *button = control(screen, name);
        QVERIFY2(button, qPrintable(name));
        ui::click(button);
    }
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 1);
    QTest::qWait(100);
    QCOMPARE(changesSent(t.backend) + t.backend.requestsTo(endpoint::kAddStudent).size(), 1);
    QCOMPARE(notice(screen), underWay);
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QCOMPARE(t.backend.requestsTo(path).size(), 1);
    QCOMPARE(changesSent(t.backend), 1);
}

void tst_changes::unansweredChangeStaysInTheScreen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("failure");
    QTest::addRow("new") << "add"
                         << "Hinzufügen" << endpoint::kAddEvent << kNotSaved;
    QTest::addRow("series") << "series"
                            << "Hinzufügen" << endpoint::kAddEvents << kNotSaved;
    QTest::addRow("change") << "details"
                            << "Aktualisieren" << endpoint::kUpdateEvent << kNotSaved;
    QTest::addRow("delete") << "details"
                            << "Löschen" << endpoint::kDeleteEvent
                            << "Nicht gelöscht: keine Antwort vom Server. Bitte erneut versuchen.";
}

// No answer within the time limit: the screen says that nothing was saved,
// keeps its values and sends again when asked; the message bar stays silent.
void tst_changes::unansweredChangeStaysInTheScreen()
{
    QFETCH(QString, kind);
    QFETCH(QString, press);
    QFETCH(QString, path);
    QFETCH(QString, failure);
    TestApp t;
    MyApp &window = *start(t);
    window.context().backend.setTimeoutMs(300);
    QWidget *screen = openReady(window, kind);
    QVERIFY(screen);
    const QStringList routes = window.context().navigator.routeNames();
    t.backend.setAnswer(path, never());
    t.backend.clearRequests();
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(control(screen, press));
    QTRY_COMPARE(notice(screen), failure);
    QCOMPARE(window.context().navigator.routeNames(), routes);
    QVERIFY(shown.isEmpty());
    QVERIFY(control(screen, press)->isEnabled());
    QCOMPARE(ui::find<QLineEdit>(screen, "Name des Schüler")->text(), QStringLiteral("Jan Ost"));

    t.backend.setAnswer(path, FakeBackend::json(kOk));
    ui::click(control(screen, press));
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 2);
    QCOMPARE(t.backend.requestsTo(path).at(1).body, t.backend.requestsTo(path).at(0).body);
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
}

void tst_changes::calendarReloadsAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("cards"); // the day's ids in the calendar's next reply
    QTest::addRow("new") << "add"
                         << "Hinzufügen" << endpoint::kAddEvent << kOk << QStringList{"101", "102", "103"};
    QTest::addRow("series") << "series"
                            << "Hinzufügen" << endpoint::kAddEvents
                            << QByteArray(R"({"successful":"true","activities_ids":"103,104,105,106"})")
                            << QStringList{"101", "102", "103"};
    QTest::addRow("change") << "details"
                            << "Aktualisieren" << endpoint::kUpdateEvent << kOk << QStringList{"101"};
    QTest::addRow("delete") << "details"
                            << "Löschen" << endpoint::kDeleteEvent << kOk << QStringList{"102"};
}

// The calendar asks for the appointments right after an accepted change,
// not at the next change poll.
void tst_changes::calendarReloadsAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, press);
    QFETCH(QString, path);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, cards);
    TestApp t;
    MyApp &window = *start(t);
    QWidget *screen = openReady(window, kind);
    QVERIFY(screen);
    QJsonArray after;
    for (const QString &id : cards)
        after.append(school::event(id, "Jan Ost", "08:30:00", "0"));
    t.backend.setAnswer(kEvents, FakeBackend::json(json(after)));
    t.backend.setAnswer(path, FakeBackend::json(reply));
    ui::click(control(screen, press));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QTRY_COMPARE_WITH_TIMEOUT(window.context().calendar.selectedEvents().value().size(), cards.size(), 1500);
}

// A move says that it is under way and is the only one sent meanwhile, by
// drag or by "Verschieben…"; its "Rückgängig" says so as well.
void tst_changes::moveAndUndoShowWhileUnderWay()
{
    TestApp t;
    MyApp &window = *start(t);
    Home *home = window.findChild<Home *>();
    Messenger &messenger = window.context().messenger;
    t.backend.setAnswer(kUpdateEvent, slow(kOk));
    t.backend.clearRequests();
    school::dragOver(home->calendarView(), "101", QDate(2026, 12, 16));
    school::dragOver(home->calendarView(), "102", QDate(2026, 12, 15));
    Q_EMIT home->appointmentList()->moveRequested(1);
    QTest::qWait(100);
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    QVERIFY(!visibleSheet(window, "moveDialog"));
    QCOMPARE(messenger.current(), QStringLiteral("Wird verschoben …"));
    QTRY_COMPARE(messenger.current(), QStringLiteral("Verschoben auf Mi, 16.12. 08:30"));
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);

    QPushButton *undo = messenger.bar()->action();
    QVERIFY(undo);
    ui::click(undo);
    QTRY_COMPARE(messenger.current(), QStringLiteral("Wird rückgängig gemacht …"));
    QTRY_COMPARE(messenger.current(), QStringLiteral("Rückgängig gemacht."));
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).size(), 2);

    // Over now: the next drag goes.
    school::dragOver(home->calendarView(), "102", QDate(2026, 12, 15));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 3);
}

void tst_changes::unansweredMoveSaysSo()
{
    TestApp t;
    MyApp &window = *start(t);
    window.context().backend.setTimeoutMs(300);
    Home *home = window.findChild<Home *>();
    t.backend.setAnswer(kUpdateEvent, never());
    t.backend.clearRequests();
    school::dragOver(home->calendarView(), "101", QDate(2026, 12, 16));
    QTRY_COMPARE(window.context().messenger.current(),
                 QStringLiteral("Nicht verschoben: keine Antwort vom Server. Bitte erneut versuchen."));
    // It may be tried again.
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    school::dragOver(home->calendarView(), "101", QDate(2026, 12, 16));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 2);
    QTRY_COMPARE(window.context().messenger.current(), QStringLiteral("Verschoben auf Mi, 16.12. 08:30"));
}

// The window's close button asks as Escape does before a changed form goes.
void tst_changes::closingAsksForAChangedForm()
{
    TestApp t;
    MyApp &window = *start(t);
    Update *update = openCard(window, 0);
    QVERIFY(update);
    auto *type = ui::find<DropDown>(update, "Stundenart");
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Down);

    QVERIFY(!window.close());
    QPointer<Sheet> question = visibleSheet(window, "discardChanges");
    QVERIFY(question);
    ui::click(ui::find<QPushButton>(question, "Weiter bearbeiten"));
    QTRY_VERIFY(!question || !question->isVisible());
    QVERIFY(window.isVisible());
    QCOMPARE(top<Update>(window), update);

    QVERIFY(!window.close());
    question = visibleSheet(window, "discardChanges");
    QVERIFY(question);
    ui::click(ui::find<QPushButton>(question, "Verwerfen"));
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty());
}

void tst_changes::closingWaitsForAChangeUnderWay_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addRow("accepted: then it closes") << true;
    QTest::addRow("no answer: the form stays and asks") << false;
}

// Closed while a save is under way, the window waits for its reply: it
// closes once the save is accepted; a save that got no answer leaves the
// form as it was, and the question before its changes go.
void tst_changes::closingWaitsForAChangeUnderWay()
{
    QFETCH(bool, answered);
    TestApp t;
    MyApp &window = *start(t);
    if (!answered)
        window.context().backend.setTimeoutMs(500);
    QWidget *screen = openReady(window, "add");
    QVERIFY(screen);
    t.backend.setAnswer(endpoint::kAddEvent, answered ? slow(kOk) : never());
    ui::click(control(screen, "Hinzufügen"));
    QVERIFY(!window.close());
    QTest::qWait(100);
    QVERIFY(window.isVisible());
    if (answered) {
        QTRY_VERIFY(!window.isVisible());
        return;
    }
    QTRY_COMPARE(notice(screen), kNotSaved);
    QTRY_VERIFY(visibleSheet(window, "discardChanges"));
    QVERIFY(window.isVisible());
    QCOMPARE(ui::find<QLineEdit>(screen, "Name des Schüler")->text(), QStringLiteral("Jan Ost"));
}

QTEST_MAIN(tst_changes)
#include "tst_changes.moc"
