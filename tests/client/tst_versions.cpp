// Nothing a user does is lost: every change names the version the user saw,
// a change made elsewhere since is caught and shown ("Inzwischen geändert"),
// the details screen shows the appointment's "Verlauf", and an administrator
// brings deleted appointments back ("Gelöschte Termine").
#include "DragFixture.h"
#include "Endpoints.h"
#include "SchoolFixture.h"
#include "appointments/AppointmentForm.h"
#include "appointments/DeletedEventsScreen.h"
#include "components/SuggestionField.h"
#include "core/config/records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>

using namespace school;

namespace {
// Success reply set as the answer of the write paths under test.
const QByteArray kOk = R"({"successful":"true"})";

// An appointment of Anna (user 7, the shown instructor), with its own ids and version.
QJsonObject booked(const QString &id, const QString &day, const QString &hour, const QString &minutes,
                   const QString &student = QStringLiteral("Anna Berg"), const QString &version = QStringLiteral("3"))
{
    // Starts from the fixture's event and fills in the fields the forms and the version checks
    // read.
    QJsonObject e = school::event(id, student, hour, QStringLiteral("1"));
    e["activities_date"] = day;
    e["activities_time"] = minutes;
    e["user_name"] = "Anna";
    // Anna Berg gets student id 40; any other name gets 50.
    e["students_id"] = student == u"Anna Berg" ? "40" : "50";
    e["activity_type_id"] = "1";
    e["lesson_type_id"] = "4";
    e["user_id"] = "7";
    e["meeting_place_id"] = "7";
    // The version defaults to "3", the one the tests expect the first save to name.
    e["version"] = version;
    return e;
}

// 17 December: the one to change (08:30, 45 minutes, version 3) and another at
// 11:00; 21 December: eight hours from noon.
QJsonArray month()
{
    // Two days hold appointments: 17 December (ids 1 and 2) and 21 December (ids 4 and 5,
    // 12:00–16:00 and 16:00–20:00, together 480 minutes).
    return {booked("1", "2026-12-17", "08:30:00", "45"), booked("2", "2026-12-17", "11:00:00", "45", "Jan Ost"),
            booked("4", "2026-12-21", "12:00:00", "240", "Jan Ost"),
            booked("5", "2026-12-21", "16:00:00", "240", "Jan Ost")};
}

// The school's lists, each record with a version.
QJsonObject versionedLists()
{
    QJsonObject lists = school::config();
    // The records of each list get versions 5, 6, … by position: the first student and plate get
    // 5, the second user (Ben) 6.
    for (const char *name : {"students", "plates", "users"}) {
        QJsonArray records = lists.value(name).toArray();
        for (qsizetype i = 0; i < records.size(); ++i) {
            QJsonObject record = records.at(i).toObject();
            record["version"] = QString::number(5 + i);
            // QJsonArray::at() returns a copy, so the changed record is written back by index.
            records[i] = record;
        }
        lists[name] = records;
    }
    return lists;
}

MyApp *open(TestApp &t, bool admin = true)
{
    // Clears the config left by an earlier test so the wait below sees this test's lists arrive.
    config::replaceDefault({});
    t.backend.setAnswer(kConfig, FakeBackend::json(json(versionedLists())));
    t.backend.setAnswer(kEvents, FakeBackend::json(json(month())));
    t.backend.setAnswer(kEventHistory, FakeBackend::json("[]"));
    // An administrator signs in as user 7 "Anna", anyone else as user 8 "Ben".
    t.presetSignedIn(admin, admin ? 7 : 8, admin ? QStringLiteral("Anna") : QStringLiteral("Ben"));
    MyApp &window = t.start();
    // A short display time lets queued messages give way quickly, so a test can wait for the next
    // one.
    window.context().messenger.setDisplayMs(60);
    // Waits for the students, for events on both days of month() and for the selected day to show
    // appointments; on timeout it only warns and the test goes on.
    if (!QTest::qWaitFor([&] {
            return config::defaultConfig.students.has_value() && window.context().calendar.events.size() == 2
                   && !window.context().calendar.selectedEvents().value().isEmpty();
        }))
        qWarning("the school did not load");
    return &window;
}

qint64 secsAt(QDate day, QTime time)
{
    // QDateTime without a time spec uses local time, matching the dates the client shows.
    return QDateTime(day, time).toSecsSinceEpoch();
}

// The stale refusal: changed by who at 18 December 10:15 into current.
QByteArray staleReply(const QString &version, const QString &who, const QJsonObject &current)
{
    // Beside the refusal the reply carries the version the server holds now, who changed it and
    // when, and the current record; the dialog's lines are built from these.
    return json(QJsonObject{{"successful", "false"},
                            {"error", "stale"},
                            {"version", version},
                            {"changed_by", who},
                            {"changed_at", QString::number(secsAt(QDate(2026, 12, 18), QTime(10, 15)))},
                            {"current", current}});
}

// The texts of the shown dialog called name (its title left out).
QStringList linesOf(Sheet *sheet, const QString &title)
{
    // Visible non-empty labels in child order, without the title, so comparisons check the body's
    // lines in order.
    QStringList out;
    for (QLabel *label : sheet->findChildren<QLabel *>())
        if (label->isVisible() && label->text() != title && !label->text().isEmpty())
            out << label->text();
    return out;
}

QStringList historyLines(Update *update)
{
    QStringList out;
    // The heading "Verlauf" is left out so only the history's lines remain.
    for (QLabel *label : update->history()->findChildren<QLabel *>())
        if (label->isVisible() && label->text() != u"Verlauf")
            out << label->text();
    return out;
}

QWidget *firstRow(QWidget *screen)
{
    // The first visible widget named "row", or nullptr while none is shown yet.
    for (QWidget *row : screen->findChildren<QWidget *>("row"))
        if (row->isVisible())
            return row;
    return nullptr;
}

// Offers "Rückgängig" in the message bar with message: the bar's button.
QPushButton *undoOffered(MyApp &window, const QString &message)
{
    // Returns nullptr when the message never becomes current; the button is looked up across the
    // window.
    if (!QTest::qWaitFor([&] { return window.context().messenger.current() == message; }))
        return nullptr;
    return ui::find<QPushButton>(&window, QStringLiteral("Rückgängig"));
}

// Drags the first card onto 16 December.
void dragFirstCard(MyApp &window)
{
    school::dragOver(window.findChild<Home *>()->calendarView(), "1", QDate(2026, 12, 16));
}

} // namespace

