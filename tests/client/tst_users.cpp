// User administration: the users list, the instructor switch, and the add
// and edit forms with what they send and how they read the replies.
#include "Endpoints.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "calendar/Home.h"
#include "components/TitleBar.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/notify.h"
#include "core/config/Config.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace endpoint;

namespace {

// Two types share a name, so the add form's rule (first position) and the
// edit form's rule (id of the last record) give different ids.
const QList<UserType> kTypes = {{"1", "Administrator"}, {"2", "Fahrlehrer"}, {"3", "Sekretariat"}, {"4", "Fahrlehrer"}};
// Anna has id "7" and name "Anna", which is the signed-in id and shown name that Fixture presets
// by default, so her row is the current user's. Bert's id "009" makes the leading-zero handling
// visible.
const QList<User> kUsers = {{"7", "Anna", "1"}, {"009", "Bert", "2"}};

// Builds the compact JSON body that the fake backend returns for the config endpoint. It
// serializes a Config::Lists in which only users and user types are set, and every other list
// keeps its default.
QByteArray configReply(const QList<User> &users, const QList<UserType> &types)
{
    Config::Lists lists;
    lists.users = users;
    lists.userType = types;
    return QJsonDocument(Config::toJson(lists)).toJson(QJsonDocument::Compact);
}

// One users-list row as the tests see it: the text of its name button, whether that text is bold,
// the single opaque colour of its shield, and the two buttons to click. The pointers are
// non-owning and point into the screen's widget tree, so they are only usable while that screen
// exists.
struct Row {
    QString text;
    bool bold = false;
    QColor shield;
    QAbstractButton *name = nullptr;
    QToolButton *edit = nullptr;
};

// The one colour of the fully covered pixels of a label's picture.
QColor paintedColor(const QLabel *label)
{
    // Converting to ARGB32 gives pixelColor one fixed format, so the alpha test and the colour
    // comparison behave the same whatever format the pixmap was drawn in.
    const QImage image = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QColor found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Anti-aliased edge pixels are partly transparent and blend into the background, so
            // only fully opaque pixels decide the colour.
            if (c.alpha() != 255)
                continue;
            if (found.isValid() && found != c)
                return {}; // two colours: no single shield colour
            found = c;
        }
    // With no opaque pixel this is an invalid QColor, which equals neither expected shield colour,
    // so an empty or blank shield fails the comparison.
    return found;
}

// Collects each child named "userRow" in the order findChildren returns them; the row tests
// compare this order with the list order. Each Row is filled from widgets inside that row widget
// only.
QList<Row> rowsOf(QWidget *screen)
{
    QList<Row> rows;
    for (QWidget *w : screen->findChildren<QWidget *>(QStringLiteral("userRow"))) {
        Row r;
        // Tool buttons are skipped, so the name is a plain button; if a row held several, the last
        // one found would win.
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
            if (!qobject_cast<QToolButton *>(b))
                r.name = b;
        // The first QToolButton inside the row is taken as its edit control, which openEdit
        // clicks.
        r.edit = w->findChild<QToolButton *>();
        r.text = r.name->text();
        // This is an exact weight match, so a semi-bold or demi-bold font counts as not bold.
        r.bold = r.name->font().weight() == QFont::Bold;
        // findChild with a name searches recursively, so the "shield" label may sit at any depth
        // inside the row.
        r.shield = paintedColor(w->findChild<QLabel *>(QStringLiteral("shield")));
        rows << r;
    }
    return rows;
}

// Gives the row texts in row order, so a whole list can be checked in one QCOMPARE.
QStringList textsOf(QWidget *screen)
{
    QStringList texts;
    for (const Row &r : rowsOf(screen))
        texts << r.text;
    return texts;
}

// Renders each form field as "name=value" in the order it was sent, e.g. "token=tok-1". Comparing
// these lists therefore checks names, values and field order at once.
QStringList fieldsOf(const FakeBackend::Request &r)
{
    QStringList out;
    for (const auto &[name, value] : r.fields)
        out << name + QLatin1Char('=') + value;
    return out;
}

// Ctrl+A followed by Backspace empties the field through key events, so the form receives real
// edits rather than a programmatic setText.
void clear(QWidget *field)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

// A signed-in client whose calendar has loaded the given lookup lists.
class Fixture {
public:
    // The signed-in state is preset before start: admin flag, id 7, the shown user name and token
    // "tok-1". The config and events answers are registered before start too, so the calendar's
    // first fetch already finds them.
    Fixture(const QList<User> &users = kUsers, const QList<UserType> &types = kTypes, bool admin = true,
            const QString &current = QStringLiteral("Anna"))
    {
        t.presetSignedIn(admin, 7, current, QStringLiteral("tok-1"));
        t.backend.setAnswer(kConfig, FakeBackend::json(configReply(users, types)));
        t.backend.setAnswer(kEvents, FakeBackend::json("[]"));
        window = &t.start();
        // The messenger exists only after start(), so the spy is created here and held by pointer.
        // Only messages shown from this point on are recorded.
        shown = std::make_unique<QSignalSpy>(&app().messenger, &Messenger::shown);
    }

