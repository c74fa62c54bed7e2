// The student and licence-plate lists and their add screens: search, rename,
// delete and create, with the progress indicator around each change.
#include "Endpoints.h"
#include "SchoolFixture.h"
#include "calendar/Home.h"
#include "components/ProgressIndicator.h"
#include "core/backend/Backend.h"
#include "core/store/LoginState.h"
#include "masterdata/AddMasterData.h"
#include "masterdata/MasterDataList.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace school;

namespace {
// The replies the fake backend is given: the success flag is the string "true" or "false", not a
// JSON boolean. An invalid token comes as an array holding one error object. The indicator test
// expects that reply to end on the login route.
const QByteArray kOk = R"({"successful":"true"})";
const QByteArray kRefused = R"({"successful":"false"})";
const QByteArray kBadToken = R"([{"error":"invalid token"}])";

// The backend's refusals, as it words them.
QByteArray refusal(const char *error)
{
    // Builds a refused reply that carries a reason. For example, refusal("name already taken")
    // gives {"successful":"false","error":"name already taken"}. The text goes in as it is, so
    // callers pass plain words without quotes.
    return QByteArray(R"({"successful":"false","error":")") + error + R"("})";
}

// The note under a field, "" while there is none to see.
QString noteUnder(QWidget *row)
{
    // Labels named "fieldNote" may stay in the widget tree while hidden. Only a visible one
    // counts, and the first visible one in child order wins, so a hidden note reads as "".
    for (QLabel *note : row->findChildren<QLabel *>(QStringLiteral("fieldNote")))
        if (note->isVisible())
            return note->text();
    return {};
}

// Collects what differs between the two lists: the list and add routes, the backend paths for
// update, delete and add, and the name of the request field that carries the text. It also holds
// the success message, and whether the add screen pops after a successful add, which holds for
// plates only.
struct Kind {
    QString listRoute, addRoute, updatePath, deletePath, addPath, textField, added;
    bool closesAfterAdd;
};
// Only "plates" is matched; any other name, a misspelt one included, yields the student kind.
Kind kindNamed(const QString &name)
{
    if (name == "plates")
        return {"/plates", "/addplate", kUpdatePlate, kDeletePlate, kAddPlate, "plate", "Kennzeichen hinzugefügt.",
                true};
    return {"/students", "/addstudent", kUpdateStudent,         kDeleteStudent,
            kAddStudent, "studentname", "Student hinzugefügt.", false};
}

// Searching hides the rows that do not match rather than removing them. Only visible widgets named
// "row" are kept, in child order, so the result is what the user sees.
QList<QWidget *> rows(QWidget *screen)
{
    QList<QWidget *> out;
    for (QWidget *row : screen->findChildren<QWidget *>("row"))
        if (row->isVisible())
            out << row;
    return out;
}

// Takes the first line edit of each visible row as its text. Every row is expected to hold one,
// since a row without it would dereference a null pointer.
QStringList rowTexts(QWidget *screen)
{
    QStringList out;
    for (QWidget *row : rows(screen))
        out << row->findChild<QLineEdit *>()->text();
    return out;
}

// The per-row actions are tool buttons found by name inside the row, such as "Speichern" or
// "Löschen".
QToolButton *rowAction(QWidget *row, const QString &name)
{
    return ui::find<QToolButton>(row, name);
}

// True while any ProgressIndicator anywhere under the window is visible. Tests check it right
// after a click to see it open, and with QTRY to see it close.
bool indicatorShown(MyApp &window)
{
    for (auto *p : window.findChildren<ProgressIndicator *>())
        if (p->isVisible())
            return true;
    return false;
}

// Each Messenger::shown emission caught by the spy contributes its first argument as a string, in
// the order of emission, so an empty list means nothing was shown.
QStringList messagesOf(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toString();
    return out;
}

// Reads the stored default config, not the screen, so a test can tell the stored name from the
// row's text. The first student with the id wins, and an unknown id gives "".
QString studentName(const QString &id)
{
    for (const Student &s : *config::defaultConfig.students)
        if (s.student_id == id)
            return s.student_name;
    return {};
}

// Delays the answer by 150 ms so the progress indicator is still visible when the test checks it
// just after the click. Without the delay the reply could arrive first. The status defaults to
// 200.
FakeBackend::Response slow(const QByteArray &body, int status = 200)
{
    FakeBackend::Response r = FakeBackend::json(body, status);
    r.delayMs = 150;
    return r;
}
} // namespace

class tst_students : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test row and empties the default config, so lists changed by one row, such
    // as a rename or a replaced student list, do not carry over into the next.
    void init() { config::replaceDefault({}); }

