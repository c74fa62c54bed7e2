// Creating, changing and deleting appointments: what is sent, in which
// order, and what each reply leads to.
#include "Endpoints.h"
#include "SchoolFixture.h"
#include "appointments/Add.h"
#include "appointments/Update.h"
#include "calendar/AppointmentList.h"
#include "calendar/CalendarView.h"
#include "calendar/Home.h"
#include "components/DropDown.h"
#include "components/SuggestionField.h"
#include "core/appointments/Appointment.h"
#include "core/store/LoginState.h"
#include "shell/Messenger.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QCompleter>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace school;

namespace {
// Message the messenger shows when a save stops on the client because a field has no usable value;
// several tests expect it in the spy list, after any message that explains why.
const QString kIncomplete = QStringLiteral("Füllen Sie alle Felder des Formulars aus.");
// Shown after an accepted new appointment and also after an accepted change (see the update rows
// in outcomes), so it does not mean a create only.
const QString kAdded = QStringLiteral("Erfolgreich hinzugefügt.");
// Acceptance is the string "true". The outcomes row with a JSON boolean true keeps the create
// screen open with no message, so the boolean does not count as success.
const QByteArray kOk = R"({"successful":"true"})";
// Used as the answer to saves a test wants to inspect without the screen closing, so the same form
// can be saved again.
const QByteArray kRefused = R"({"successful":"false"})";
// A JSON array, not an object. Outcomes show that this answer ends the login and pushes the login
// route over the calendar, whichever action got it.
const QByteArray kBadToken = R"([{"error":"invalid token"}])";

// Takes the first argument of each emission in the order the spy recorded them, so comparing the
// result checks both the texts and their order.
QStringList messagesOf(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toString();
    return out;
}

QString shownIn(QWidget *screen, const QString &label)
{
    auto *drop = ui::find<DropDown>(screen, label);
    return drop ? drop->currentText() : QStringLiteral("<none>");
}

// The school's lists with "Nina Neu" (id 60) among the students, as another
// desk would have added her: not last, so that no guess comes to 60.
QJsonObject withNina()
{
    // Starts from the standard fixture lists and changes only the students array, so every other
    // id the tests expect stays the same.
    QJsonObject lists = school::config();
    QJsonArray students = lists["students"].toArray();
    // Index 1 puts the record second, after the first fixture student, and leaves the last student
    // as it was.
    students.insert(1, QJsonObject{{"student_id", "60"}, {"student_name", "Nina Neu"}});
    lists["students"] = students;
    return lists;
}

// The note under the student field, "" while hidden, and the names it offers.
QString studentNote(Add *add)
{
    // Several labels share the object name, so only a visible one counts. With none visible the
    // empty string comes back, and the tests compare against QString() for a hidden note.
    for (QLabel *note : add->findChildren<QLabel *>(QStringLiteral("fieldNote")))
        if (note->isVisible())
            return note->text();
    return {};
}
// Empty when the row is missing or hidden. Hidden buttons are skipped too, so buttons left over
// from an earlier name but hidden are not counted as offered.
QList<QPushButton *> offeredNames(Add *add)
{
    QList<QPushButton *> out;
    if (QWidget *row = add->findChild<QWidget *>("nearestStudents"); row && row->isVisible())
        for (QPushButton *b : row->findChildren<QPushButton *>())
            if (b->isVisible())
                out << b;
    return out;
}

// One notch of the mouse wheel (down) over widget, as the platform delivers
// it: to the child under the pointer, and on to the parents while ignored.
void wheelOver(QWidget *widget)
{
    // The centre in the widget's own coordinates, where the pointer is taken to be.
    const QPoint centre = widget->rect().center();
    // For a spin box or combo this is usually an inner child such as its line edit, which is where
    // a real wheel event lands first. The widget itself is used when no child covers the centre.
    QWidget *target = widget->childAt(centre) ? widget->childAt(centre) : widget;
    // Event positions are relative to the receiver, so the centre is mapped into the target's
    // coordinates, and the global position is derived from that.
    const QPointF at = target->mapFrom(widget, QPointF(centre));
    // An angle delta of -120 on the vertical axis is one standard notch downward. The pixel delta
    // stays empty and the direction is not inverted.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Marks the event as coming from the platform, so the application handles it as it would a
    // real wheel turn rather than as an event the program sent itself.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // QApplication::notify passes a wheel event that the target ignores on to its parents, so the
    // spin box, combo or scroll area decides who acts on it.
    qApp->notify(target, &wheel);
}

// What a field shows: a drop-down's entry, a spin box's text.
QString valueOf(QWidget *field)
{
    // Callers pass only combos or spin boxes, because the field search in the wheel test accepts
    // nothing else. That is why anything that is not a combo is cast straight to a spin box.
    if (auto *combo = qobject_cast<QComboBox *>(field))
        return combo->currentText();
    return static_cast<QAbstractSpinBox *>(field)->text();
}
} // namespace

// Each private slot is a test run by QTest. A slot ending in _data supplies the rows its namesake
// runs once per row.
class tst_appointments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest runs init before every test function and every data row. Emptying the default config
    // keeps lists and shared state such as config::publicStudents from leaking between rows.
    void init() { config::replaceDefault({}); }

    // The slots up to the wheel test cover the new-appointment screen; the ones from
    // detailsSendTheStoredValues on cover the details screen, its replies and its closing.
    void suggestionsBeginWithTheTypedText_data();
    void suggestionsBeginWithTheTypedText();
    void lookUpsTakeTheLastMatchAndKeepFoundIds();
    void untouchedFormSendsWhatItShows_data();
    void untouchedFormSendsWhatItShows();
    void newStudentIsCreatedFirst_data();
    void newStudentIsCreatedFirst();
    void secondSaveCreatesNoSecondStudent();
    void incompleteFormsSendNothing();
    void instructorRowOnlyForAdministrators_data();
    void instructorRowOnlyForAdministrators();
    void formWorksByKeyboardAndAssistiveTechnology();
    void formOpenedBeforeTheListsFillsWhenTheyArrive();
    void studentAddedElsewhereIsBooked_data();
    void studentAddedElsewhereIsBooked();
    void unknownStudentSaysSoAndOffersTheNearest_data();
    void unknownStudentSaysSoAndOffersTheNearest();
    void wheelScrollsTheFormUnlessTheFieldHasTheFocus_data();
    void wheelScrollsTheFormUnlessTheFieldHasTheFocus();

    void detailsSendTheStoredValues();
    void studentChangesOnlyByPicking();
    void unchangedFieldsKeepTheAppointmentsOwnIds();
    void paymentBoxAndTextFlipTogether_data();
    void paymentBoxAndTextFlipTogether();
    void valueMissingFromItsListIsShownAndNotSent();
    void outcomes_data();
    void outcomes();
    void positionWithoutAppointmentCloses();
    void replyAfterTheScreenClosed();
    void escapeAsksBeforeChangesAreLost_data();
    void escapeAsksBeforeChangesAreLost();
    void escapeClosesAnOpenListAlone();
};