class tst_versions final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versionSentPerAction_data();
    void versionSentPerAction();
    void staleChangeOfDetails_data();
    void staleChangeOfDetails();
    void staleMoveOrUndoSaysWhoAndReloads_data();
    void staleMoveOrUndoSaysWhoAndReloads();
    void staleStudentRow_data();
    void staleStudentRow();
    void staleUserForm_data();
    void staleUserForm();
    void historyNewestFirstInGerman();
    void historyFailureLeavesTheFormWorking_data();
    void historyFailureLeavesTheFormWorking();
    void deletedListAndRestore_data();
    void deletedListAndRestore();
    void deletedListOnlyForAdministrators();
};

void tst_versions::versionSentPerAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    // Counts from 0 among the requests to that path made after clearRequests().
    QTest::addColumn<int>("request"); // which request to that path carries it
    QTest::addColumn<QString>("version");
    // Version "3" is booked()'s default for the first card.
    QTest::addRow("details save") << "save" << kUpdateEvent << 0 << "3";
    QTest::addRow("details delete") << "delete" << kDeleteEvent << 0 << "3";
    QTest::addRow("drag") << "drag" << kUpdateEvent << 0 << "3";
    QTest::addRow("Verschieben…") << "keyboard" << kUpdateEvent << 0 << "3";
    // The move made version 4: the undo starts from there.
    QTest::addRow("undo of a move") << "undo" << kUpdateEvent << 1 << "4";
    // The first student and the first plate both hold version 5 in versionedLists().
    QTest::addRow("student save") << "student save" << kUpdateStudent << 0 << "5";
    QTest::addRow("student delete") << "student delete" << kDeleteStudent << 0 << "5";
    QTest::addRow("plate save") << "plate save" << kUpdatePlate << 0 << "5";
    QTest::addRow("plate delete") << "plate delete" << kDeletePlate << 0 << "5";
    // Ben is the second user and so holds version 6.
    QTest::addRow("user save") << "user save" << kUpdateUser << 0 << "6";
    QTest::addRow("user delete") << "user delete" << kDeleteUser << 0 << "6";
}