    AppContext &app() { return t.app(); }
    Navigator &nav() { return app().navigator; }
    QWidget *current() { return nav().current(); }

    // Waits for the lists, then opens the users screen from the calendar.
    void openUsers()
    {
        // config::defaultConfig is shared by the whole module. Its users gain a value only once a
        // config reply has been stored; opening the screen earlier would show the not-loaded
        // state.
        QTRY_VERIFY(config::defaultConfig.users.has_value());
        QAbstractButton *action = nullptr;
        // The action exists only after the calendar has read the admin flag, so the lookup is
        // retried. The assignment inside the check keeps the button that was found.
        QTRY_VERIFY((action = ui::find<QToolButton>(window, "Benutzer")));
        ui::click(action);
        // routeNames lists the navigator stack from bottom to top; the users screen sits over the
        // calendar "/".
        QCOMPARE(nav().routeNames(), QStringList({"/", "/users"}));
    }
    void openAdd()
    {
        openUsers();
        ui::click(ui::find<QToolButton>(window, "Hinzufügen"));
        QCOMPARE(nav().routeNames(), QStringList({"/", "/users", "/adduser"}));
    }
    void openEdit(int row = 0)
    {
        openUsers();
        // The row index follows rowsOf order: with kUsers, row 0 is Anna and row 1 is Bert.
        ui::click(rowsOf(current()).at(row).edit);
        QCOMPARE(nav().routeNames(), QStringList({"/", "/users", "/updateuser"}));
    }
    // Returns the first argument of each Messenger::shown emission since the fixture was built, in
    // emission order.
    QStringList messages() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *shown)
            out << args.at(0).toString();
        return out;
    }

    // t owns the app and the fake backend; window points into t and stays valid for the fixture's
    // lifetime.
    TestApp t;
    MyApp *window = nullptr;
    std::unique_ptr<QSignalSpy> shown;
};

// Runs one step of a form table on the screen on top.
void runStep(QWidget *screen, const QString &step)
{
    // The controls are found by their label text on each call, so a step always acts on whichever
    // form was passed in.
    auto *name = ui::find<QLineEdit>(screen, "Nutzername");
    auto *password = ui::find<QLineEdit>(screen, "Passwort");
    auto *type = ui::find<QComboBox>(screen, "Benutzertyp");
    // QVERIFY leaves only runStep. forms() checks QTest::currentTestFailed after each step so that
    // a failure stops the test.
    QVERIFY(name && password && type);
    // With no end index, section keeps everything after the first colon. "name:a:b" therefore
    // types "a:b", so typed values may contain colons.
    const QString arg = step.section(QLatin1Char(':'), 1);
    if (step.startsWith("name:")) {
        ui::type(name, arg);
    } else if (step == "clear-name") {
        clear(name);
    } else if (step.startsWith("password:")) {
        ui::type(password, arg);
    } else if (step == "clear-password") {
        clear(password);
    } else if (step.startsWith("type:")) {
        // Position from 1, chosen with the keyboard.
        QTest::keyClick(type, Qt::Key_Home);
        // Home selects position 1 and each Down moves one place, so "type:3" presses Down twice
        // and expects index 2. The QCOMPARE catches a combo box that skips or wraps around.
        for (int i = 1; i < arg.toInt(); ++i)
            QTest::keyClick(type, Qt::Key_Down);
        QCOMPARE(type->currentIndex(), arg.toInt() - 1);
    } else {
        // QFAIL returns at once, so an unknown step ends the test instead of being ignored.
        QFAIL(qPrintable("unknown step " + step));
    }
}

// "Speichern" and "Löschen icon" are the title-bar icons, the rest buttons.
void press(QWidget *screen, const QString &control)
{
    // "Speichern" and "Löschen icon" resolve to title-bar QToolButtons; any other text resolves to
    // a QPushButton. So plain "Löschen" means the form's push button, not the icon.
    QAbstractButton *b = nullptr;
    if (control == "Speichern")
        b = ui::find<QToolButton>(screen, "Speichern");
    else if (control == "Löschen icon")
        b = ui::find<QToolButton>(screen, "Löschen");
    else
        b = ui::find<QPushButton>(screen, control);
    // If no button matches, the failure message names the control that was looked for.
    QVERIFY2(b, qPrintable(control));
    ui::click(b);
}
} // namespace

// Lets UserType go into a QVariant, which is needed for the QList<UserType> data column and its
// QFETCH.
Q_DECLARE_METATYPE(UserType)

class tst_users : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void usersActionOnlyForAdministrators_data();
    void usersActionOnlyForAdministrators();
    void rows_data();
    void rows();
    void emptyListStillAddsUsers();
    void listsArriveAfterOpening();
    void switchInstructor_data();
    void switchInstructor();
    void forms_data();
    void forms();
    void outcomes_data();
    void outcomes();
    void replyAfterTheFormClosed_data();
    void replyAfterTheFormClosed();
    void everyControlIsNamed();
};