void tst_appointments::suggestionsBeginWithTheTypedText_data()
{
    // Each row pairs the typed text with the exact list expected, in order.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");
    // The list holds a duplicate and a name in capitals on purpose, to check case handling and
    // that duplicates are not merged.
    const QStringList names{"Anna Berg", "Jan Ost", "ANDREAS Kurz", "Jan Ost"};
    // An empty prefix matches every name, so all four come back in input order, the duplicate
    // included.
    QTest::addRow("nothing typed: all") << "" << names;
    // Matching ignores case but must start at the first letter: "an" catches both names beginning
    // with A-N, and not the names that merely contain those letters.
    QTest::addRow("any case, start only") << "an" << QStringList{"Anna Berg", "ANDREAS Kurz"};
    QTest::addRow("capitals typed") << "AN" << QStringList{"Anna Berg", "ANDREAS Kurz"};
    QTest::addRow("duplicates stay") << "jan" << QStringList{"Jan Ost", "Jan Ost"};
    // The letters appear only after a space, so nothing matches; matching is not done word by
    // word.
    QTest::addRow("inside a name is no match") << "ost" << QStringList{};
}

void tst_appointments::suggestionsBeginWithTheTypedText()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    // Must be the same list as in the data function, since the expected lists were written against
    // it.
    QCOMPARE(suggestionsFor({"Anna Berg", "Jan Ost", "ANDREAS Kurz", "Jan Ost"}, typed), offered);
}

void tst_appointments::lookUpsTakeTheLastMatchAndKeepFoundIds()
{
    // Dereferenced at once because the fixture lists always parse.
    const Config::Lists lists = *Config::fromJson(school::config());
    AppointmentDraft draft{"Jan Ost", {}, {}, {}, "Fahrstunde", "Autobahnfahrten", "Ben", "Schule", {}};
    AppointmentIds ids;
    // Fills ids from the draft's names, one field at a time.
    appointment::lookUp(lists, draft, true, ids);
    // Worked case: the fixture has two student records with this name, and the lookup keeps the
    // later one, 41, not the first.
    QCOMPARE(ids.student, std::optional<QString>("41")); // the later of two "Jan Ost"
    QCOMPARE(ids.activityType, std::optional<QString>("9"));
    QCOMPARE(ids.lessonType, std::optional<QString>("5"));
    QCOMPARE(ids.user, std::optional<QString>("8"));
    QCOMPARE(ids.meetingPlace, std::optional<QString>("7"));
    // complete() holds once the student, type, lesson, user and place ids are all set.
    QVERIFY(ids.complete());

    // Names that match nothing (case counts) keep what was found before.
    draft.studentName = "jan ost";
    draft.meetingPlace = "Nirgendwo";
    // Looked up again into the same ids: an unmatched name leaves the earlier id in place rather
    // than clearing it, and lower case does not match the stored name.
    appointment::lookUp(lists, draft, true, ids);
    QCOMPARE(ids.student, std::optional<QString>("41"));
    QCOMPARE(ids.meetingPlace, std::optional<QString>("7"));
    // A fresh set of ids with the same draft finds nothing, which shows that the values kept above
    // came from the first call.
    AppointmentIds fresh;
    appointment::lookUp(lists, draft, true, fresh);
    QVERIFY(!fresh.student && !fresh.meetingPlace && !fresh.complete());

    // The guess for a new student: the last one's id plus one, not the highest.
    QCOMPARE(appointment::predictedStudentId(lists), std::optional<QString>("42"));
    // Empty lists have no last student, so there is nothing to add one to.
    Config::Lists none;
    QCOMPARE(appointment::predictedStudentId(none), std::nullopt);
    // A last id that is not a number gives no guess at all rather than a made-up one.
    none.students = QList<Student>{{"x7", "Kai"}};
    QCOMPARE(appointment::predictedStudentId(none), std::nullopt);
}

void tst_appointments::untouchedFormSendsWhatItShows_data()
{
    // False replaces four lists with ones that lack the default names, so the form must fall back
    // to another entry.
    QTest::addColumn<bool>("defaultsListed");
    QTest::addColumn<QStringList>("shown"); // Zeit, Terminart, Stundenart, Treffpunkt
    QTest::addColumn<QStringList>("sent"); // activities_time, activity_type_id, lesson_type_id, meeting_place_id
    QTest::addRow("defaults in the lists")
        << true << QStringList{"15", "Fahrstunde", "Autobahnfahrten", "Schule"} << QStringList{"15", "9", "5", "7"};
    // Worked case: the first time record is id 1 with value 45, and 45 is what goes out. For the
    // time the value is sent, not its id, while the other three send ids (1, 4, 6).
    QTest::addRow("defaults missing: the first entries")
        << false << QStringList{"45", "Theorie", "Stadtfahrt", "Bahnhof"} << QStringList{"45", "1", "4", "6"};
}