void tst_versions::versionSentPerAction()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(int, request);
    QFETCH(QString, version);
    TestApp t;
    MyApp &window = *open(t);
    Navigator &nav = window.context().navigator;
    t.backend.setAnswer(path, FakeBackend::json(kOk));
    // Cleared after start-up so the request index counts only what this action sends.
    t.backend.clearRequests();

    if (action == u"save" || action == u"delete") {
        // Opens the details of the first card, the appointment with id 1.
        Update *update = openCard(window, 0);
        QVERIFY(update);
        QCOMPARE(update->version(), QStringLiteral("3"));
        ui::click(ui::find<QPushButton>(update, action == u"save" ? "Aktualisieren" : "Löschen"));
    } else if (action == u"drag" || action == u"undo") {
        dragFirstCard(window);
        if (action == u"undo") {
            // The message names the new day with the time unchanged, 08:30.
            QPushButton *undo = undoOffered(window, QStringLiteral("Verschoben auf Mi, 16.12. 08:30"));
            QVERIFY(undo);
            ui::click(undo);
        }
    } else if (action == u"keyboard") {
        AppointmentList *list = window.findChild<Home *>()->appointmentList();
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        // The menu key opens the card's menu; Return then picks its current entry, which opens the
        // move dialog checked next.
        QTest::keyClick(list, Qt::Key_Menu);
        QTRY_VERIFY(list->cardMenu() && list->cardMenu()->isVisible());
        QTest::keyClick(list->cardMenu(), Qt::Key_Return);
        Sheet *dialog = nullptr;
        QTRY_VERIFY((dialog = visibleSheet(window, "moveDialog")));
        auto *day = ui::find<QDateEdit>(dialog, "Datum");
        QTRY_COMPARE(QApplication::focusWidget(), day);
        QTest::keyClick(day, Qt::Key_Down); // the 16th: clear of everything
        QTest::keyClick(day, Qt::Key_Return);
    } else if (action.startsWith(u"student") || action.startsWith(u"plate")) {
        if (action.startsWith(u"student"))
            ui::click(ui::find<QToolButton>(window.findChild<Home *>(), "Schüler"));
        else
            nav.push("/plates");
        QWidget *row = nullptr;
        QTRY_VERIFY((row = firstRow(nav.current()))); // "Anna Berg" (version 5) or "B-KL 123" (version 5)
        if (action.endsWith(u"save")) {
            auto *field = row->findChild<QLineEdit *>();
            field->selectAll();
            ui::type(field, "Neu");
        }
        ui::click(ui::find<QToolButton>(row, action.endsWith(u"save") ? "Speichern" : "Löschen"));
    } else {
        const User ben = config::defaultConfig.users->at(1); // version 6
        QWidget *edit = nav.push("/updateuser", QVariant::fromValue(ben));
        // The user form's save button carries the name "Hinzufügen".
        ui::click(ui::find<QPushButton>(edit, action == u"user save" ? "Hinzufügen" : "Löschen"));
    }
    // Waits until the counted request has been sent.
    QTRY_COMPARE(t.backend.requestsTo(path).size(), request + 1);
    const FakeBackend::Request sent = t.backend.requestsTo(path).at(request);
    QCOMPARE(sent.field("version"), version);
    QCOMPARE(sent.fieldNames().count("version"), 1);
    // The version is sent exactly once and as the last field.
    QCOMPARE(sent.fieldNames().last(), QStringLiteral("version"));
}

void tst_versions::staleChangeOfDetails_data()
{
    QTest::addColumn<QString>("action"); // "Aktualisieren" or "Löschen"
    QTest::addColumn<QString>("choice");
    QTest::addRow("save, reload") << "Aktualisieren"
                                  << "Neu laden";
    QTest::addRow("save, overrule") << "Aktualisieren"
                                    << "Trotzdem speichern";
    QTest::addRow("delete, reload") << "Löschen"
                                    << "Neu laden";
    QTest::addRow("delete, overrule") << "Löschen"
                                      << "Trotzdem löschen";
}