// init runs before every test function and before every data row, so each fixture fetches the
// lists itself and never inherits a previous row's lists.
void tst_users::init()
{
    // The lookup lists are module-wide: every test starts before the first fetch.
    config::replaceDefault(Config::Lists{});
}

void tst_users::usersActionOnlyForAdministrators_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addRow("administrator") << true;
    QTest::addRow("instructor") << false;
}

void tst_users::usersActionOnlyForAdministrators()
{
    // The action appears once the reload has read the stored flag, and only for administrators.
    QFETCH(bool, admin);
    Fixture f(kUsers, kTypes, admin);
    // Waits until the events request has gone out and the admin flag has been read. Without this
    // wait, the absence check for instructors could pass only because the toolbar was not yet
    // built.
    QTRY_VERIFY(f.t.backend.requestsTo(kEvents).size() == 1 && f.app().calendar.isAdmin.has_value());
    // QTRY_COMPARE retries, so for administrators it waits until the action appears; for
    // instructors it keeps checking that it stays absent.
    QTRY_COMPARE(ui::find<QToolButton>(f.window, "Benutzer") != nullptr, admin);
    QToolButton *logout = ui::find<QToolButton>(f.window, "Abmelden");
    QVERIFY(logout);
    if (admin) {
        QToolButton *users = ui::find<QToolButton>(f.window, "Benutzer");
        // The users action must sit to the left of the logout action, comparing their origins in
        // window coordinates.
        QVERIFY(users->mapTo(f.window, QPoint()).x() < logout->mapTo(f.window, QPoint()).x());
        ui::click(users);
        QCOMPARE(f.nav().routeNames(), QStringList({"/", "/users"}));
        QCOMPARE(f.current()->findChild<TitleBar *>()->title(), QStringLiteral("Benutzer"));
    }
}

void tst_users::rows_data()
{
    QTest::addColumn<QList<User>>("users");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<bool>>("bold");
    QTest::addColumn<QList<bool>>("dark");

    // The suffix added to the current user's row text; it starts with two spaces.
    const QString m = QStringLiteral("  (Aktueller Benutzer)");
    // Bea's type "01" does not give the dark shield and Cem's empty type gives the light one, so
    // the type id is compared as text, not as a number.
    QTest::addRow("shield dark for type 1 only, list order kept")
        << QList<User>{{"1", "Zora", "2"}, {"2", "Anna", "1"}, {"3", "Bea", "01"}, {"4", "Cem", ""}} << "Anna"
        << QStringList{"Zora", "Anna" + m, "Bea", "Cem"} << QList<bool>{false, true, false, false}
        << QList<bool>{false, true, false, false};
    // Both rows named "Bert" carry the marker and bold text, while the shield still follows each
    // row's own type.
    QTest::addRow("every row with the shown name is marked")
        << QList<User>{{"1", "Bert", "2"}, {"2", "Anna", "1"}, {"3", "Bert", "1"}} << "Bert"
        << QStringList{"Bert" + m, "Anna", "Bert" + m} << QList<bool>{true, false, true}
        << QList<bool>{false, true, true};
    // An empty shown name matches no row, so even the row with an empty name stays unmarked.
    QTest::addRow("empty shown name marks nobody, not even an empty name")
        << QList<User>{{"1", "", "2"}, {"2", "Anna", "1"}} << "" << QStringList{"", "Anna"} << QList<bool>{false, false}
        << QList<bool>{false, true};
    // "anna" and "Anna " both differ from "Anna", so case and trailing spaces prevent a match.
    QTest::addRow("names are compared exactly")
        << QList<User>{{"1", "anna", "2"}, {"2", "Anna ", "2"}} << "Anna" << QStringList{"anna", "Anna "}
        << QList<bool>{false, false} << QList<bool>{false, false};
}

void tst_users::rows()
{
    QFETCH(QList<User>, users);
    QFETCH(QString, current);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, bold);
    QFETCH(QList<bool>, dark);

    Fixture f(users, kTypes, true, current);
    f.openUsers();
    const QList<Row> rows = rowsOf(f.current());
    QCOMPARE(rows.size(), texts.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].text, texts[i]);
        // The accessible name equals the visible text, marker included.
        QCOMPARE(rows[i].name->accessibleName(), texts[i]);
        QCOMPARE(rows[i].bold, bold[i]);
        // A true dark flag expects the first colour and false expects the second. A shield painted
        // in two colours gives an invalid colour and fails both.
        QCOMPARE(rows[i].shield, dark[i] ? QColor(0x04, 0x2E, 0x74) : QColor(0xD0, 0xE3, 0xFF));
    }
    // The shield names the type for a screen reader, as its colour does on screen.
    QStringList shields;
    for (QWidget *row : f.current()->findChildren<QWidget *>(QStringLiteral("userRow")))
        shields << row->findChild<QLabel *>(QStringLiteral("shield"))->accessibleName();
    QStringList expected;
    for (const User &user : users)
        expected << (user.user_type_id == "1" ? "Administrator" : user.user_type_id == "2" ? "Fahrlehrer" : "");
    QCOMPARE(shields, expected);
}