    void studentsActionOnlyForAdministrators_data();
    void studentsActionOnlyForAdministrators();
    void platesOpenOverTheChoiceDialog();
    void searchIgnoresCaseAnywhereInTheText_data();
    void searchIgnoresCaseAnywhereInTheText();
    void renameShowsOnlyWhatTheBackendConfirmed_data();
    void renameShowsOnlyWhatTheBackendConfirmed();
    void deleteSendsTheRowsOwnRecord();
    void progressIndicatorAlwaysCloses_data();
    void progressIndicatorAlwaysCloses();
    void addScreens_data();
    void addScreens();
    void addRefusalSaysWhyAtTheField_data();
    void addRefusalSaysWhyAtTheField();
    void rowRefusalSaysWhyAtTheRow_data();
    void rowRefusalSaysWhyAtTheRow();
    void listsNotYetLoadedOrEmpty();
};

void tst_students::studentsActionOnlyForAdministrators_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addRow("administrator") << true;
    QTest::addRow("instructor") << false;
}

// Instructors get no "Schüler" action, so the row ends once its absence is checked. The expected
// rows are neither sorted nor merged: "ANDREAS Kurz" comes after "Jan Ost", and both namesakes
// appear.
void tst_students::studentsActionOnlyForAdministrators()
{
    QFETCH(bool, admin);
    TestApp t;
    MyApp &window = *start(t, admin);
    auto *action = ui::find<QToolButton>(&window, "Schüler");
    QCOMPARE(action != nullptr, admin);
    if (!admin)
        return;
    // Left of logout.
    QVERIFY(action->x() < ui::find<QToolButton>(&window, "Abmelden")->x());
    ui::click(action);
    // Clicking pushes the students list directly on top of the home route.
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/", "/students"}));
    QCOMPARE(rowTexts(window.context().navigator.current()),
             QStringList({"Anna Berg", "Jan Ost", "ANDREAS Kurz", "Jan Ost"}));
}

// Plates are reached from home's "Hinzufügen" through the dialog named "choice", which is itself a
// route called "Wählen". Popping the plates list must leave that dialog visible rather than
// closing it too.
void tst_students::platesOpenOverTheChoiceDialog()
{
    TestApp t;
    MyApp &window = *start(t, false); // every user reaches the plates
    ui::click(ui::find<QToolButton>(&window, "Hinzufügen"));
    auto *choice = window.findChild<QDialog *>("choice");
    QVERIFY(choice && choice->isVisible());
    ui::click(ui::find<QPushButton>(choice, "Kennzeichen"));
    Navigator &nav = window.context().navigator;
    QCOMPARE(nav.routeNames(), QStringList({"/", "Wählen", "/plates"}));
    // The duplicate "B-KL 123" shows that duplicate plates are listed twice, as with the students.
    QCOMPARE(rowTexts(nav.current()), QStringList({"B-KL 123", "M-AB 45", "B-KL 123"}));
    nav.pop();
    QCOMPARE(nav.routeNames(), QStringList({"/", "Wählen"}));
    QVERIFY(choice->isVisible());
}