void tst_appointments::untouchedFormSendsWhatItShows()
{
    QFETCH(bool, defaultsListed);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, sent);
    QJsonObject lists = school::config();
    if (!defaultsListed) {
        // records builds rows from the column names and value pairs; each list here has no entry
        // with the default name.
        lists["activity_time"] = records({"activities_time_id", "time"}, {{"1", "45"}, {"3", "90"}});
        lists["lesson_type"] = records({"lesson_type_id", "lesson_type_name"}, {{"4", "Theorie"}});
        lists["activity_type"] = records({"activity_type_id", "activity_type_name"}, {{"1", "Stadtfahrt"}});
        lists["meeting_place"] = records({"meeting_place_id", "meeting_place_name"}, {{"6", "Bahnhof"}});
    }
    TestApp t;
    // The second argument makes the signed-in user an administrator, as in
    // instructorRowOnlyForAdministrators.
    MyApp &window = *start(t, true, lists);
    // 5 December selected in the calendar; the clock says 17 December, 09:30.
    window.findChild<Home *>()->calendarView()->tapDay(QDate(2026, 12, 5));
    // Opening from the calendar passes through a choice dialog, which stays under the form on the
    // route stack.
    Add *add = openAdd(window);
    QVERIFY(add);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/", "Wählen", "/add"}));
    QCOMPARE(QStringList({shownIn(add, "Zeit"), shownIn(add, "Terminart"), shownIn(add, "Stundenart"),
                          shownIn(add, "Treffpunkt")}),
             shown);
    // The signed-in user is preselected as instructor, which is why user_id 7 goes out below.
    QCOMPARE(shownIn(add, "Fahrlehrer"), QStringLiteral("Anna"));
    // pickStudent types the prefix and chooses the suggestion. Picking marks the name as an
    // existing student, so no create request follows.
    QVERIFY(ui::pickStudent(add, "an", "Anna Berg"));
    QVERIFY(!add->newStudent());

    // The answer is set before the click so the reply is ready when the request arrives.
    t.backend.setAnswer(kAddEvent, FakeBackend::json(kOk));
    // Earlier requests, such as loading the calendar, are dropped so only what the save sends is
    // counted.
    t.backend.clearRequests();
    QSignalSpy messages(&window.context().messenger, &Messenger::shown);
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    // The request goes out after the event loop runs, so the count is polled.
    QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 1);
    const FakeBackend::Request r = t.backend.requestsTo(kAddEvent).first();
    // The field names are compared as one list, so their order is part of what is checked.
    QCOMPARE(r.fieldNames(), QStringList({"token", "student_id", "activities_date", "activities_hour",
                                          "activities_time", "activity_type_id", "lesson_type_id", "user_id",
                                          "meeting_place_id", "info", "activity_payment"}));
    // info is empty because the note was never touched, and payment "0" is the unticked box of a
    // new appointment.
    QCOMPARE(
        QStringList({r.field("token"), r.field("student_id"), r.field("activities_date"), r.field("activities_hour"),
                     r.field("user_id"), r.field("info"), r.field("activity_payment")}),
        QStringList({"tok-1", "40", "2026-12-05", "09:30:00", "7", "", "0"}));
    QCOMPARE(QStringList({r.field("activities_time"), r.field("activity_type_id"), r.field("lesson_type_id"),
                          r.field("meeting_place_id")}),
             sent);
    // A picked student never triggers the create call.
    QVERIFY(t.backend.requestsTo(kAddStudent).isEmpty());
    // Saved: the screen and the dialog under it close together.
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QCOMPARE(messagesOf(messages), QStringList({kAdded}));
}

void tst_appointments::newStudentIsCreatedFirst_data()
{
    // The name typed in full, never picked, so the form treats it as a new student.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("studentId"); // "" when no appointment is sent
    QTest::addColumn<QStringList>("messages");
    const QString created = "Student hinzugefügt.";
    const QString correct = "Korrigieren Sie alle Fehler im Formular.";
    // An id in the reply is used as it stands for the booking.
    QTest::addRow("the backend names the new id")
        << "Nina Neu" << 200 << QByteArray(R"({"successful":"true","student_id":"77"})") << "77"
        << QStringList{created};
    // With no id in the reply the guess from predictedStudentId is used: the last fixture id, 41,
    // plus one gives 42.
    QTest::addRow("accepted without an id: one more than the last")
        << "Nina Neu" << 200 << kOk << "42" << QStringList{created};
    // A refused create for an existing name books that name, taking the later of its two records
    // (41), as the lookup does. The form still asks for the errors to be fixed.
    QTest::addRow("refused, the name exists: that student (the later one)")
        << "Jan Ost" << 200 << kRefused << "41" << QStringList{correct};
    // Refused for a name no student has: there is no id to book, so after the error message the
    // form reports itself incomplete and sends no appointment.
    QTest::addRow("refused, no such student: nothing booked")
        << "Nina Neu" << 200 << kRefused << "" << QStringList{correct, kIncomplete};
    // A 500 stops the save silently: no appointment request and no message.
    QTest::addRow("no answer: the save stops") << "Nina Neu" << 500 << kOk << "" << QStringList{};
    // A body that is not JSON is handled like a failed request.
    QTest::addRow("unreadable answer: the save stops")
        << "Nina Neu" << 200 << QByteArray("<html>") << "" << QStringList{};
}

void tst_appointments::newStudentIsCreatedFirst()
{
    QFETCH(QString, typed);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, studentId);
    QFETCH(QStringList, messages);
    TestApp t;
    MyApp &window = *start(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    // Typed in full, not picked: a new student, even when the name exists.
    ui::type(ui::find<SuggestionField>(add, "Name des Schüler"), typed);
    t.backend.setAnswer(kAddStudent, FakeBackend::json(reply, status));
    t.backend.setAnswer(kAddEvent, FakeBackend::json(kRefused)); // keeps the screen open
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    t.backend.clearRequests();
    ui::click(ui::find<QToolButton>(add, "Speichern"));

    // Exactly one create call, whatever the reply.
    QTRY_COMPARE(t.backend.requestsTo(kAddStudent).size(), 1);
    const FakeBackend::Request created = t.backend.requestsTo(kAddStudent).first();
    // Only the token and the name go out, in this order.
    QCOMPARE(created.fieldNames(), QStringList({"token", "studentname"}));
    QCOMPARE(created.field("studentname"), typed);
    if (studentId.isEmpty()) {
        // Absence cannot be polled for, so the test waits a fixed time and then checks that no
        // appointment went out.
        QTest::qWait(200);
        QVERIFY(t.backend.requestsTo(kAddEvent).isEmpty());
    } else {
        QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 1);
        QCOMPARE(t.backend.requestsTo(kAddEvent).first().field("student_id"), studentId);
    }
    // Polled, since messages can follow the request by a turn of the event loop.
    QTRY_COMPARE(messagesOf(shown), messages);
}

void tst_appointments::secondSaveCreatesNoSecondStudent()
{
    TestApp t;
    MyApp &window = *start(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    ui::type(ui::find<SuggestionField>(add, "Name des Schüler"), "Nina Neu");
    // The first create names id 77.
    t.backend.setAnswer(kAddStudent, FakeBackend::json(R"({"successful":"true","student_id":"77"})"));
    t.backend.setAnswer(kAddEvent, FakeBackend::json("", 500));
    auto *button = ui::find<QPushButton>(add, "Hinzufügen");
    ui::click(button);
    QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 1);
    // The second click sends the appointment again but must not create the student again.
    ui::click(button);
    QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 2);
    QCOMPARE(t.backend.requestsTo(kAddStudent).size(), 1);
    // The second attempt reuses the 77 from the first reply.
    QCOMPARE(t.backend.requestsTo(kAddEvent).at(1).field("student_id"), QStringLiteral("77"));
    QCOMPARE(top<Add>(window), add); // a 500 leaves it open
}