void tst_users::emptyListStillAddsUsers()
{
    // The users list is empty but present, so openUsers still proceeds, because has_value is true.
    Fixture f({}, kTypes);
    f.openUsers();
    QVERIFY(rowsOf(f.current()).isEmpty());
    const QList<QLabel *> labels = f.current()->findChildren<QLabel *>();
    // Only the title label is visible, so neither an empty-list notice nor the not-loaded notice
    // is shown.
    QCOMPARE(std::count_if(labels.cbegin(), labels.cend(), [](QLabel *l) { return l->isVisible(); }),
             1); // the title only
    ui::click(ui::find<QToolButton>(f.window, "Hinzufügen"));
    QCOMPARE(f.nav().routeNames(), QStringList({"/", "/users", "/adduser"}));
}

void tst_users::listsArriveAfterOpening()
{
    // The first fetch never answers, so the screens open before any lists exist.
    TestApp t;
    t.presetSignedIn(true, 7, "Anna");
    FakeBackend::Response hang;
    hang.hang = true;
    // The queued hanging response is served to the first config request; the standing answer is
    // served to later ones.
    t.backend.enqueue(kConfig, hang);
    t.backend.setAnswer(kConfig, FakeBackend::json(configReply(kUsers, kTypes)));
    t.backend.setAnswer(kEvents, FakeBackend::json("[]"));
    MyApp &window = t.start();
    QSignalSpy shown(&t.app().messenger, &Messenger::shown);
    QAbstractButton *action = nullptr;
    QTRY_VERIFY((action = ui::find<QToolButton>(&window, "Benutzer")));
    ui::click(action);
    QWidget *users = t.app().navigator.current();
    // Because no config reply has arrived, the screen shows the not-loaded notice instead of rows.
    QVERIFY(ui::find<QLabel>(users, "Die Benutzerliste ist noch nicht geladen."));
    QVERIFY(rowsOf(users).isEmpty());

    // The add form has no user type to offer: it says so and sends nothing.
    ui::click(ui::find<QToolButton>(&window, "Hinzufügen"));
    QWidget *add = t.app().navigator.current();
    auto *addTypes = ui::find<QComboBox>(add, "Benutzertyp");
    QCOMPARE(addTypes->count(), 0);
    ui::click(ui::find<QPushButton>(add, "Hinzufügen"));
    // Exactly one message is shown, and no add request goes out.
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Keine Benutzertypen verfügbar."));
    QVERIFY(t.backend.requestsTo(kAddUser).isEmpty());
    // An edit form opened now, for an instructor, has none either.
    QWidget *edit = t.app().navigator.push("/updateuser", QVariant::fromValue(User{"009", "Bert", "2"}));
    auto *editTypes = ui::find<QComboBox>(edit, "Benutzertyp");
    QCOMPARE(editTypes->count(), 0);

    // The next fetch fills the open forms and the open list.
    Home::getEvents(t.app(), nullptr);
    QTRY_COMPARE(editTypes->count(), int(kTypes.size()));
    // Bert's type "2" is applied once the types arrive, giving index 1, "Fahrlehrer".
    QCOMPARE(editTypes->currentText(), QStringLiteral("Fahrlehrer"));
    QCOMPARE(addTypes->count(), int(kTypes.size()));
    t.backend.setAnswer(kUpdateUser, FakeBackend::json("{}"));
    // The edit form's save push button is labelled "Hinzufügen", the same as the add form's.
    ui::click(ui::find<QPushButton>(edit, "Hinzufügen"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateUser).size(), 1);
    QCOMPARE(t.backend.requestsTo(kUpdateUser).first().field("type"), QStringLiteral("2"));
    t.app().navigator.pop(edit);
    t.app().navigator.pop(add);
    // The already open list fills itself in; no new users screen is opened.
    QTRY_COMPARE(textsOf(users), QStringList({"Anna  (Aktueller Benutzer)", "Bert"}));
    QVERIFY(!ui::find<QLabel>(users, "Die Benutzerliste ist noch nicht geladen."));
}

void tst_users::switchInstructor_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("tapped");
    // A refused switch shows a message and changes nothing.
    QTest::addColumn<int>("expectedId"); // 0: refused
    QTest::addColumn<QString>("expectedName");

    // The id "009" must be read as the number 9.
    QTest::addRow("another user, id with leading zeros") << "009"
                                                         << "Bert" << 9 << "Bert";
    // Tapping the current user's own row, whose text carries the marker, still switches and
    // reloads.
    QTest::addRow("the user already shown reloads again") << "7"
                                                          << "Anna  (Aktueller Benutzer)" << 7 << "Anna";
    QTest::addRow("id not a decimal integer") << "x9"
                                              << "Bert" << 0 << "";
    QTest::addRow("id empty") << ""
                              << "Bert" << 0 << "";
}