// Saved or deleted over a change made elsewhere: the dialog says who changed
// what and when. "Neu laden": the other change wins, the form shows it with
// its version. Going ahead: sent again with the current version, where a
// third change meanwhile is caught again.
void tst_versions::staleChangeOfDetails()
{
    QFETCH(QString, action);
    QFETCH(QString, choice);
    TestApp t;
    MyApp &window = *open(t);
    const QString path = action == u"Löschen" ? kDeleteEvent : kUpdateEvent;
    // The server's state: moved to 09:00, unpaid, version 5.
    QJsonObject current = booked("1", "2026-12-17", "09:00:00", "45", "Anna Berg", "5");
    current["activity_payment"] = "0";
    // Replies queued for the path come before the standing answer: first ben's refusal, then
    // carla's, then success.
    t.backend.enqueue(path, FakeBackend::json(staleReply("5", "ben", current)));
    QJsonObject third = current;
    third["info"] = "Bremsen";
    t.backend.enqueue(path, FakeBackend::json(staleReply("6", "carla", third)));
    t.backend.setAnswer(path, FakeBackend::json(kOk));
    Update *update = openCard(window, 0);
    QVERIFY(update);
    // Cleared after the form opened, so only the save or delete requests are counted.
    t.backend.clearRequests();

    ui::click(ui::find<QPushButton>(update, action));
    Sheet *dialog = nullptr;
    QTRY_VERIFY((dialog = visibleSheet(window, "staleWarning")));
    // Each changed field is listed with the form's value before the arrow and the server's after
    // it.
    QCOMPARE(linesOf(dialog, "Inzwischen geändert"),
             QStringList({"Geändert von ben am 18.12.2026 um 10:15.", "Jetzt gespeichert:", "Uhrzeit: 08:30 → 09:00",
                          "bezahlt: ja → nein"}));
    QCOMPARE(t.backend.requestsTo(path).size(), 1);
    // The first try names the version the card was loaded with.
    QCOMPARE(t.backend.requestsTo(path).first().field("version"), QStringLiteral("3"));
    // Nothing goes while it asks; the choice is made with the keyboard's focus on its button.
    QTRY_VERIFY(QApplication::focusWidget() == ui::find<QPushButton>(dialog, "Neu laden"));
    ui::click(ui::find<QPushButton>(dialog, choice));
    QTRY_VERIFY(!visibleSheet(window, "staleWarning"));

    if (choice == u"Neu laden") {
        // Gives any stray resend time to appear before the count is checked.
        QTest::qWait(50);
        QCOMPARE(t.backend.requestsTo(path).size(), 1);
        QCOMPARE(window.context().navigator.current(), update);
        // "Neu laden" replaces the form's values and version with the server's current record.
        QCOMPARE(update->version(), QStringLiteral("5"));
        QTRY_VERIFY(ui::find<QTimeEdit>(update, "Uhrzeit"));
        QCOMPARE(ui::find<QTimeEdit>(update, "Uhrzeit")->time(), QTime(9, 0));
        QVERIFY(!ui::find<QCheckBox>(update, "Zahlung")->isChecked());
        QCOMPARE(update->payment(), QStringLiteral("0"));
        // The next try names the version shown now.
        ui::click(ui::find<QPushButton>(update, action));
        QTRY_COMPARE(t.backend.requestsTo(path).size(), 2);
        // The payment and the hour sent are the reloaded ones, not the form's earlier values.
        QCOMPARE(t.backend.requestsTo(path).at(1).field("version"), QStringLiteral("5"));
        if (action == u"Aktualisieren") {
            QCOMPARE(t.backend.requestsTo(path).at(1).field("activities_hour"), QStringLiteral("09:00:00"));
            QCOMPARE(t.backend.requestsTo(path).at(1).field("activity_payment"), QStringLiteral("0"));
        }
        return;
    }
    // Sent again with version 5; carla changed it meanwhile: asked again.
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 2);
    QCOMPARE(t.backend.requestsTo(path).at(1).field("version"), QStringLiteral("5"));
    if (action == u"Aktualisieren") // the user's values, not the other ones
        QCOMPARE(t.backend.requestsTo(path).at(1).field("activities_hour"), QStringLiteral("08:30:00"));
    QTRY_VERIFY((dialog = visibleSheet(window, "staleWarning")));
    QVERIFY(linesOf(dialog, "Inzwischen geändert").contains("Geändert von carla am 18.12.2026 um 10:15."));
    QVERIFY(linesOf(dialog, "Inzwischen geändert").contains("Hinweis: Spiegel → Bremsen"));
    ui::click(ui::find<QPushButton>(dialog, choice));
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 3);
    // The third try names version 6, taken from carla's refusal.
    QCOMPARE(t.backend.requestsTo(path).at(2).field("version"), QStringLiteral("6"));
    // Accepted: the screen closes.
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
}