void tst_appointments::incompleteFormsSendNothing()
{
    TestApp t;
    MyApp &window = *start(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    t.backend.clearRequests();
    auto *save = ui::find<QToolButton>(add, "Speichern");
    // An empty name stops the save before any request.
    ui::click(save); // nothing typed
    // Picked, then edited to a name no student has: the flag stays clear.
    QVERIFY(ui::pickStudent(add, "an", "ANDREAS Kurz"));
    // ui::type adds text to what the field holds, turning the picked name into one no student has.
    ui::type(ui::find<SuggestionField>(add, "Name des Schüler"), "x");
    ui::click(save);
    // A fixed wait, because the test checks that nothing was sent.
    QTest::qWait(100);
    // Two messages and no request of either kind: not even the create call goes out for the edited
    // name.
    QCOMPARE(messagesOf(shown), QStringList({"Schüler darf nicht leer sein", kIncomplete}));
    QVERIFY(t.backend.requestsTo(kAddStudent).isEmpty());
    QVERIFY(t.backend.requestsTo(kAddEvent).isEmpty());
}

void tst_appointments::instructorRowOnlyForAdministrators_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("userId");
    // Both rows expect user id 8: the administrator moves the drop-down to the next entry, while
    // the instructor has no drop-down and the form books under its own instructor.
    QTest::addRow("administrator: the shown instructor, changeable") << true << "8";
    QTest::addRow("instructor: always the shown one") << false << "8";
}

void tst_appointments::instructorRowOnlyForAdministrators()
{
    QFETCH(bool, admin);
    QFETCH(QString, userId);
    TestApp t;
    MyApp &window = *start(t, admin);
    Add *add = openAdd(window);
    QVERIFY(add);
    auto *instructor = ui::find<DropDown>(add, "Fahrlehrer");
    // The drop-down exists only for administrators.
    QCOMPARE(instructor != nullptr, admin);
    if (admin) {
        // The administrator books for Ben.
        instructor->setFocus();
        // Down on a focused, closed combo moves to the next entry without opening the list.
        QTest::keyClick(instructor, Qt::Key_Down);
        QCOMPARE(instructor->currentText(), QStringLiteral("Ben"));
    } else {
        // Without the row, the instructor comes from the form's own values.
        QCOMPARE(add->values().instructor, QStringLiteral("Ben"));
    }
    // An empty prefix offers every student, so any name can be picked.
    QVERIFY(ui::pickStudent(add, "", "Anna Berg"));
    // Refused, so the test can read the request while the screen stays.
    t.backend.setAnswer(kAddEvent, FakeBackend::json(kRefused));
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(kAddEvent).first().field("user_id"), userId);
}

// The suggestions are a list whose entries a screen reader can pick, and the
// date and time fields take the keyboard when clicked.
void tst_appointments::formWorksByKeyboardAndAssistiveTechnology()
{
    TestApp t;
    MyApp &window = *start(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    // Both fields must take the focus on a click, so the keyboard can edit them at once.
    for (const char *label : {"Datum", "Uhrzeit"}) {
        auto *field = ui::find<QAbstractSpinBox>(add, label);
        // The label is the failure message, so a failing row names the field it failed on.
        QVERIFY2(field, label);
        ui::click(field);
        QVERIFY2(field->hasFocus(), label);
    }

    auto *field = ui::find<SuggestionField>(add, "Name des Schüler");
    ui::click(field);
    ui::type(field, "an");
    // The completer's popup is the visible list of suggestions.
    QAbstractItemView *popup = field->completer()->popup();
    QTRY_VERIFY(popup->isVisible());
    // What a screen reader sees of that list.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(popup);
    QCOMPARE(list->role(), QAccessible::List);
    // The accessible name, which a screen reader announces for the list.
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Vorschläge"));
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i)
        names << list->child(i)->text(QAccessible::Name);
    QCOMPARE(names, QStringList({"Anna Berg", "ANDREAS Kurz"}));
    // The press action on child 1, the second suggestion, picks it as a click would.
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(field->text(), QStringLiteral("ANDREAS Kurz"));
    // A pick made through accessibility clears the new-student flag and closes the list, as a
    // mouse pick does.
    QVERIFY(!add->newStudent());
    QVERIFY(!popup->isVisible());
}

void tst_appointments::formOpenedBeforeTheListsFillsWhenTheyArrive()
{
    TestApp t;
    // The lists arrive 1500 ms after they are asked for, so the form opens before them.
    FakeBackend::Response late = FakeBackend::json(school::json(school::config()));
    late.delayMs = 1500;
    t.backend.setAnswer(school::kConfig, late);
    // An empty appointment list lets the calendar finish loading at once.
    t.backend.setAnswer(school::kEvents, FakeBackend::json("[]"));
    // The signed-in user has id 7, which is the user_id expected at the end.
    t.presetSignedIn(true, 7, "Anna");
    MyApp &window = t.start();
    Add *add = openAdd(window);
    QVERIFY(add);
    // While the lists are missing, the form shows this note and the drop-downs are empty.
    QVERIFY(ui::find<QLabel>(add, "Die Auswahllisten sind noch nicht geladen."));
    QCOMPARE(ui::find<DropDown>(add, "Terminart")->count(), 0);

    // A 10 s timeout covers the 1500 ms delay with room to spare.
    QTRY_COMPARE_WITH_TIMEOUT(shownIn(add, "Terminart"), QStringLiteral("Fahrstunde"), 10000);
    QCOMPARE(QStringList({shownIn(add, "Zeit"), shownIn(add, "Stundenart"), shownIn(add, "Treffpunkt"),
                          shownIn(add, "Fahrlehrer")}),
             QStringList({"15", "Autobahnfahrten", "Schule", "Anna"}));
    // The note goes once the lists have filled the fields.
    QVERIFY(!ui::find<QLabel>(add, "Die Auswahllisten sind noch nicht geladen."));
    QVERIFY(ui::pickStudent(add, "an", "Anna Berg"));
    t.backend.setAnswer(kAddEvent, FakeBackend::json(kOk));
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE(t.backend.requestsTo(kAddEvent).size(), 1);
    const FakeBackend::Request r = t.backend.requestsTo(kAddEvent).first();
    // Sent ids come from the late lists and the signed-in user, as on a form opened after loading.
    QCOMPARE(QStringList({r.field("student_id"), r.field("lesson_type_id"), r.field("user_id")}),
             QStringList({"40", "5", "7"}));
}

void tst_appointments::studentAddedElsewhereIsBooked_data()
{
    // True serves the new student with the lists the form fetches as it opens.
    QTest::addColumn<bool>("beforeOpening"); // added before the form opened, else after
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("picked"); // picked from the suggestions, else typed in full
    // The fetched lists already hold the student, so a prefix offers the name and the pick books
    // id 60 with no create call.
    QTest::addRow("before the form opened: offered") << true << "Nin" << true;
    // The form holds the old lists, so the typed name is created, refused as taken, and the fresh
    // lists give id 60.
    QTest::addRow("after: the name is taken") << false << "Nina Neu" << false;
    // The trailing space does not stop the name from being matched to the stored student.
    QTest::addRow("after, typed with a space after it") << false << "Nina Neu " << false;
}