void tst_users::switchInstructor()
{
    QFETCH(QString, userId);
    QFETCH(QString, tapped);
    QFETCH(int, expectedId);
    QFETCH(QString, expectedName);

    // Only Bert's id differs between rows; Anna stays the signed-in user with id 7.
    Fixture f({{"7", "Anna", "1"}, {userId, "Bert", "2"}});
    f.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"1"}])"));
    // Polling every 100 ms makes the poller's reloads observable within the QTRY timeouts.
    f.app().poller.setPeriodMs(100);
    // The first poll always reloads; the switch comes after it.
    QTRY_COMPARE(f.t.backend.requestsTo(kEvents).size(), 2);
    QTRY_COMPARE(f.t.backend.requestsTo(kConfig).size(), 2); // its lookup lists are asked for right after
    f.openUsers();
    // Counted only after the screen is open, so the check further down sees exactly one config
    // request caused by the switch.
    const int configsBefore = f.t.backend.requestsTo(kConfig).size();

    // The tapped text finds the row's name button.
    ui::click(ui::find<QAbstractButton>(f.window, tapped));
    QSettings &s = f.t.settings();
    if (expectedId == 0) {
        QCOMPARE(f.messages(), QStringList({"Die Benutzernummer ist ungültig."}));
        QCOMPARE(f.nav().routeNames(), QStringList({"/", "/users"}));
        QCOMPARE(s.value("currentId").toInt(), 7);
        QCOMPARE(s.value("currentUser").toString(), QStringLiteral("Anna"));
        QCOMPARE(f.app().calendar.needsReload, false);
        // Waits two poll periods to show that no reload follows a refused switch.
        QTest::qWait(200);
        QCOMPARE(f.t.backend.requestsTo(kEvents).size(), 2);
        return;
    }

    // A successful switch pops everything back to the calendar.
    QCOMPARE(f.nav().routeNames(), QStringList({"/"}));
    // The title is the name followed by "s Kalender", e.g. "Berts Kalender".
    QCOMPARE(f.current()->findChild<TitleBar *>()->title(), expectedName + "s Kalender");
    // Only the shown instructor changed.
    QCOMPARE(s.value("currentId").toInt(), expectedId);
    QCOMPARE(s.value("currentUser").toString(), expectedName);
    // The signed-in account's id, name, admin and login flags and its token all stay as they were.
    QCOMPARE(s.value("id").toInt(), 7);
    QCOMPARE(s.value("user_name").toString(), QStringLiteral("Anna"));
    QCOMPARE(s.value("admin").toBool(), true);
    QCOMPARE(s.value("login").toBool(), true);
    QCOMPARE(f.t.credentials->stored, std::optional<QString>("tok-1"));
    QVERIFY(f.messages().isEmpty());

    // The calendar loads the chosen instructor and the lookup lists again.
    QTRY_COMPARE(f.t.backend.requestsTo(kEvents).size(), 3);
    // The events request sends the id as a plain decimal number, so "009" becomes "9".
    QCOMPARE(f.t.backend.requestsTo(kEvents).last().field("id"), QString::number(expectedId));
    QTRY_COMPARE(f.t.backend.requestsTo(kConfig).size(), configsBefore + 1);

    // The poller goes on and reloads that instructor when the counter moves.
    f.t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"2"}])"));
    QTRY_COMPARE(f.t.backend.requestsTo(kEvents).size(), 4);
    QCOMPARE(f.t.backend.requestsTo(kEvents).last().field("id"), QString::number(expectedId));
    QVERIFY(f.app().poller.isRunning());
}