void tst_versions::staleMoveOrUndoSaysWhoAndReloads_data()
{
    QTest::addColumn<bool>("undo");
    QTest::addRow("drag") << false;
    QTest::addRow("undo of a move") << true;
}

void tst_versions::staleMoveOrUndoSaysWhoAndReloads()
{
    QFETCH(bool, undo);
    TestApp t;
    MyApp &window = *open(t);
    // The refusal holds the appointment at 10:00 with version 4.
    const QByteArray stale = staleReply("4", "ben", booked("1", "2026-12-17", "10:00:00", "45", "Anna Berg", "4"));
    // For an undo the move itself succeeds first, so the stale reply answers the undo; for a drag
    // it answers the move.
    if (undo)
        t.backend.enqueue(kUpdateEvent, FakeBackend::json(kOk));
    t.backend.enqueue(kUpdateEvent, FakeBackend::json(stale));
    dragFirstCard(window);
    if (undo) {
        QPushButton *button = undoOffered(window, QStringLiteral("Verschoben auf Mi, 16.12. 08:30"));
        QVERIFY(button);
        // Waits for the reload that follows the move before clearing, so the check below sees only
        // the reload after the refusal.
        QTRY_VERIFY(!t.backend.requestsTo(kEvents).isEmpty());
        t.backend.clearRequests();
        ui::click(button);
    } else {
        t.backend.clearRequests();
    }
    QTRY_COMPARE(window.context().messenger.current(),
                 undo ? QStringLiteral("Nicht rückgängig gemacht: ben hat den Termin inzwischen geändert.")
                      : QStringLiteral("Nicht verschoben: ben hat den Termin inzwischen geändert."));
    // The calendar loads and shows the other change.
    QTRY_VERIFY(!t.backend.requestsTo(kEvents).isEmpty());
    // No dialog: it was not done, and nothing more is sent.
    QVERIFY(!visibleSheet(window, "staleWarning"));
    QTest::qWait(50);
    // Only the refused request reached the server after the clear; no retry follows.
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
}

void tst_versions::staleStudentRow_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("choice");
    QTest::addRow("save, reload") << "Speichern"
                                  << "Neu laden";
    QTest::addRow("save, overrule") << "Speichern"
                                    << "Trotzdem speichern";
    QTest::addRow("delete, overrule") << "Löschen"
                                      << "Trotzdem löschen";
}

// A student's row over a rename made elsewhere: the same dialog.
void tst_versions::staleStudentRow()
{
    QFETCH(QString, action);
    QFETCH(QString, choice);
    TestApp t;
    MyApp &window = *open(t);
    const QString path = action == u"Löschen" ? kDeleteStudent : kUpdateStudent;
    // The server holds student 40 renamed to "Anna Bergmann" at version 9.
    t.backend.enqueue(path, FakeBackend::json(staleReply(
                                "9", "ben", QJsonObject{{"student_id", "40"}, {"student_name", "Anna Bergmann"}})));
    t.backend.setAnswer(path, FakeBackend::json(kOk));
    ui::click(ui::find<QToolButton>(window.findChild<Home *>(), "Schüler"));
    QWidget *list = window.context().navigator.current();
    QWidget *row = nullptr;
    QTRY_VERIFY((row = firstRow(list)));
    if (action == u"Speichern") {
        auto *field = row->findChild<QLineEdit *>();
        field->selectAll();
        ui::type(field, "Anna B.");
    }
    t.backend.clearRequests();
    ui::click(ui::find<QToolButton>(row, action));
    Sheet *dialog = nullptr;
    QTRY_VERIFY((dialog = visibleSheet(window, "staleWarning")));
    // The dialog compares the name the list was loaded with, "Anna Berg", not the typed "Anna B.",
    // with the server's.
    QCOMPARE(linesOf(dialog, "Inzwischen geändert"),
             QStringList({"Geändert von ben am 18.12.2026 um 10:15.",
                          "Jetzt gespeichert:", "Name des Schüler: Anna Berg → Anna Bergmann"}));
    ui::click(ui::find<QPushButton>(dialog, choice));
    if (choice == u"Neu laden") {
        // The lists come again: the row shows what the server holds.
        QTRY_VERIFY(!t.backend.requestsTo(kConfig).isEmpty());
        QCOMPARE(t.backend.requestsTo(path).size(), 1);
        return;
    }
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 2);
    // Going ahead sends the refused version 9 for the same student id 40.
    QCOMPARE(t.backend.requestsTo(path).at(1).field("version"), QStringLiteral("9"));
    QCOMPARE(t.backend.requestsTo(path).at(1).field("id"), QStringLiteral("40"));
}