// A student added at another desk is booked here: the form fetches the
// lists as it opens, and a create refused because the name is taken fetches
// them again and books the student of that name.
void tst_appointments::studentAddedElsewhereIsBooked()
{
    QFETCH(bool, beforeOpening);
    QFETCH(QString, typed);
    QFETCH(bool, picked);
    TestApp t;
    MyApp &window = *start(t);
    // The shared list of students starts without the new name; init emptied it before this row.
    QVERIFY(!config::publicStudents.contains("Nina Neu"));
    // The fetch the form makes as it opens gets the new student in this row only.
    if (beforeOpening)
        t.backend.setAnswer(endpoint::kConfig, FakeBackend::json(json(withNina())));
    t.backend.clearRequests();
    Add *add = openAdd(window);
    QVERIFY(add);
    // Opening the form fetches the lists exactly once.
    QTRY_COMPARE(t.backend.requestsTo(endpoint::kConfig).size(), 1);
    QTRY_COMPARE(config::publicStudents.contains("Nina Neu"), beforeOpening);
    // From here on, every fetch of the lists includes the new student, for the fetch after the
    // refused create.
    t.backend.setAnswer(endpoint::kConfig, FakeBackend::json(json(withNina())));
    t.backend.setAnswer(endpoint::kAddStudent,
                        FakeBackend::json(R"({"successful":"false","error":"name already taken"})"));
    t.backend.setAnswer(endpoint::kAddEvent, FakeBackend::json(kOk));
    if (picked)
        QVERIFY(ui::pickStudent(add, typed, "Nina Neu"));
    else
        ui::type(ui::find<SuggestionField>(add, "Name des Schüler"), typed);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE(t.backend.requestsTo(endpoint::kAddEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(endpoint::kAddEvent).first().field("student_id"), QStringLiteral("60"));
    // The create call is made only when the name was typed in full.
    QCOMPARE(t.backend.requestsTo(endpoint::kAddStudent).size(), picked ? 0 : 1);
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    // A typed name gets a message naming the student the lesson went to, before the usual success
    // message.
    const QStringList told = picked ? QStringList{kAdded}
                                    : QStringList{
                                        "„Nina Neu“ ist schon als Schüler angelegt; der Termin wird dort gebucht.",
                                        kAdded};
    QTRY_COMPARE(messagesOf(shown), told);
}

void tst_appointments::unknownStudentSaysSoAndOffersTheNearest_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("nearest");
    // Empty when no name is offered, and then nothing is sent.
    QTest::addColumn<QString>("studentId"); // sent after picking the first name offered
    const QString created = QStringLiteral("neu – wird beim Speichern angelegt");
    // Worked case: the name with two letters swapped is a short distance from a stored name, which
    // is offered; the pick books the later record of that name, 41.
    QTest::addRow("two letters swapped") << "Jan Ots" << created << QStringList{"Jan Ost"} << "41";
    QTest::addRow("a letter left out") << "Ana Berg" << created << QStringList{"Anna Berg"} << "40";
    QTest::addRow("a letter wrong") << "Anna Berk" << created << QStringList{"Anna Berg"} << "40";
    // Only the case differs, yet the name counts as no student's, since lookups compare case; the
    // stored spelling is offered.
    QTest::addRow("other case") << "andreas kurz" << created << QStringList{"ANDREAS Kurz"} << "12";
    // An exact student name gets no note and no offers.
    QTest::addRow("a student's name") << "Anna Berg"
                                      << "" << QStringList{} << "";
    // Too far from every name: the note shows but nothing is offered.
    QTest::addRow("near no student") << "Zoe Zander" << created << QStringList{} << "";
}

// While the typed name is no student's, the field says that saving creates
// one and offers the students whose names are a letter or two away; picking
// one books the lesson there.
void tst_appointments::unknownStudentSaysSoAndOffersTheNearest()
{
    QFETCH(QString, typed);
    QFETCH(QString, note);
    QFETCH(QStringList, nearest);
    QFETCH(QString, studentId);
    TestApp t;
    MyApp &window = *start(t);
    Add *add = openAdd(window);
    QVERIFY(add);
    auto *field = ui::find<SuggestionField>(add, "Name des Schüler");
    ui::type(field, typed);
    QCOMPARE(studentNote(add), note);
    QStringList offered;
    for (QPushButton *b : offeredNames(add))
        offered << b->accessibleName();
    QCOMPARE(offered, nearest);
    // Rows without offers end here.
    if (nearest.isEmpty())
        return;
    // The description phrases the offer as a question for screen readers.
    QCOMPARE(offeredNames(add).first()->accessibleDescription(),
             QStringLiteral("Meinten Sie %1?").arg(nearest.first()));
    // Clicking fills the field with the offered name, clears the new-student flag and hides both
    // the note and the row.
    ui::click(offeredNames(add).first());
    QCOMPARE(field->text(), nearest.first());
    QVERIFY(!add->newStudent());
    QCOMPARE(studentNote(add), QString());
    QVERIFY(offeredNames(add).isEmpty());
    // Refused, so the field can be edited again afterwards.
    t.backend.setAnswer(endpoint::kAddEvent, FakeBackend::json(kRefused)); // the screen stays
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    QTRY_COMPARE(t.backend.requestsTo(endpoint::kAddEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(endpoint::kAddEvent).first().field("student_id"), studentId);
    QVERIFY(t.backend.requestsTo(endpoint::kAddStudent).isEmpty());
    // Picked, then edited: saving creates nothing, and the field says so.
    QTRY_VERIFY(field->isEnabled()); // the form is off while the save is under way
    ui::type(field, "x");
    // After editing a picked name the note no longer says saving creates a student; it says there
    // is no such student, matching incompleteFormsSendNothing, where nothing is created.
    QCOMPARE(studentNote(add), QStringLiteral("kein Schüler dieses Namens"));
}

void tst_appointments::wheelScrollsTheFormUnlessTheFieldHasTheFocus_data()
{
    // "add" and "update" use the screen helpers; anything else is pushed as a route path.
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("label");
    QTest::addRow("new appointment, drop-down") << "add"
                                                << "Stundenart";
    QTest::addRow("new appointment, time") << "add"
                                           << "Uhrzeit";
    QTest::addRow("new appointment, day") << "add"
                                          << "Datum";
    QTest::addRow("details, drop-down") << "update"
                                        << "Terminart";
    QTest::addRow("user form, drop-down") << "/adduser"
                                          << "Benutzertyp";
}

// The wheel over a field without the focus scrolls the form and leaves the
// field's value alone; with the focus, the wheel turns the value.
void tst_appointments::wheelScrollsTheFormUnlessTheFieldHasTheFocus()
{
    QFETCH(QString, screen);
    QFETCH(QString, label);
    TestApp t;
    MyApp &window = *start(t);
    // A short window, so each form is taller than its scroll area.
    window.resize(1000, 360); // the forms scroll
    QWidget *form = nullptr;
    if (screen == "add")
        form = openAdd(window);
    else if (screen == "update")
        form = openCard(window, 0);
    else
        form = window.context().navigator.push(screen);
    QVERIFY(form);
    // Gives the layout a moment to place the fields before the search.
    QTest::qWait(20);
    QWidget *field = nullptr;
    // Keeps the last visible combo or spin box with the label, skipping labels and other widgets
    // that share the accessible name.
    for (QWidget *w : form->findChildren<QWidget *>())
        if (w->accessibleName() == label && w->isVisible()
            && (qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)))
            field = w;
    QVERIFY(field);
    auto *scroll = form->findChild<QScrollArea *>();
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    // Starts at the top, so a scroll down can be seen.
    bar->setValue(0);
    // Read before any wheel turn, to compare with later.
    const QString before = valueOf(field);

    // Without the focus, the wheel must neither change the value nor give the field the focus.
    wheelOver(field);
    QCOMPARE(valueOf(field), before);
    QVERIFY(!field->hasFocus());
    // Checked only when the form can scroll at all.
    if (bar->maximum() > 0)
        QVERIFY(bar->value() > 0);

    // Focus as if reached with the Tab key.
    field->setFocus(Qt::TabFocusReason);
    const int scrolled = bar->value();
    wheelOver(field);
    // With the focus the value turns and the form stays where it was.
    QVERIFY(valueOf(field) != before);
    QCOMPARE(bar->value(), scrolled);
}