void tst_users::forms_data()
{
    QTest::addColumn<QString>("form"); // "add", or "edit" of the given user
    QTest::addColumn<User>("user");
    QTest::addColumn<QList<UserType>>("types");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("path"); // "": nothing sent
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("message");

    // Bert with id 12 and type 2 is the default record for edit rows; add rows ignore it apart
    // from its place in the list.
    const User bert{"12", "Bert", "2"};
    const QStringList none;
    // The add form's name field starts empty (forms() checks this), yet an untouched form sends
    // "default".
    QTest::addRow("add untouched: default name, type 1, empty password")
        << "add" << bert << kTypes << none << "Speichern" << kAddUser
        << QStringList{"token=tok-1", "username=default", "type=1", "password="} << "";
    QTest::addRow("add typed, third type, by the button")
        << "add" << bert << kTypes << QStringList{"name:Jürgen Groß", "password:gE+h&i m", "type:3"} << "Hinzufügen"
        << kAddUser << QStringList{"token=tok-1", "username=Jürgen Groß", "type=3", "password=gE+h&i m"} << "";
    // Position 4 is named Fahrlehrer, whose first occurrence is position 2 with id "2", so type=2
    // is sent.
    QTest::addRow("add: a repeated type name counts at its first position")
        << "add" << bert << kTypes << QStringList{"type:4"} << "Speichern" << kAddUser
        << QStringList{"token=tok-1", "username=default", "type=2", "password="} << "";
    // Once the name field has been edited, its empty text is sent; "default" is used only for a
    // field that was never touched.
    QTest::addRow("add: a name typed and erased is sent empty")
        << "add" << bert << kTypes << QStringList{"name:x", "clear-name"} << "Speichern" << kAddUser
        << QStringList{"token=tok-1", "username=", "type=1", "password="} << "";
    QTest::addRow("add without user types sends nothing") << "add" << bert << QList<UserType>{} << none << "Hinzufügen"
                                                          << "" << none << "Keine Benutzertypen verfügbar.";

    // An edit sends no password field unless a password was typed.
    QTest::addRow("edit untouched: four fields, the user's type")
        << "edit" << bert << kTypes << none << "Speichern" << kUpdateUser
        << QStringList{"token=tok-1", "username=Bert", "type=2", "id=12"} << "";
    // "007" is sent as "7".
    QTest::addRow("edit: id 007 is sent as 7")
        << "edit" << User{"007", "Bert", "2"} << kTypes << none << "Speichern" << kUpdateUser
        << QStringList{"token=tok-1", "username=Bert", "type=2", "id=7"} << "";
    // A password typed and then erased counts as no password, so the field is left out.
    QTest::addRow("edit: a password typed and erased is not sent")
        << "edit" << bert << kTypes << QStringList{"password:neu", "clear-password"} << "Hinzufügen" << kUpdateUser
        << QStringList{"token=tok-1", "username=Bert", "type=2", "id=12"} << "";
    QTest::addRow("edit name, password and type")
        << "edit" << bert << kTypes << QStringList{"clear-name", "name:Berta", "password:neu", "type:1"} << "Hinzufügen"
        << kUpdateUser << QStringList{"token=tok-1", "username=Berta", "type=1", "id=12", "password=neu"} << "";
    // Position 2 is named Fahrlehrer; the last record with that name has id "4", so type=4 is
    // sent.
    QTest::addRow("edit: a repeated type name counts with the last record's id")
        << "edit" << bert << kTypes << QStringList{"type:2"} << "Speichern" << kUpdateUser
        << QStringList{"token=tok-1", "username=Bert", "type=4", "id=12"} << "";
    // A delete sends only id and token, in that order, and the id is normalised the same way:
    // "007" becomes "7".
    QTest::addRow("delete by the icon") << "edit" << User{"007", "Bert", "2"} << kTypes << none << "Löschen icon"
                                        << kDeleteUser << QStringList{"id=7", "token=tok-1"} << "";
    QTest::addRow("delete by the button")
        << "edit" << bert << kTypes << none << "Löschen" << kDeleteUser << QStringList{"id=12", "token=tok-1"} << "";

    const QString chooseType = QStringLiteral("Bitte wählen Sie einen Benutzertyp.");
    // None of these ids is a type id in kTypes; "x" and "" read as 0 in forms(), so each leaves no
    // type selected and sending is refused.
    for (const char *type : {"5", "0", "x", ""})
        QTest::addRow("edit: type id \"%s\" names no type", type)
            << "edit" << User{"12", "Bert", type} << kTypes << none << "Speichern"
            << "" << none << chooseType;
    QTest::addRow("edit: a type chosen after an unknown type id is sent")
        << "edit" << User{"12", "Bert", "5"} << kTypes << QStringList{"type:3"} << "Speichern" << kUpdateUser
        << QStringList{"token=tok-1", "username=Bert", "type=3", "id=12"} << "";
    QTest::addRow("edit without user types sends nothing") << "edit" << bert << QList<UserType>{} << none << "Speichern"
                                                           << "" << none << "Keine Benutzertypen verfügbar.";
    QTest::addRow("delete without user types still works") << "edit" << bert << QList<UserType>{} << none << "Löschen"
                                                           << kDeleteUser << QStringList{"id=12", "token=tok-1"} << "";
    // None of these ids is a decimal int: "x7" and "" are not numbers, "7.0" is not an integer,
    // and 99999999999 exceeds the int range. Both saving and deleting refuse them.
    for (const char *id : {"x7", "", "7.0", "99999999999"}) {
        QTest::addRow("edit: id \"%s\" is not sent", id)
            << "edit" << User{id, "Bert", "2"} << kTypes << none << "Speichern"
            << "" << none << "Die Benutzernummer ist ungültig.";
        QTest::addRow("delete: id \"%s\" is not sent", id)
            << "edit" << User{id, "Bert", "2"} << kTypes << none << "Löschen"
            << "" << none << "Die Benutzernummer ist ungültig.";
    }
}