void tst_students::searchIgnoresCaseAnywhereInTheText_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    // The field capitalises the first letter of each word as it is typed: "anna b" shows as "Anna
    // B" and "ost" as "Ost". The match itself ignores case.
    QTest::addColumn<QString>("shown"); // the search text as the field shows it
    QTest::addColumn<QStringList>("found");
    QTest::addRow("small letters, end of name") << "students"
                                                << "ost"
                                                << "Ost" << QStringList{"Jan Ost", "Jan Ost"};
    QTest::addRow("capitals, middle of name") << "students"
                                              << "NDR"
                                              << "NDR" << QStringList{"ANDREAS Kurz"};
    QTest::addRow("each word capitalised") << "students"
                                           << "anna b"
                                           << "Anna B" << QStringList{"Anna Berg"};
    // "ab" finds nothing although "Anna Berg" holds both letters, so the search matches a
    // contiguous substring, not letters in order with others between.
    QTest::addRow("letters with others between") << "students"
                                                 << "ab"
                                                 << "Ab" << QStringList{};
    QTest::addRow("plate in small letters") << "plates"
                                            << "kl"
                                            << "Kl" << QStringList{"B-KL 123", "B-KL 123"};
    QTest::addRow("plate digits") << "plates"
                                  << "45"
                                  << "45" << QStringList{"M-AB 45"};
}

void tst_students::searchIgnoresCaseAnywhereInTheText()
{
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QStringList, found);
    TestApp t;
    MyApp &window = *start(t);
    // The list route is pushed through the navigator, which bypasses the home action and its
    // administrator check.
    QWidget *list = window.context().navigator.push(kindNamed(kind).listRoute);
    const QStringList all = rowTexts(list);
    auto *search = ui::find<QLineEdit>(list, "Suche");
    ui::type(search, typed);
    QCOMPARE(search->text(), shown);
    QCOMPARE(rowTexts(list), found);
    // Emptied: the whole list again.
    for (int i = 0; i < typed.size(); ++i)
        QTest::keyClick(search, Qt::Key_Backspace);
    QCOMPARE(rowTexts(list), all);
}

void tst_students::renameShowsOnlyWhatTheBackendConfirmed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("messages");
    // A rename counts only when the status is 200 and the body reads successful "true". A 500 with
    // a success body and a body that is not JSON both roll back, and only a confirmed rename shows
    // a message.
    QTest::addRow("confirmed") << 200 << kOk << true << QStringList{"Erfolgreich aktualisiert."};
    QTest::addRow("refused") << 200 << kRefused << false << QStringList{};
    QTest::addRow("server error") << 500 << kOk << false << QStringList{};
    QTest::addRow("unreadable") << 200 << QByteArray("Fehler") << false << QStringList{};
}

void tst_students::renameShowsOnlyWhatTheBackendConfirmed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, kept);
    QFETCH(QStringList, messages);
    TestApp t;
    MyApp &window = *start(t);
    QWidget *list = window.context().navigator.push("/students");
    // Searching "ost" leaves both "Jan Ost" rows. The first belongs to id 50, and the namesake is
    // id 41.
    ui::type(ui::find<QLineEdit>(list, "Suche"), "ost");
    QWidget *first = rows(list).at(0); // "Jan Ost", id 50
    auto *field = first->findChild<QLineEdit *>();
    field->selectAll();
    ui::type(field, "Jan Osterloh");
    // The answer is set after typing and before the click, and the spy is made before the click,
    // so it catches the message that follows the reply.
    t.backend.setAnswer(kUpdateStudent, slow(reply, status));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(rowAction(first, "Speichern"));
    // Shown as renamed at once, behind the indicator.
    QCOMPARE(studentName("50"), QStringLiteral("Jan Osterloh"));
    // The namesake keeps its name, so the change is applied by id, not by matching the old name.
    QCOMPARE(studentName("41"), QStringLiteral("Jan Ost"));
    QVERIFY(indicatorShown(window));
    QTRY_VERIFY(!indicatorShown(window));
    const FakeBackend::Request r = t.backend.requestsTo(kUpdateStudent).first();
    // The update request carries the fields in the order token, studentname, id.
    QCOMPARE(r.fieldNames(), QStringList({"token", "studentname", "id"}));
    QCOMPARE(r.field("studentname"), QStringLiteral("Jan Osterloh"));
    QCOMPARE(r.field("id"), QStringLiteral("50"));
    QCOMPARE(studentName("50"), kept ? QStringLiteral("Jan Osterloh") : QStringLiteral("Jan Ost"));
    QCOMPARE(rowTexts(list).first(), kept ? QStringLiteral("Jan Osterloh") : QStringLiteral("Jan Ost"));
    // QTRY, because the message may come after the indicator has closed.
    QTRY_COMPARE(messagesOf(shown), messages);
}