void tst_appointments::detailsSendTheStoredValues()
{
    TestApp t;
    MyApp &window = *start(t);
    // Index 0 is the first appointment in the calendar; details open with no choice dialog under
    // them.
    Update *update = openCard(window, 0);
    QVERIFY(update);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/", "/update"}));
    QCOMPARE(ui::find<SuggestionField>(update, "Name des Schüler")->text(), QStringLiteral("Jan Ost"));
    QVERIFY(ui::find<QCheckBox>(update, "Zahlung")->isChecked());
    QCOMPARE(shownIn(update, "Fahrlehrer"), QStringLiteral("Ben")); // for an administrator too
    // Refused, so the request can be read while the screen stays.
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kRefused));
    t.backend.clearRequests();
    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    const FakeBackend::Request r = t.backend.requestsTo(kUpdateEvent).first();
    QCOMPARE(r.fieldNames(), QStringList({"token", "activities_id", "student_id", "activities_date", "activities_hour",
                                          "activities_time", "activity_type_id", "lesson_type_id", "user_id",
                                          "meeting_place_id", "info", "activity_payment"}));
    QStringList values;
    // Values in the order they were sent, to be read against the names above.
    for (const auto &field : r.fields)
        values << field.second;
    // activities_id 101 comes second, after the token. Every value is the stored appointment's
    // own, payment "1" matching the ticked box.
    QCOMPARE(values,
             QStringList({"tok-1", "101", "41", "2026-12-17", "08:30:00", "45", "1", "4", "8", "7", "Spiegel", "1"}));
}

void tst_appointments::studentChangesOnlyByPicking()
{
    TestApp t;
    MyApp &window = *start(t);
    Update *update = openCard(window, 1); // Anna Berg
    QVERIFY(update);
    auto *field = ui::find<SuggestionField>(update, "Name des Schüler");
    // Typing adds to the shown name, but a typed change does not replace the student: id 40 still
    // goes out.
    ui::type(field, " und Zoe");
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kRefused));
    auto *save = ui::find<QToolButton>(update, "Speichern");
    ui::click(save);
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).at(0).field("student_id"), QStringLiteral("40"));
    // Only a pick changes the student, here to the later record of that name, 41.
    QVERIFY(ui::pickStudent(update, "ja", "Jan Ost"));
    ui::click(save);
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 2);
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).at(1).field("student_id"), QStringLiteral("41"));
}

// "Jan Ost" (50 and 41) and "Autobahnfahrten" (2 and 9) are two records each:
// the appointment's own ids go back for the fields left alone.
void tst_appointments::unchangedFieldsKeepTheAppointmentsOwnIds()
{
    // Builds the appointment, then sets its own ids to the first of each pair of records.
    QJsonObject own = school::event("107", "Jan Ost", "08:30:00", "1");
    own.insert("students_id", "50");
    own.insert("activity_type_name", "Autobahnfahrten");
    own.insert("activity_type_id", "2");
    own.insert("lesson_type_id", "4");
    own.insert("user_id", "8");
    own.insert("meeting_place_id", "7");
    TestApp t;
    // The calendar holds only this appointment, so index 0 opens it.
    MyApp &window = *start(t, true, school::config(), QJsonArray{own});
    Update *update = openCard(window, 0);
    QVERIFY(update);
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kRefused));
    auto *save = ui::find<QToolButton>(update, "Speichern");
    ui::click(save);
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    FakeBackend::Request r = t.backend.requestsTo(kUpdateEvent).at(0);
    // 50 is kept, though a lookup by the same name would give 41.
    QCOMPARE(r.field("student_id"), QStringLiteral("50"));
    // 2 is kept, though a lookup by the type's name gives 9 (see
    // lookUpsTakeTheLastMatchAndKeepFoundIds).
    QCOMPARE(r.field("activity_type_id"), QStringLiteral("2"));
    QCOMPARE(r.field("lesson_type_id"), QStringLiteral("4"));
    QCOMPARE(r.field("user_id"), QStringLiteral("8"));
    QCOMPARE(r.field("meeting_place_id"), QStringLiteral("7"));

    // A changed field goes by its name as before; the others keep their own ids.
    QVERIFY(ui::pickStudent(update, "an", "Anna Berg"));
    // After a pick only the student is looked up by name; the type keeps its own id 2.
    ui::click(save);
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 2);
    r = t.backend.requestsTo(kUpdateEvent).at(1);
    QCOMPARE(r.field("student_id"), QStringLiteral("40"));
    QCOMPARE(r.field("activity_type_id"), QStringLiteral("2"));
}

void tst_appointments::paymentBoxAndTextFlipTogether_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("sent"); // after one toggle
    // "1" shows ticked; one toggle sends "0".
    QTest::addRow("paid, unticked") << "1" << true << "0";
    QTest::addRow("unpaid, ticked") << "0" << false << "1";
    // An empty value shows unticked like "0", so one toggle sends "1".
    QTest::addRow("empty, ticked") << "" << false << "1";
}