void tst_users::forms()
{
    QFETCH(QString, form);
    QFETCH(User, user);
    QFETCH(QList<UserType>, types);
    QFETCH(QStringList, steps);
    QFETCH(QString, control);
    QFETCH(QString, path);
    QFETCH(QStringList, fields);
    QFETCH(QString, message);

    // The list holds only this row's user, so openEdit's row 0 is that user.
    Fixture f({user}, types);
    // All three endpoints answer, so whichever one the control reaches gets a reply.
    f.t.backend.setAnswer(kAddUser, FakeBackend::json("{}"));
    f.t.backend.setAnswer(kUpdateUser, FakeBackend::json("{}"));
    f.t.backend.setAnswer(kDeleteUser, FakeBackend::json("{}"));
    if (form == "add")
        f.openAdd();
    else
        f.openEdit();
    QWidget *screen = f.current();

    auto *name = ui::find<QLineEdit>(screen, "Nutzername");
    auto *type = ui::find<QComboBox>(screen, "Benutzertyp");
    QCOMPARE(type->count(), types.size());
    if (form == "add") {
        QCOMPARE(name->text(), QString());
        QCOMPARE(type->currentIndex(), types.isEmpty() ? -1 : 0);
    } else {
        QCOMPARE(name->text(), user.user_name);
        const int id = user.user_type_id.toInt();
        // A type id from 1 to the type count selects index id−1. For example "2" gives index 1;
        // anything else gives -1. This equals the list position only because kTypes ids run 1 to 4
        // in order.
        QCOMPARE(type->currentIndex(), id >= 1 && id <= types.size() ? id - 1 : -1);
    }

    for (const QString &step : steps) {
        runStep(screen, step);
        if (QTest::currentTestFailed())
            return;
    }
    // The password is never shown.
    auto *password = ui::find<QLineEdit>(screen, "Passwort");
    // The display text has one bullet for each character of the real text, so the password never
    // appears on screen.
    QCOMPARE(password->displayText(), QString(password->text().size(), QChar(0x2022)));

    const int before = f.t.backend.requests().size();
    press(screen, control);
    if (path.isEmpty()) {
        QCOMPARE(f.messages(), QStringList({message}));
        // Waits in case a request leaves later, then checks that none was sent at all.
        QTest::qWait(200);
        QCOMPARE(f.t.backend.requests().size(), before);
        return;
    }
    QTRY_COMPARE(f.t.backend.requestsTo(path).size(), 1);
    const FakeBackend::Request r = f.t.backend.requestsTo(path).first();
    QCOMPARE(fieldsOf(r), fields);
    // The query string is checked raw, apart from the form fields.
    QCOMPARE(r.rawQuery, QByteArray("q=%7Bhttps%7D"));
    QVERIFY(f.messages().isEmpty());
}

void tst_users::outcomes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // "": none
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("toLogin");

    // The reply's "successful" member is the string "true", not a JSON boolean.
    const QByteArray ok = R"({"successful":"true"})";
    const QByteArray no = R"({"successful":"false"})";
    // For add, a boolean true counts as a refusal, just like "false".
    const QByteArray jsonTrue = R"({"successful":true})";
    const QByteArray invalid = R"([{"error":"invalid token"}])";
    const QString refused = QStringLiteral("Korrigieren Sie alle Fehler im Formular.");

    QTest::addRow("add accepted") << kAddUser << 200 << ok << "Benutzer hinzugefügt." << true << false;
    QTest::addRow("add refused") << kAddUser << 200 << no << refused << false << false;
    QTest::addRow("add: JSON true is a refusal") << kAddUser << 200 << jsonTrue << refused << false << false;
    QTest::addRow("add: no successful member")
        << kAddUser << 200 << QByteArray(R"({"error":"name taken"})") << refused << false << false;
    // An empty object gives neither a message nor closing; the form stays open.
    QTest::addRow("add: empty object") << kAddUser << 200 << QByteArray("{}") << "" << false << false;
    QTest::addRow("add: invalid token changes nothing") << kAddUser << 200 << invalid << "" << false << false;
    QTest::addRow("add: status 500") << kAddUser << 500 << ok << "" << false << false;
    QTest::addRow("add: not JSON") << kAddUser << 200 << QByteArray("<html>") << "" << false << false;

    QTest::addRow("update accepted") << kUpdateUser << 200 << ok << "Erfolgreich aktualisiert." << true << false;
    QTest::addRow("update refused") << kUpdateUser << 200 << no << "" << false << false;
    QTest::addRow("update: JSON true") << kUpdateUser << 200 << jsonTrue << "" << false << false;
    // An invalid token on update or delete opens the login screen and clears the stored login
    // flag.
    QTest::addRow("update: invalid token") << kUpdateUser << 200 << invalid << "" << false << true;
    QTest::addRow("update: other error") << kUpdateUser << 200 << QByteArray(R"([{"error":"x"}])") << "" << false
                                         << false;
    QTest::addRow("update: status 500") << kUpdateUser << 500 << invalid << "" << false << false;

    // An accepted delete closes the form without a message.
    QTest::addRow("delete accepted, no message") << kDeleteUser << 200 << ok << "" << true << false;
    QTest::addRow("delete refused") << kDeleteUser << 200 << no << "" << false << false;
    QTest::addRow("delete: invalid token") << kDeleteUser << 200 << invalid << "" << false << true;
    QTest::addRow("delete: status 500") << kDeleteUser << 500 << ok << "" << false << false;
}