void tst_students::deleteSendsTheRowsOwnRecord()
{
    TestApp t;
    MyApp &window = *start(t);
    QWidget *list = window.context().navigator.push("/students");
    t.backend.setAnswer(kDeleteStudent, FakeBackend::json(kOk));
    auto *search = ui::find<QLineEdit>(list, "Suche");
    ui::type(search, "ost");
    // The first of two "Jan Ost" is its own student, not the later namesake.
    ui::click(rowAction(rows(list).at(0), "Löschen"));
    // A delete also clears the search text, which brings every remaining row back.
    QCOMPARE(search->text(), QString());
    // The delete is not delayed, so the test waits for the request and then for the indicator to
    // close.
    QTRY_COMPARE(t.backend.requestsTo(kDeleteStudent).size(), 1);
    QTRY_VERIFY(!indicatorShown(window));
    // A row edited to another student's name still deletes its own student.
    QWidget *anna = rows(list).at(0);
    auto *field = anna->findChild<QLineEdit *>();
    field->selectAll();
    ui::type(field, "Jan Ost");
    ui::click(rowAction(anna, "Löschen"));
    QTRY_COMPARE(t.backend.requestsTo(kDeleteStudent).size(), 2);
    const QList<FakeBackend::Request> sent = t.backend.requestsTo(kDeleteStudent);
    // The delete request carries only id then token. tok-1 is the token the test session signs in
    // with.
    QCOMPARE(sent.at(0).fieldNames(), QStringList({"id", "token"}));
    QCOMPARE(sent.at(0).field("id"), QStringLiteral("50"));
    QCOMPARE(sent.at(1).field("id"), QStringLiteral("40"));
    QCOMPARE(sent.at(1).field("token"), QStringLiteral("tok-1"));
}

void tst_students::progressIndicatorAlwaysCloses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QString>("route"); // the screen on top afterwards
    // Makes 2 kinds × 2 actions × 5 outcomes = 20 rows, named like "students, Speichern, refused".
    // Every outcome but the invalid token leaves the list on top.
    for (const QString kind : {"students", "plates"}) {
        const QString listRoute = kindNamed(kind).listRoute;
        for (const QString action : {"Speichern", "Löschen"}) {
            const QString name = kind + ", " + action + ", ";
            QTest::addRow("%s", qPrintable(name + "accepted")) << kind << action << 200 << kOk << false << listRoute;
            QTest::addRow("%s", qPrintable(name + "refused"))
                << kind << action << 200 << kRefused << false << listRoute;
            QTest::addRow("%s", qPrintable(name + "server error"))
                << kind << action << 500 << kOk << false << listRoute;
            // "no answer": the request hangs, so only the client's timeout can close the
            // indicator.
            QTest::addRow("%s", qPrintable(name + "no answer")) << kind << action << 200 << kOk << true << listRoute;
            QTest::addRow("%s", qPrintable(name + "invalid token"))
                << kind << action << 200 << kBadToken << false << "/login";
        }
    }
}

void tst_students::progressIndicatorAlwaysCloses()
{
    QFETCH(QString, kind);
    QFETCH(QString, action);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, hang);
    QFETCH(QString, route);
    const Kind k = kindNamed(kind);
    TestApp t;
    MyApp &window = *start(t);
    // 300 ms keeps the hanging case well inside QTRY's default wait of five seconds.
    window.context().backend.setTimeoutMs(300);
    QWidget *list = window.context().navigator.push(k.listRoute);
    FakeBackend::Response answer = slow(reply, status);
    answer.hang = hang;
    t.backend.setAnswer(action == "Löschen" ? k.deletePath : k.updatePath, answer);
    // Takes the second unfiltered row: for students that is id 50, for plates id 2. "Speichern" is
    // clicked without an edit, so the row's unchanged text is sent.
    ui::click(rowAction(rows(list).at(1), action));
    QVERIFY(indicatorShown(window));
    QTRY_VERIFY(!indicatorShown(window));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/", route}));
    // Signed in exactly when the login route was not reached.
    QCOMPARE(window.context().loginState.login(), route != "/login");
    const FakeBackend::Request r = t.backend.requestsTo(action == "Löschen" ? k.deletePath : k.updatePath).first();
    QCOMPARE(r.fieldNames(),
             action == "Löschen" ? QStringList({"id", "token"}) : QStringList({"token", k.textField, "id"}));
    QCOMPARE(r.field("id"), kind == "plates" ? QStringLiteral("2") : QStringLiteral("50"));
}