void tst_appointments::paymentBoxAndTextFlipTogether()
{
    QFETCH(QString, stored);
    QFETCH(bool, ticked);
    QFETCH(QString, sent);
    TestApp t;
    // One appointment whose stored payment value comes from the row.
    MyApp &window = *start(t, true, school::config(),
                           QJsonArray{school::event("105", "Anna Berg", "12:15:00", stored)});
    Update *update = openCard(window, 0);
    QVERIFY(update);
    auto *box = ui::find<QCheckBox>(update, "Zahlung");
    QCOMPARE(box->isChecked(), ticked);
    // A change made before the toggle survives it.
    auto *type = ui::find<DropDown>(update, "Stundenart");
    type->setFocus();
    // Down moves the lesson type to the next entry.
    QTest::keyClick(type, Qt::Key_Down);
    QCOMPARE(type->currentText(), QStringLiteral("Autobahnfahrten"));
    ui::click(box);
    QCOMPARE(box->isChecked(), !ticked);
    // The box, the flag and the text form change together on each toggle.
    QCOMPARE(update->isPaid(), !ticked);
    QCOMPARE(update->payment(), sent);
    // The toggle keeps the edit made before it.
    QCOMPARE(type->currentText(), QStringLiteral("Autobahnfahrten"));
    t.backend.setAnswer(kUpdateEvent, FakeBackend::json(kRefused));
    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).first().field("activity_payment"), sent);
    // The changed type goes by its name, whose lookup gives 9.
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).first().field("activity_type_id"), QStringLiteral("9"));
}

void tst_appointments::valueMissingFromItsListIsShownAndNotSent()
{
    TestApp t;
    // The appointment's meeting place is a name the lists do not have.
    MyApp &window = *start(t, true, school::config(),
                           QJsonArray{school::event("106", "Anna Berg", "12:15:00", "0", "Marktplatz")});
    Update *update = openCard(window, 0);
    QVERIFY(update);
    // The drop-down shows the appointment's own place, not another one.
    QCOMPARE(shownIn(update, "Treffpunkt"), QStringLiteral("Marktplatz"));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    // The save stops on the client, since the place has no id to send.
    ui::click(ui::find<QPushButton>(update, "Aktualisieren"));
    QCOMPARE(messagesOf(shown), QStringList({kIncomplete}));
    QTest::qWait(100);
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty());
    // The screen stays open, holding the unsendable value.
    QCOMPARE(top<Update>(window), update);
}

// What each reply to a new appointment, a change or a deletion leads to:
// the screens left open, the messages shown, the login kept or ended, and
// for a change whether the calendar loads again.
void tst_appointments::outcomes_data()
{
    // Each row runs one of three actions against one reply.
    QTest::addColumn<QString>("action"); // create, update or delete
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("reloads"); // update rows: the calendar loads again
    const QStringList none;
    // Both the form and the choice dialog under it stay.
    const QStringList createStays = {"/", "Wählen", "/add"};
    QTest::addRow("create: accepted") << "create" << 200 << kOk << QStringList{"/"} << QStringList{kAdded} << false;
    QTest::addRow("create: refused") << "create" << 200 << kRefused << createStays << none << false;
    // A boolean true counts as not accepted: the screen stays and no message shows.
    QTest::addRow("create: true as JSON boolean")
        << "create" << 200 << QByteArray(R"({"successful":true})") << createStays << none << false;
    QTest::addRow("create: server error") << "create" << 500 << kOk << createStays << none << false;
    // The login route is pushed over the calendar and the login ends.
    QTest::addRow("create: invalid token")
        << "create" << 200 << kBadToken << QStringList{"/", "/login"} << none << false;

    QTest::addRow("update: accepted") << "update" << 200 << kOk << QStringList{"/"} << QStringList{kAdded} << true;
    // Refused, the details stay open, yet the calendar is fetched again.
    QTest::addRow("update: refused: stays, calendar reloads")
        << "update" << 200 << kRefused << QStringList{"/", "/update"} << none << true;
    // reloads is true, but with the login ended no fetch can follow; the outcomes test expects the
    // reload to be marked as needed instead.
    QTest::addRow("update: invalid token")
        << "update" << 200 << kBadToken << QStringList{"/", "/login"} << none << true;
    // A 500 neither reloads nor closes.
    QTest::addRow("update: server error") << "update" << 500 << kOk << QStringList{"/", "/update"} << none << false;
    // An empty object is neither acceptance nor refusal: the screen stays and nothing reloads.
    QTest::addRow("update: empty reply") << "update" << 200 << QByteArray("{}") << QStringList{"/", "/update"} << none
                                         << false;

    // An accepted delete closes the details and shows its own message.
    QTest::addRow("delete: accepted: closes, offers undo")
        << "delete" << 200 << kOk << QStringList{"/"} << QStringList{"Termin gelöscht."} << false;
    QTest::addRow("delete: refused: stays")
        << "delete" << 200 << kRefused << QStringList{"/", "/update"} << none << false;
    QTest::addRow("delete: server error: stays")
        << "delete" << 500 << kOk << QStringList{"/", "/update"} << none << false;
    QTest::addRow("delete: invalid token")
        << "delete" << 200 << kBadToken << QStringList{"/", "/login"} << none << false;
}

void tst_appointments::outcomes()
{
    QFETCH(QString, action);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, routes);
    QFETCH(QStringList, messages);
    QFETCH(bool, reloads);
    TestApp t;
    MyApp &window = *start(t);
    QWidget *screen = nullptr;
    QString path;
    // The u"" literal compares a QString with UTF-16 text without a conversion.
    if (action == u"create") {
        Add *add = openAdd(window);
        QVERIFY(add);
        QVERIFY(ui::pickStudent(add, "jan", "Jan Ost"));
        screen = add;
        path = kAddEvent;
    } else {
        // Update uses card 0 and delete card 1, whose id 102 is checked below.
        screen = openCard(window, action == u"update" ? 0 : 1);
        QVERIFY(screen);
        path = action == u"update" ? kUpdateEvent : kDeleteEvent;
    }
    t.backend.setAnswer(path, FakeBackend::json(reply, status));
    // Calendar loads counted before the action, so a later reload shows up as one more.
    const qsizetype loads = t.backend.requestsTo(kEvents).size();
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    if (action == u"create")
        ui::click(ui::find<QPushButton>(screen, "Hinzufügen"));
    else if (action == u"update")
        ui::click(ui::find<QToolButton>(screen, "Speichern"));
    else
        ui::click(ui::find<QPushButton>(screen, "Löschen")); // no question asked
    // Exactly one request, whatever the reply.
    QTRY_COMPARE(t.backend.requestsTo(path).size(), 1);

    if (action == u"create") {
        // A short wait, so a late route change would still be caught.
        QTest::qWait(100);
        QTRY_COMPARE(window.context().navigator.routeNames(), routes);
        QCOMPARE(messagesOf(shown), messages);
        // Only the token error ends the login.
        QCOMPARE(window.context().loginState.login(), !reply.contains("invalid token"));
    } else if (action == u"update") {
        QTRY_COMPARE(window.context().navigator.routeNames(), routes);
        QTRY_COMPARE(messagesOf(shown), messages);
        // Worked case: "update: invalid token" has reloads true, but the login has ended, so no
        // fetch follows and the comparison below expects needsReload set.
        if (reloads && window.context().loginState.login()) {
            QTRY_COMPARE(t.backend.requestsTo(kEvents).size(), loads + 1);
        } else {
            QTest::qWait(150);
            QCOMPARE(t.backend.requestsTo(kEvents).size(), loads);
        }
        // needsReload is expected exactly when a reload was due but could not run because the
        // login had ended.
        QCOMPARE(window.context().calendar.needsReload, reloads && !window.context().loginState.login());
    } else {
        const FakeBackend::Request r = t.backend.requestsTo(kDeleteEvent).first();
        // A delete sends only the id and the token, in this order.
        QCOMPARE(r.fieldNames(), QStringList({"id", "token"}));
        QCOMPARE(r.field("id"), QStringLiteral("102"));
        QTRY_COMPARE(window.context().navigator.routeNames(), routes);
        QTRY_COMPARE(messagesOf(shown), messages);
        // After a delete the flag may be set only while logged out.
        QVERIFY(!window.context().calendar.needsReload || !window.context().loginState.login());
    }
}