void tst_users::outcomes()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, closes);
    QFETCH(bool, toLogin);

    Fixture f;
    f.t.backend.setAnswer(path, FakeBackend::json(body, status));
    // Deletes also happen on the edit form, so any path other than add expects "/updateuser".
    const QString route = path == kAddUser ? "/adduser" : "/updateuser";
    if (path == kAddUser)
        f.openAdd();
    else
        f.openEdit(1);
    const QStringList listBefore = {"Anna  (Aktueller Benutzer)", "Bert"};
    QWidget *form = f.current();
    // The password is typed so that updates include it.
    ui::type(ui::find<QLineEdit>(form, "Passwort"), "pw");
    // Add and update save through the "Hinzufügen" push button; deletes use the "Löschen" push
    // button.
    press(form, path == kDeleteUser ? "Löschen" : "Hinzufügen");
    QTRY_COMPARE(f.t.backend.requestsTo(path).size(), 1);

    QStringList expectedRoutes = {"/", "/users"};
    // An invalid token ends on login above the list, a reply that does not close leaves the form
    // on top, and a closing reply returns to the list.
    if (toLogin)
        expectedRoutes << "/login";
    else if (!closes)
        expectedRoutes << route;
    QTRY_COMPARE(f.nav().routeNames(), expectedRoutes);
    QTest::qWait(200); // a reply that does nothing has had its time
    QCOMPARE(f.nav().routeNames(), expectedRoutes);
    QCOMPARE(f.messages(), message.isEmpty() ? QStringList() : QStringList({message}));
    // The stored login flag is cleared only when the reply leads to login.
    QCOMPARE(f.t.settings().value("login").toBool(), !toLogin);
    if (closes) // the list is not fetched again
        QCOMPARE(textsOf(f.current()), listBefore);
}

void tst_users::replyAfterTheFormClosed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("messages");

    QTest::addRow("add accepted") << kAddUser << QByteArray(R"({"successful":"true"})")
                                  << QStringList{"Benutzer hinzugefügt."};
    // A refusal that arrives after the form has closed shows no message, although an open add form
    // would show one.
    QTest::addRow("add refused") << kAddUser << QByteArray(R"({"successful":"false"})") << QStringList{};
    QTest::addRow("update accepted") << kUpdateUser << QByteArray(R"({"successful":"true"})")
                                     << QStringList{"Erfolgreich aktualisiert."};
    QTest::addRow("delete accepted") << kDeleteUser << QByteArray(R"({"successful":"true"})") << QStringList{};
}

void tst_users::replyAfterTheFormClosed()
{
    // The user left the form before the answer came: the users list stays open.
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, messages);

    Fixture f;
    FakeBackend::Response late = FakeBackend::json(body);
    // 300 ms leaves time to close the form before the reply arrives.
    late.delayMs = 300;
    f.t.backend.setAnswer(path, late);
    if (path == kAddUser)
        f.openAdd();
    else
        f.openEdit();
    // This row uses the title-bar save icon, not the push button.
    press(f.current(), path == kDeleteUser ? "Löschen" : "Speichern");
    QTRY_COMPARE(f.t.backend.requestsTo(path).size(), 1);
    // Escape closes the form before the reply comes.
    QTest::keyClick(f.current(), Qt::Key_Escape);
    QCOMPARE(f.nav().routeNames(), QStringList({"/", "/users"}));
    // Waits longer than the delay, so the reply has been handled by the time of the checks.
    QTest::qWait(600);
    QCOMPARE(f.nav().routeNames(), QStringList({"/", "/users"}));
    // Accepted add and update still show their message even though the form has gone.
    QCOMPARE(f.messages(), messages);
}

void tst_users::everyControlIsNamed()
{
    Fixture f;
    // Every visible button, line edit or combo box on the top screen must have an accessible name;
    // the failure message names the widget class.
    auto check = [&f] {
        for (QWidget *w : f.current()->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                                 || qobject_cast<QComboBox *>(w);
            // Widgets whose parent is a QComboBox are skipped, so controls inside a combo box are
            // not checked.
            if (control && w->isVisible() && !w->parentWidget()->inherits("QComboBox"))
                QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
        }
    };
    f.openEdit();
    check();
    // Escape returns to the users list, which is then checked as well.
    QTest::keyClick(f.current(), Qt::Key_Escape);
    check();
    // The add form is checked last.
    ui::click(ui::find<QToolButton>(f.window, "Hinzufügen"));
    check();
}

QTEST_MAIN(tst_users)
#include "tst_users.moc"