void tst_students::addScreens_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("message"); // "added": the kind's own
    QTest::addColumn<bool>("closes");
    // The form-wide message for input the client rejects, or that the server refuses without a
    // reason.
    const QString correct = "Korrigieren Sie alle Fehler im Formular.";
    for (const QString kind : {"students", "plates"}) {
        const bool closes = kindNamed(kind).closesAfterAdd;
        // Empty input is never sent. A single space is sent as it is and accepted, so the client
        // does not treat whitespace as empty on this screen.
        QTest::addRow("%s, nothing typed", qPrintable(kind)) << kind << "" << kOk << false << correct << false;
        // "added" is a marker that the test body resolves to the kind's own success message. Only
        // plates close the add screen after success; students stay on it.
        QTest::addRow("%s, a single space", qPrintable(kind)) << kind << " " << kOk << true << "added" << closes;
        QTest::addRow("%s, accepted", qPrintable(kind))
            << kind << "Müller-Lüdenscheidt" << kOk << true << "added" << closes;
        QTest::addRow("%s, refused", qPrintable(kind)) << kind << "Kai" << kRefused << true << correct << false;
        // On the add screen an invalid token shows no message. The screen and the login both stay,
        // as the last checks of the test body show.
        QTest::addRow("%s, invalid token: nothing", qPrintable(kind))
            << kind << "Kai" << kBadToken << true << "" << false;
    }
}

void tst_students::addScreens()
{
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(bool, sent);
    QFETCH(QString, message);
    QFETCH(bool, closes);
    const Kind k = kindNamed(kind);
    TestApp t;
    MyApp &window = *start(t);
    Navigator &nav = window.context().navigator;
    // The list is pushed first so that the add screen is opened from the list's own "Hinzufügen",
    // and so the expected route stack includes the list.
    QWidget *list = nav.push(k.listRoute);
    ui::click(ui::find<QToolButton>(list, "Hinzufügen"));
    QCOMPARE(nav.routeNames(), QStringList({"/", k.listRoute, k.addRoute}));
    QWidget *add = nav.current();
    auto *field = add->findChild<QLineEdit *>();
    ui::type(field, typed);
    t.backend.setAnswer(k.addPath, FakeBackend::json(reply));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    if (sent) {
        QTRY_COMPARE(t.backend.requestsTo(k.addPath).size(), 1);
        const FakeBackend::Request r = t.backend.requestsTo(k.addPath).first();
        QCOMPARE(r.fieldNames(), QStringList({"token", k.textField}));
        QCOMPARE(r.field(k.textField), typed);
    }
    // Waits so that a late request or message would surface before the count and message checks.
    // The row that sends nothing has no event for QTRY to wait on.
    QTest::qWait(150);
    QVERIFY(t.backend.requestsTo(k.addPath).size() == (sent ? 1 : 0));
    const QString expected = message == "added" ? k.added : message;
    QCOMPARE(messagesOf(shown), expected.isEmpty() ? QStringList() : QStringList{expected});
    QCOMPARE(nav.routeNames(), closes ? QStringList({"/", k.listRoute}) : QStringList({"/", k.listRoute, k.addRoute}));
    if (!closes)
        QCOMPARE(field->text(), typed);
    QVERIFY(window.context().loginState.login());
}