void tst_appointments::positionWithoutAppointmentCloses()
{
    TestApp t;
    MyApp &window = *start(t);
    t.backend.clearRequests();
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    // Position 2 is past the last appointment.
    window.context().navigator.push("/update", 2); // two appointments: 0 and 1
    // The screen closes on its own and the calendar is the only route left.
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().toString(), QStringLiteral("Dieser Termin ist nicht mehr vorhanden."));
    // Nothing is sent for the missing appointment.
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty() && t.backend.requestsTo(kDeleteEvent).isEmpty());
}

void tst_appointments::replyAfterTheScreenClosed()
{
    TestApp t;
    MyApp &window = *start(t);
    FakeBackend::Response slow = FakeBackend::json(kOk);
    // The replies take 200 ms, long enough for Escape to close the screen first.
    slow.delayMs = 200;
    t.backend.setAnswer(kUpdateEvent, slow);
    t.backend.setAnswer(kDeleteEvent, slow);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    // One change at a time on a screen: the change on one, the delete on another.
    for (const char *button : {"Aktualisieren", "Löschen"}) {
        Update *update = openCard(window, 0);
        QVERIFY(update);
        ui::click(ui::find<QPushButton>(update, button));
        // An unchanged screen closes on Escape without asking.
        QTest::keyClick(&window, Qt::Key_Escape); // back, before the reply
        QCOMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    }
    // Waits until the second action has gone out.
    QTRY_COMPARE(t.backend.requestsTo(kDeleteEvent).size(), 1);
    // 400 ms outlasts both 200 ms replies.
    QTest::qWait(400);
    // The calendar stays; only the messages of the accepted change and delete show.
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    // Replies to closed screens still show their messages but move no route.
    QCOMPARE(messagesOf(shown), QStringList({kAdded, "Termin gelöscht."}));
}

void tst_appointments::escapeAsksBeforeChangesAreLost_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<QString>("answer"); // empty: nothing is asked
    QTest::addColumn<QStringList>("routes");
    QTest::addRow("unchanged closes") << false << "" << QStringList{"/"};
    // Keep editing: the question closes and the details stay.
    QTest::addRow("changed, keep editing") << true << "Weiter bearbeiten" << QStringList{"/", "/update"};
    // Discard closes the question and the details together.
    QTest::addRow("changed, discard") << true << "Verwerfen" << QStringList{"/"};
    // Escape on the question acts like keep editing.
    QTest::addRow("changed, Escape on the question") << true << "Escape" << QStringList{"/", "/update"};
}

void tst_appointments::escapeAsksBeforeChangesAreLost()
{
    QFETCH(bool, change);
    QFETCH(QString, answer);
    QFETCH(QStringList, routes);
    TestApp t;
    MyApp &window = *start(t);
    Navigator &nav = window.context().navigator;
    Update *update = openCard(window, 0);
    QVERIFY(update);
    auto *type = ui::find<DropDown>(update, "Stundenart");
    if (change) {
        type->setFocus();
        QTest::keyClick(type, Qt::Key_Down);
        QCOMPARE(type->currentText(), QStringLiteral("Autobahnfahrten"));
    }
    // Sent to the main window, as from anywhere on the screen.
    QTest::keyClick(&window, Qt::Key_Escape);
    if (!answer.isEmpty()) {
        // The question is a route of its own above the details.
        QCOMPARE(nav.routeNames(), QStringList({"/", "/update", "Änderungen verwerfen?"}));
        // Found by object name, so a question hidden but not deleted fails the visibility check.
        auto *question = window.findChild<QDialog *>("discardChanges");
        QVERIFY(question && question->isVisible());
        if (answer == "Escape")
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            ui::click(ui::find<QPushButton>(question, answer));
    }
    QTRY_COMPARE(nav.routeNames(), routes);
    // When the details stay, they are the same screen and still hold the change.
    if (routes.size() == 2) {
        QCOMPARE(top<Update>(window), update);
        QCOMPARE(type->currentText(), QStringLiteral("Autobahnfahrten"));
    }
    // No answer saves anything.
    QVERIFY(t.backend.requestsTo(kUpdateEvent).isEmpty());
}

void tst_appointments::escapeClosesAnOpenListAlone()
{
    TestApp t;
    MyApp &window = *start(t);
    Navigator &nav = window.context().navigator;
    Add *add = openAdd(window);
    QVERIFY(add);
    auto *field = ui::find<SuggestionField>(add, "Name des Schüler");
    field->setFocus();
    // One letter opens the list of suggestions.
    ui::type(field, "j");
    QWidget *list = field->completer()->popup();
    QTRY_VERIFY(list->isVisible());
    // Where the key goes while the list is open.
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Escape);
    QTRY_VERIFY(!list->isVisible());
    // The route stack is unchanged and no question was asked.
    QCOMPARE(nav.routeNames(), QStringList({"/", "Wählen", "/add"}));
    QVERIFY(!window.findChild<QDialog *>("discardChanges"));
    // The typed name is a change: the next Escape asks.
    QTest::keyClick(&window, Qt::Key_Escape);
    // The question is pushed above the form.
    QCOMPARE(nav.routeNames(), QStringList({"/", "Wählen", "/add", "Änderungen verwerfen?"}));
}

// QTEST_MAIN builds the application object and runs every test slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_appointments)
#include "tst_appointments.moc"