void tst_versions::staleUserForm_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("choice");
    QTest::addRow("save, reload") << "Hinzufügen"
                                  << "Neu laden";
    QTest::addRow("delete, overrule") << "Löschen"
                                      << "Trotzdem löschen";
}

// A user's form over a change made elsewhere: the same dialog; "Neu laden"
// shows the current name and type, and the next save names their version.
void tst_versions::staleUserForm()
{
    QFETCH(QString, action);
    QFETCH(QString, choice);
    TestApp t;
    MyApp &window = *open(t);
    const QString path = action == u"Löschen" ? kDeleteUser : kUpdateUser;
    // The server holds Ben renamed to Benno, made type "1", at version 8.
    t.backend.enqueue(path,
                      FakeBackend::json(staleReply(
                          "8", "anna", QJsonObject{{"user_id", "8"}, {"user_name", "Benno"}, {"user_type_id", "1"}})));
    t.backend.setAnswer(path, FakeBackend::json(kOk));
    const User ben = config::defaultConfig.users->at(1); // version 6
    QWidget *edit = window.context().navigator.push("/updateuser", QVariant::fromValue(ben));
    t.backend.clearRequests();
    ui::click(ui::find<QPushButton>(edit, action));
    Sheet *dialog = nullptr;
    QTRY_VERIFY((dialog = visibleSheet(window, "staleWarning")));
    QCOMPARE(linesOf(dialog, "Inzwischen geändert"),
             QStringList({"Geändert von anna am 18.12.2026 um 10:15.", "Jetzt gespeichert:", "Nutzername: Ben → Benno",
                          "Benutzertyp: Fahrlehrer → Administrator"}));
    ui::click(ui::find<QPushButton>(dialog, choice));
    QTRY_VERIFY(!visibleSheet(window, "staleWarning"));
    // After "Neu laden" the form shows the server's values and is sent again by hand, so both
    // choices end with two requests.
    if (choice == u"Neu laden") {
        QCOMPARE(ui::find<QLineEdit>(edit, "Nutzername")->text(), QStringLiteral("Benno"));
        QCOMPARE(ui::find<QComboBox>(edit, "Benutzertyp")->currentText(), QStringLiteral("Administrator"));
        QCOMPARE(t.backend.requestsTo(path).size(), 1);
        ui::click(ui::find<QPushButton>(edit, action));
    }
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 2);
    // The first request names Ben's loaded version 6, the second the version 8 from the refusal.
    QCOMPARE(t.backend.requestsTo(path).at(0).field("version"), QStringLiteral("6"));
    QCOMPARE(t.backend.requestsTo(path).at(1).field("version"), QStringLiteral("8"));
    if (action == u"Hinzufügen") {
        // The reloaded name and type are what the second save sends.
        QCOMPARE(t.backend.requestsTo(path).at(1).field("username"), QStringLiteral("Benno"));
        QCOMPARE(t.backend.requestsTo(path).at(1).field("type"), QStringLiteral("1"));
    }
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
}