void tst_students::addRefusalSaysWhyAtTheField_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    // An empty reply means the client rejects the input itself and never calls the backend.
    QTest::addColumn<QByteArray>("reply"); // empty: nothing is sent
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("refetched"); // the lists were fetched again
    // 201 characters is one over the limit of 200 named in the note, and the note reports the
    // typed length.
    const QString long201 = QString(201, QLatin1Char('x'));
    QTest::addRow("nothing typed") << "students"
                                   << "" << QByteArray() << "Der Name darf nicht leer sein." << false;
    QTest::addRow("only spaces") << "students"
                                 << "   " << refusal("malformed field studentname") << "Der Name darf nicht leer sein."
                                 << false;
    QTest::addRow("201 characters") << "students" << long201 << refusal("malformed field studentname")
                                    << "Der Name ist zu lang: höchstens 200 Zeichen, eingegeben sind 201." << false;
    QTest::addRow("a tab in it")
        << "students"
        << "Jan\tOst" << refusal("malformed field studentname")
        << "Der Name darf keine Zeilenumbrüche, Tabulatoren oder andere Steuerzeichen enthalten." << false;
    // Only "name already taken" makes the client fetch the lists again, once. For plates the note
    // quotes the plate and names a plate rather than a student.
    QTest::addRow("taken") << "students"
                           << "Jan Ost" << refusal("name already taken") << "Einen Schüler „Jan Ost“ gibt es schon."
                           << true;
    QTest::addRow("plate taken") << "plates"
                                 << "M-AB 45" << refusal("name already taken")
                                 << "Das Kennzeichen „M-AB 45“ gibt es schon." << true;
    QTest::addRow("plate too long") << "plates" << long201 << refusal("malformed field plate")
                                    << "Das Kennzeichen ist zu lang: höchstens 200 Zeichen, eingegeben sind 201."
                                    << false;
    // A refusal with no error string falls back to a general note.
    QTest::addRow("no reason given") << "students"
                                     << "Kai" << kRefused << "Der Server hat die Eingabe abgelehnt." << false;
}

// What the backend refused, and why, under the field; the message below
// stays the form's ("Korrigieren Sie alle Fehler im Formular."). The note
// goes once the text is edited.
void tst_students::addRefusalSaysWhyAtTheField()
{
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(QString, note);
    QFETCH(bool, refetched);
    const Kind k = kindNamed(kind);
    TestApp t;
    MyApp &window = *start(t);
    QWidget *add = window.context().navigator.push(k.addRoute);
    // The field is found by the name "Name des Schüler" for students and "Kennzeichen" for plates.
    auto *field = ui::find<QLineEdit>(add, kind == "plates" ? "Kennzeichen" : "Name des Schüler");
    QVERIFY(field);
    // Set, not typed: Tab would move on rather than go into the text.
    field->setText(typed);
    if (!reply.isEmpty())
        t.backend.setAnswer(k.addPath, FakeBackend::json(reply));
    // Starting up already fetched the config. Clearing the requests means the config count below
    // counts only fetches caused by the refusal.
    t.backend.clearRequests();
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    // QTRY, because the note appears only once the reply is handled. The accessible description
    // must carry the same text.
    QTRY_COMPARE(noteUnder(add), note);
    QCOMPARE(field->accessibleDescription(), note);
    QCOMPARE(messagesOf(shown), QStringList{"Korrigieren Sie alle Fehler im Formular."});
    QCOMPARE(t.backend.requestsTo(k.addPath).size(), reply.isEmpty() ? 0 : 1);
    if (refetched)
        QTRY_COMPARE(t.backend.requestsTo(endpoint::kConfig).size(), 1);
    else
        QCOMPARE(t.backend.requestsTo(endpoint::kConfig).size(), 0);
    // Typing one character removes the note and the description alike.
    ui::type(field, "a");
    QCOMPARE(noteUnder(add), QString());
    QCOMPARE(field->accessibleDescription(), QString());
}

void tst_students::rowRefusalSaysWhyAtTheRow_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("typed"); // the row's new text; "" for a delete
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("note");
    QTest::addRow("delete, still booked")
        << "Löschen"
        << "" << refusal("still has appointments")
        << "Nicht gelöscht: „Jan Ost“ hat noch Termine und kann daher nicht gelöscht werden.";
    QTest::addRow("rename, taken") << "Speichern"
                                   << "Anna Berg" << refusal("name already taken")
                                   << "Nicht gespeichert: Einen Schüler „Anna Berg“ gibt es schon.";
    // Here a rename to a single space is sent and refused by the server. The server's "malformed
    // field" reason becomes the empty-name note.
    QTest::addRow("rename, emptied") << "Speichern"
                                     << " " << refusal("malformed field studentname")
                                     << "Nicht gespeichert: Der Name darf nicht leer sein.";
    QTest::addRow("rename, instructor") << "Speichern"
                                        << "Jan Osterloh" << refusal("not allowed")
                                        << "Nicht gespeichert: Dazu fehlt Ihnen die Berechtigung.";
}