void tst_versions::historyNewestFirstInGerman()
{
    TestApp t;
    MyApp &window = *open(t);
    const auto at = [](int day, int hour, int minute) {
        return QString::number(secsAt(QDate(2026, 12, day), QTime(hour, minute)));
    };
    // The entries are listed newest first and the screen keeps that order.
    const QJsonArray history{
        QJsonObject{{"at", at(18, 10, 15)},
                    {"user", "anna"},
                    {"action", "changed"},
                    {"changes", QJsonArray{QJsonObject{{"field", "activity_payment"}, {"from", "0"}, {"to", "1"}}}}},
        QJsonObject{{"at", at(17, 12, 0)},
                    {"user", "ben"},
                    {"action", "changed"},
                    {"changes",
                     QJsonArray{QJsonObject{{"field", "activities_date"}, {"from", "2026-12-16"}, {"to", "2026-12-17"}},
                                QJsonObject{{"field", "student_id"}, {"from", "Jan Ost"}, {"to", "Anna Berg"}}}}},
        QJsonObject{{"at", at(17, 11, 0)}, {"user", "ben"}, {"action", "restored"}, {"changes", QJsonArray{}}},
        QJsonObject{{"at", at(17, 10, 0)}, {"user", "anna"}, {"action", "deleted"}, {"changes", QJsonArray{}}},
        QJsonObject{{"at", at(16, 9, 5)},
                    {"user", "anna"},
                    {"action", "created"},
                    {"changes", QJsonArray{QJsonObject{{"field", "info"}, {"from", ""}, {"to", "Spiegel"}}}}},
    };
    t.backend.setAnswer(kEventHistory, FakeBackend::json(json(history)));
    t.backend.clearRequests();
    Update *update = openCard(window, 0);
    QVERIFY(update);
    // Field names become German labels, dates turn into dd.MM.yyyy, payment 0/1 turns into
    // nein/ja, and a created entry shows only "angelegt" without its field changes.
    QTRY_COMPARE(historyLines(update),
                 QStringList({"18.12.2026 10:15 · anna: bezahlt: nein → ja",
                              "17.12.2026 12:00 · ben: Datum: 16.12.2026 → 17.12.2026, Schüler: Jan Ost → Anna Berg",
                              "17.12.2026 11:00 · ben: wiederhergestellt", "17.12.2026 10:00 · anna: gelöscht",
                              "16.12.2026 09:05 · anna: angelegt"}));
    const FakeBackend::Request asked = t.backend.requestsTo(kEventHistory).first();
    // The history is asked for with the token and the appointment's id, in that order and nothing
    // more.
    QCOMPARE(asked.fields, (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"id", "1"}}));
    // Screen readers find each line by its text.
    QVERIFY(ui::accessibleNames(update, QAccessible::StaticText).contains("16.12.2026 09:05 · anna: angelegt"));
}

void tst_versions::historyFailureLeavesTheFormWorking_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("says");
    QTest::addRow("server error") << "500"
                                  << "Der Verlauf konnte nicht geladen werden.";
    QTest::addRow("not found") << "not found"
                               << "Der Verlauf konnte nicht geladen werden.";
    QTest::addRow("no answer yet") << "hang"
                                   << "Verlauf wird geladen …";
}

void tst_versions::historyFailureLeavesTheFormWorking()
{
    QFETCH(QString, answer);
    QFETCH(QString, says);
    TestApp t;
    MyApp &window = *open(t);
    // The standing answer is the "not found" refusal; the 500 case swaps in an error status and
    // the hang case never answers.
    FakeBackend::Response response = FakeBackend::json(R"({"successful":"false","error":"not found"})");
    if (answer == u"500")
        response = FakeBackend::json("{}", 500);
    response.hang = answer == u"hang";
    t.backend.setAnswer(kEventHistory, response);
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kOk));
    Update *update = openCard(window, 0);
    QVERIFY(update);
    // Each failure leaves a single line in the history box instead of its entries.
    QTRY_COMPARE(historyLines(update), QStringList({says}));
    // The form works all the same.
    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
}

void tst_versions::deletedListAndRestore_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("warning"); // its object name; "" for none
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("goAhead");
    // Row 0 is 18 December at 08:00, a day with no appointments, so it is restored without a
    // warning.
    QTest::addRow("no warning") << 0 << ""
                                << "" << true;
    // Row 1, 17 December 11:15–12:00, overlaps 11:00–11:45 on that day.
    QTest::addRow("overlap, saved") << 1 << "overlapWarning"
                                    << "Überschneidung mit 11:00–11:45 Jan Ost" << true;
    QTest::addRow("overlap, cancelled") << 1 << "overlapWarning"
                                        << "" << false;
    // Row 2 adds 120 minutes to the 480 already on 21 December: 600 minutes, 10 h, over the
    // 495-minute limit.
    QTest::addRow("daily limit, saved") << 2 << "limitWarning"
                                        << "Der Tag hätte damit 10 h praktische Ausbildung – über 495 Minuten." << true;
}

// The list of deleted appointments; "Wiederherstellen" warns as for a new
// appointment, then brings it back under its id; list and calendar load again.
void tst_versions::deletedListAndRestore()
{
    QFETCH(int, row);
    QFETCH(QString, warning);
    QFETCH(QString, line);
    QFETCH(bool, goAhead);
    TestApp t;
    MyApp &window = *open(t);
    // Marks a record as deleted on 17 December at hour:05 by the given user.
    const auto deleted = [](QJsonObject e, int hour, const QString &by) {
        e["deleted_at"] = QString::number(secsAt(QDate(2026, 12, 17), QTime(hour, 5)));
        e["deleted_by"] = by;
        return e;
    };
    const QJsonArray list{
        deleted(booked("31", "2026-12-18", "08:00:00", "45", "Jan Ost"), 9, "ben"),
        deleted(booked("32", "2026-12-17", "11:15:00", "45"), 8, "anna"),
        deleted(booked("33", "2026-12-21", "08:00:00", "120"), 7, "anna"),
    };
    t.backend.setAnswer(kDeletedEvents, FakeBackend::json(json(list)));
    t.backend.setAnswer(kRestoreEvent, FakeBackend::json(kOk));
    t.backend.clearRequests();

    ui::click(ui::find<QToolButton>(window.findChild<Home *>(), "Gelöschte Termine"));
    auto *screen = qobject_cast<DeletedEventsScreen *>(window.context().navigator.current());
    QVERIFY(screen);
    QTRY_COMPARE(screen->findChildren<QWidget *>("row").size(), 3);
    // The deleted list is asked for with the token alone.
    QCOMPARE(t.backend.requestsTo(kDeletedEvents).first().fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}}));
    const QStringList texts = ui::accessibleNames(screen, QAccessible::StaticText);
    // A row reads student, short day and time, length and instructor, then when and by whom it was
    // deleted.
    QVERIFY2(texts.contains("Jan Ost · Fr, 18.12. 08:00 · 45 Min. · Anna\nGelöscht am 17.12.2026 um 09:05 von ben"),
             qPrintable(texts.join(" | ")));
    QList<QPushButton *> buttons;
    for (QWidget *r : screen->findChildren<QWidget *>("row"))
        buttons << ui::find<QPushButton>(r, "Wiederherstellen");
    QCOMPARE(buttons.size(), 3);
    // Cleared so only the restore's requests and the reloads it causes are counted.
    t.backend.clearRequests();

    ui::click(buttons.at(row));
    if (!warning.isEmpty()) {
        Sheet *sheet = nullptr;
        QTRY_VERIFY((sheet = visibleSheet(window, qPrintable(warning))));
        if (!line.isEmpty())
            QVERIFY2(linesOf(sheet, "Warnung").contains(line), qPrintable(linesOf(sheet, "Warnung").join(" | ")));
        // Nothing is sent while the warning is open.
        QCOMPARE(t.backend.requestsTo(kRestoreEvent).size(), 0);
        ui::click(ui::find<QPushButton>(sheet, goAhead ? "Trotzdem speichern" : "Abbrechen"));
    }
    if (!goAhead) {
        QTest::qWait(100);
        QCOMPARE(t.backend.requestsTo(kRestoreEvent).size(), 0);
        // After cancelling, the restore button is usable again.
        QVERIFY(ui::find<QPushButton>(screen, "Wiederherstellen")->isEnabled());
        return;
    }
    QTRY_COMPARE(t.backend.requestsTo(kRestoreEvent).size(), 1);
    // The restore names the deleted appointment's own id.
    const QString id = list.at(row).toObject().value("activities_id").toString();
    QCOMPARE(t.backend.requestsTo(kRestoreEvent).first().fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"id", id}}));
    QTRY_COMPARE(window.context().messenger.current(), QStringLiteral("Termin wiederhergestellt."));
    // The list and the calendar load again.
    QTRY_VERIFY(!t.backend.requestsTo(kDeletedEvents).isEmpty());
    QTRY_VERIFY(!t.backend.requestsTo(kEvents).isEmpty());
}

void tst_versions::deletedListOnlyForAdministrators()
{
    // Each role gets a fresh app; the non-administrator signs in as user 8, Ben.
    for (const bool admin : {false, true}) {
        TestApp t;
        MyApp &window = *open(t, admin);
        QCOMPARE(ui::find<QToolButton>(window.findChild<Home *>(), "Gelöschte Termine") != nullptr, admin);
    }
}

QTEST_MAIN(tst_versions)
#include "tst_versions.moc"