// A refused rename or delete says why under the row of the record, which
// shows its stored name again; the note goes when the row is edited.
void tst_students::rowRefusalSaysWhyAtTheRow()
{
    QFETCH(QString, action);
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(QString, note);
    TestApp t;
    MyApp &window = *start(t);
    QWidget *list = window.context().navigator.push("/students");
    t.backend.setAnswer(action == "Löschen" ? endpoint::kDeleteStudent : endpoint::kUpdateStudent,
                        FakeBackend::json(reply));
    // Searching "jan" leaves both "Jan Ost" rows; the first is record 50.
    ui::type(ui::find<QLineEdit>(list, "Suche"), "jan");
    QWidget *row = rows(list).at(0); // "Jan Ost", id 50
    auto *field = row->findChild<QLineEdit *>();
    if (action == "Speichern") {
        field->selectAll();
        ui::type(field, typed);
    }
    ui::click(rowAction(row, action));
    QTRY_VERIFY(!indicatorShown(window));
    // The rows are drawn anew: the one of record 50.
    QTRY_VERIFY(!rows(list).isEmpty());
    QWidget *shownRow = nullptr;
    for (QWidget *r : rows(list))
        if (!noteUnder(r).isEmpty())
            shownRow = r;
    QVERIFY(shownRow);
    QCOMPARE(noteUnder(shownRow), note);
    // Both the row's text and the store are back to the stored name, even after a rename was
    // typed.
    QCOMPARE(shownRow->findChild<QLineEdit *>()->text(), QStringLiteral("Jan Ost"));
    QCOMPARE(studentName("50"), QStringLiteral("Jan Ost"));
    // A delete clears the search, so all 4 students show. A rename keeps the "jan" filter, which
    // leaves 2.
    QCOMPARE(rows(list).size(), action == "Löschen" ? 4 : 2); // a delete empties the search
    // Any edit of the row clears its note.
    ui::type(shownRow->findChild<QLineEdit *>(), "x");
    QCOMPARE(noteUnder(shownRow), QString());
}

void tst_students::listsNotYetLoadedOrEmpty()
{
    TestApp t;
    // A 500 on the config request keeps the lists unloaded, and an empty events list lets home
    // start.
    t.backend.setAnswer(kConfig, FakeBackend::json("", 500));
    t.backend.setAnswer(kEvents, FakeBackend::json("[]"));
    t.presetSignedIn();
    // Starts with a preset sign-in rather than through the start helper used elsewhere.
    MyApp &window = t.start();
    QWidget *list = window.context().navigator.push("/students");
    // Before loading, the list shows only a placeholder and no search field.
    QVERIFY(ui::find<QLabel>(list, "Die Liste ist noch nicht geladen."));
    QVERIFY(!ui::find<QLineEdit>(list, "Suche"));
    // Fetched, but no students: an empty body.
    QJsonObject lists = school::config();
    // A loaded but empty student list shows neither the placeholder nor a search field, and no
    // rows.
    lists["students"] = QJsonArray();
    config::replaceDefault(*Config::fromJson(lists));
    // The open list is checked only after notify.
    window.context().config.notify();
    QVERIFY(!ui::find<QLabel>(list, "Die Liste ist noch nicht geladen."));
    QVERIFY(!ui::find<QLineEdit>(list, "Suche"));
    QVERIFY(rows(list).isEmpty());
    // Fetched again with students: they show.
    config::replaceDefault(*Config::fromJson(school::config()));
    window.context().config.notify();
    // The full list brings back its 4 rows and the search field.
    QCOMPARE(rowTexts(list).size(), 4);
    QVERIFY(ui::find<QLineEdit>(list, "Suche"));
}

QTEST_MAIN(tst_students)
#include "tst_students.moc"
