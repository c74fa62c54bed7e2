// User administration end to end: the client against a real kelvra-server.
#include "ApiClient.h"
#include "Endpoints.h"
#include "MemoryCredentialStore.h"
#include "ServerProcess.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "components/TitleBar.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/store/LoginState.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace endpoint;

namespace {
// Upper bound in milliseconds for the waits on the real server in this file; a sign-in or save
// that answers later than this fails the check.
const int kWait = 15000; // password hashes on a busy machine

// The client over a private preference file and an in-memory token store.
class Client {
public:
    // Builds a full client with its own preferences file in m_dir, an in-memory credential store
    // and a fixed clock, aimed at the test server's host, so each test starts signed out and
    // leaves nothing behind.
    explicit Client(const ServerProcess &server)
    {
        MyApp::Services s;
        s.loginState = std::make_unique<LoginState>(
            std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat));
        s.credentials = std::make_unique<MemoryCredentialStore>();
        s.clock = std::make_unique<FixedClock>(); // 17 December 2026
        s.apiHost = server.apiHost();
        // The test server's CA file is handed to the client as an extra certificate so the client
        // accepts its connection.
        s.extraCa = QSslCertificate::fromPath(ServerProcess::caFile());
        window = std::make_unique<MyApp>(std::move(s), false);
        window->resize(1000, 760);
        window->show();
        // The spy is created after show(), so it records only the messages shown from here on;
        // lastMessage() reads it.
        shown = std::make_unique<QSignalSpy>(&app().messenger, &Messenger::shown);
    }

    AppContext &app() { return window->context(); }
    // The names of the routes on the navigator stack, bottom first: {"/"} means only the calendar
    // is open.
    QStringList routes() { return app().navigator.routeNames(); }
    QWidget *top() { return app().navigator.current(); }
    // Opens its own QSettings on the same INI file the LoginState writes, so a test can read what
    // the client stored.
    QSettings settings() { return QSettings(m_dir.filePath("prefs.ini"), QSettings::IniFormat); }
    // Returns an empty string until a message was shown; otherwise the first signal argument of
    // the newest emission, which is the message text.
    QString lastMessage() const { return shown->isEmpty() ? QString() : shown->last().at(0).toString(); }

    // Declared before window, so the directory exists before the app opens prefs.ini and is
    // removed only after the window is destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<MyApp> window;
    std::unique_ptr<QSignalSpy> shown;
};

template <typename T>
T *find(Client &c, const QString &name)
{
    // Searches the whole window by name, not only the current screen.
    return ui::find<T>(c.window.get(), name);
}

void signIn(Client &c, const QString &name, const QString &password)
{
    // Sign-in is finished only when the route stack is just the calendar and the calendar knows
    // whether the user is an administrator, which takes a server answer.
    ui::type(find<QLineEdit>(c, "Nutzername"), name);
    ui::type(find<QLineEdit>(c, "Passwort"), password);
    ui::click(find<QPushButton>(c, "ANMELDUNG"));
    QTRY_COMPARE_WITH_TIMEOUT(c.routes(), QStringList({"/"}), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(c.app().calendar.isAdmin.has_value(), kWait);
}

// The lists are fetched by the calendar's reload; tapping the shown user's
// own name is the way a user asks for one from the users list.
void reloadFromUsers(Client &c, const QString &shownName)
{
    ui::click(find<QToolButton>(c, "Benutzer"));
    ui::click(find<QAbstractButton>(c, shownName + "  (Aktueller Benutzer)"));
    // Picking the current user returns to the calendar at once, so this check needs no wait; the
    // fetched lists arrive later and are waited for by the callers.
    QCOMPARE(c.routes(), QStringList({"/"}));
}

QToolButton *editButtonOf(Client &c, const QString &userName)
{
    // The edit buttons of all rows share the accessible name "Bearbeiten" and tell users apart by
    // their accessible description; nullptr when no row on the current screen matches.
    for (QToolButton *b : c.top()->findChildren<QToolButton *>())
        if (b->accessibleName() == "Bearbeiten" && b->accessibleDescription() == userName)
            return b;
    return nullptr;
}

void chooseType(QComboBox *combo, int position)
{
    // position is 1-based: Home selects the first entry and position − 1 Down presses follow, so 2
    // gives Home plus one Down, the second entry; 1 or less gives only Home.
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 1; i < position; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

QJsonObject userNamed(const QJsonArray &users, const QString &name)
{
    // Returns the first user with that name, or an empty object when none has it, so isEmpty()
    // checks that a user is gone.
    for (const QJsonValue &u : users)
        if (u["user_name"].toString() == name)
            return u.toObject();
    return {};
}
} // namespace

class tst_users_e2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void administratorManagesUsersAndSwitches();
    void instructorCannotAdministerUsers();
    void administratorKeepsPlates();

private:
    // Each call asks the server afresh with the administrator's token, so checks see what the
    // server holds, not what the client shows.
    QJsonObject lookupLists() const { return m_api->post(kConfig, {{"token", m_adminToken}}).object(); }

    // One server serves all three tests, so users and plates made in one test are still there in
    // the next.
    ServerProcess m_server;
    std::unique_ptr<ApiClient> m_api;
    QString m_adminToken;
};

void tst_users_e2e::initTestCase()
{
    // chef is created as administrator (true), lehrer as instructor (false), before the server is
    // started.
    QVERIFY2(m_server.addUser("chef", "chef-pw", true), qPrintable(m_server.errorString()));
    QVERIFY(m_server.addUser("lehrer", "lehrer-pw", false));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_api = std::make_unique<ApiClient>(m_server.baseUrl(), ServerProcess::caFile());
    // This token is used by lookupLists() and by the direct API calls, independent of any client's
    // own sign-in.
    m_adminToken = m_api->login("chef", "chef-pw");
    QVERIFY(!m_adminToken.isEmpty());
}

void tst_users_e2e::administratorManagesUsersAndSwitches()
{
    Client c(m_server);
    signIn(c, "chef", "chef-pw");
    QVERIFY(find<QToolButton>(c, "Benutzer"));
    // publicusers is filled by the calendar's reload after sign-in; waiting for it means the lists
    // have arrived.
    QTRY_VERIFY_WITH_TIMEOUT(config::publicusers.contains("lehrer"), kWait);

    // Create "neu" as an instructor.
    ui::click(find<QToolButton>(c, "Benutzer"));
    ui::click(find<QToolButton>(c, "Hinzufügen"));
    ui::type(find<QLineEdit>(c, "Nutzername"), "neu");
    ui::type(find<QLineEdit>(c, "Passwort"), "neu-pw");
    // Position 2 is the type the server stores as user_type_id "2", checked below and shown as
    // "Fahrlehrer" when edited.
    chooseType(find<QComboBox>(c, "Benutzertyp"), 2);
    ui::click(find<QPushButton>(c, "Hinzufügen"));
    // After adding, the users list stays open over the calendar.
    QTRY_COMPARE_WITH_TIMEOUT(c.routes(), QStringList({"/", "/users"}), kWait);
    QCOMPARE(c.lastMessage(), QStringLiteral("Benutzer hinzugefügt."));
    QVERIFY(!m_api->login("neu", "neu-pw").isEmpty());
    // The id is kept to show later that the rename changed the same record rather than making a
    // new one.
    const QString neuId = userNamed(lookupLists()["users"].toArray(), "neu")["user_id"].toString();
    QCOMPARE(userNamed(lookupLists()["users"].toArray(), "neu")["user_type_id"].toString(), QStringLiteral("2"));

    // Rename it and make it an administrator; the password stays.
    QTest::keyClick(c.top(), Qt::Key_Escape);
    // Escape closed the users list; tapping the current user fetches the lists again so "neu" gets
    // an edit button.
    ui::click(find<QToolButton>(c, "Benutzer"));
    ui::click(find<QAbstractButton>(c, "chef  (Aktueller Benutzer)"));
    QTRY_VERIFY_WITH_TIMEOUT(config::publicusers.contains("neu"), kWait);
    ui::click(find<QToolButton>(c, "Benutzer"));
    QToolButton *edit = editButtonOf(c, "neu");
    QVERIFY(edit);
    ui::click(edit);
    QCOMPARE(find<QComboBox>(c, "Benutzertyp")->currentText(), QStringLiteral("Fahrlehrer"));
    QLineEdit *name = find<QLineEdit>(c, "Nutzername");
    // Ctrl+A selects the old name so the typed text replaces it instead of being appended.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    ui::type(name, "neu2");
    // Position 1 is stored as user_type_id "1", checked after the save.
    chooseType(find<QComboBox>(c, "Benutzertyp"), 1);
    ui::click(find<QToolButton>(c, "Speichern"));
    QTRY_COMPARE_WITH_TIMEOUT(c.routes(), QStringList({"/", "/users"}), kWait);
    // Messages queue: this one shows when the one before has gone.
    QTRY_COMPARE_WITH_TIMEOUT(c.lastMessage(), QStringLiteral("Erfolgreich aktualisiert."), kWait);
    const QJsonObject renamed = userNamed(lookupLists()["users"].toArray(), "neu2");
    QCOMPARE(renamed["user_id"].toString(), neuId);
    QCOMPARE(renamed["user_type_id"].toString(), QStringLiteral("1"));
    // The old password still works under the new name, so saving the form without a password
    // leaves it unchanged.
    QVERIFY(!m_api->login("neu2", "neu-pw").isEmpty());

    // Give neu2 an appointment on the shown day, then switch the calendar to neu2.
    const QJsonObject lists = lookupLists();
    const ApiReply student = m_api->post(kAddStudent, {{"token", m_adminToken}, {"studentname", "Lea"}});
    QVERIFY(student.successful());
    // The date is the day the client's fixed clock shows, so the appointment appears on the
    // calendar as soon as neu2's calendar loads.
    const ApiReply added = m_api->post(kAddEvent,
                                       {{"token", m_adminToken},
                                        {"student_id", student.object()["student_id"].toString()},
                                        {"activities_date", "2026-12-17"},
                                        {"activities_hour", "08:30:00"},
                                        {"activities_time", "45"},
                                        {"activity_type_id", lists["activity_type"][0]["activity_type_id"].toString()},
                                        {"lesson_type_id", lists["lesson_type"][0]["lesson_type_id"].toString()},
                                        {"user_id", neuId},
                                        {"meeting_place_id", lists["meeting_place"][0]["meeting_place_id"].toString()},
                                        {"info", ""},
                                        {"activity_payment", "0"}});
    QVERIFY(added.successful());

    QTest::keyClick(c.top(), Qt::Key_Escape);
    reloadFromUsers(c, "chef");
    // Another reload makes the users list show the new name neu2.
    QTRY_VERIFY_WITH_TIMEOUT(config::publicusers.contains("neu2"), kWait);
    ui::click(find<QToolButton>(c, "Benutzer"));
    // Tapping a user other than the signed-in one switches the calendar to that user and returns
    // to "/".
    ui::click(find<QAbstractButton>(c, "neu2"));
    QCOMPARE(c.routes(), QStringList({"/"}));
    QCOMPARE(c.top()->findChild<TitleBar *>()->title(), QStringLiteral("neu2s Kalender"));
    const QDate day(2026, 12, 17);
    QTRY_COMPARE_WITH_TIMEOUT(c.app().calendar.events.value(day).size(), 1, kWait);
    QCOMPARE(c.app().calendar.events.value(day).first().student_name, QStringLiteral("Lea"));
    // currentId holds the shown user's id while user_name stays the signed-in administrator.
    QCOMPARE(c.settings().value("currentId").toString(), neuId);
    QCOMPARE(c.settings().value("user_name").toString(), QStringLiteral("chef"));

    // And back.
    ui::click(find<QToolButton>(c, "Benutzer"));
    ui::click(find<QAbstractButton>(c, "chef"));
    QCOMPARE(c.top()->findChild<TitleBar *>()->title(), QStringLiteral("chefs Kalender"));
    // Back on chef's calendar the day is empty, since the appointment belongs to neu2.
    QTRY_COMPARE_WITH_TIMEOUT(c.app().calendar.events.value(day).size(), 0, kWait);

    // Delete neu2 once its appointment is gone.
    QVERIFY(m_api->post(kDeleteEvent, {{"id", added.object()["activities_id"].toString()}, {"token", m_adminToken}})
                .successful());
    ui::click(find<QToolButton>(c, "Benutzer"));
    ui::click(editButtonOf(c, "neu2"));
    // Deleting from the edit form returns to the users list.
    ui::click(find<QPushButton>(c, "Löschen"));
    QTRY_COMPARE_WITH_TIMEOUT(c.routes(), QStringList({"/", "/users"}), kWait);
    QVERIFY(userNamed(lookupLists()["users"].toArray(), "neu2").isEmpty());
    // An empty token shows the server no longer signs in the deleted user.
    QVERIFY(m_api->login("neu2", "neu-pw").isEmpty());
}

void tst_users_e2e::instructorCannotAdministerUsers()
{
    Client c(m_server);
    signIn(c, "lehrer", "lehrer-pw");
    // isAdmin holds false rather than being empty, so the server's answer was read.
    QCOMPARE(c.app().calendar.isAdmin, std::optional<bool>(false));
    QVERIFY(!find<QToolButton>(c, "Benutzer"));
    QVERIFY(find<QToolButton>(c, "Abmelden"));

    // Reaching the form anyway does not get past the server.
    QTRY_VERIFY_WITH_TIMEOUT(!config::publicuserType.isEmpty(), kWait);
    // The route is pushed directly, since no button leads there for an instructor.
    c.app().navigator.push("/adduser");
    ui::type(find<QLineEdit>(c, "Nutzername"), "eindringling");
    ui::type(find<QLineEdit>(c, "Passwort"), "pw");
    ui::click(find<QPushButton>(c, "Hinzufügen"));
    // The server's refusal ends in the form's error message and the form stays open, as the route
    // check shows.
    QTRY_COMPARE_WITH_TIMEOUT(c.lastMessage(), QStringLiteral("Korrigieren Sie alle Fehler im Formular."), kWait);
    QCOMPARE(c.routes(), QStringList({"/", "/adduser"}));
    QVERIFY(userNamed(lookupLists()["users"].toArray(), "eindringling").isEmpty());

    const QString token = m_api->login("lehrer", "lehrer-pw");
    const QString chefId = userNamed(lookupLists()["users"].toArray(), "chef")["user_id"].toString();
    // A direct call with the instructor's own token tries to demote chef; the server refuses it.
    QVERIFY(!m_api->post(kUpdateUser, {{"token", token}, {"username", "lehrer"}, {"type", "1"}, {"id", chefId}})
                 .successful());
    QVERIFY(!m_api->post(kDeleteUser, {{"id", chefId}, {"token", token}}).successful());
    // chef is still of type "1" after both refused calls.
    QCOMPARE(userNamed(lookupLists()["users"].toArray(), "chef")["user_type_id"].toString(), QStringLiteral("1"));
}

namespace {
QStringList plates(const QJsonObject &lists)
{
    // Collects the plate texts in the server's order; an answer without "plates" gives an empty
    // list.
    QStringList out;
    for (const QJsonValue &p : lists["plates"].toArray())
        out << p["plate"].toString();
    return out;
}

// The row of the plate list whose field holds text.
QWidget *plateRow(Client &c, const QString &text)
{
    // Rows are widgets named "row"; hidden ones are skipped, and the first visible row whose line
    // edit holds text wins.
    for (QWidget *row : c.top()->findChildren<QWidget *>("row"))
        if (row->isVisible() && row->findChild<QLineEdit *>()->text() == text)
            return row;
    return nullptr;
}

void openPlates(Client &c)
{
    // On the calendar this name belongs to the floating button; it opens a chooser whose
    // "Kennzeichen" entry leads to the plates list.
    ui::click(find<QToolButton>(c, "Hinzufügen")); // the floating button of the calendar
    ui::click(find<QPushButton>(c, "Kennzeichen"));
    // The chooser stays on the stack as "Wählen" between the calendar and the plates list.
    QCOMPARE(c.routes(), QStringList({"/", "Wählen", "/plates"}));
}
} // namespace

// Create a plate, rename it in its row, delete it: each step reaches the server.
void tst_users_e2e::administratorKeepsPlates()
{
    Client c(m_server);
    signIn(c, "chef", "chef-pw");
    // The lists must have loaded before the plates screen is opened.
    QTRY_VERIFY_WITH_TIMEOUT(!config::publicusers.isEmpty(), kWait);
    openPlates(c);
    // On the plates screen the tool button opens the field for a new plate and the push button of
    // the same name sends it.
    ui::click(find<QToolButton>(c, "Hinzufügen"));
    ui::type(c.top()->findChild<QLineEdit *>(), "M-KV 2026");
    ui::click(find<QPushButton>(c, "Hinzufügen"));
    QTRY_COMPARE_WITH_TIMEOUT(c.lastMessage(), QStringLiteral("Kennzeichen hinzugefügt."), kWait);
    // Adding keeps the plates screen open.
    QCOMPARE(c.routes(), QStringList({"/", "Wählen", "/plates"}));
    QVERIFY(plates(lookupLists()).contains("M-KV 2026"));

    // Fresh lists come with the calendar's next reload.
    QTest::keyClick(c.top(), Qt::Key_Escape);
    // Two Escapes close the plates list and then the chooser.
    QTest::keyClick(c.top(), Qt::Key_Escape);
    QCOMPARE(c.routes(), QStringList({"/"}));
    reloadFromUsers(c, "chef");
    // The client's own plate list holds the new plate only after that reload.
    QTRY_VERIFY_WITH_TIMEOUT(config::publicPlates.contains("M-KV 2026"), kWait);
    openPlates(c);
    QWidget *row = plateRow(c, "M-KV 2026");
    QVERIFY(row);
    auto *field = row->findChild<QLineEdit *>();
    // selectAll() makes the typed text replace the old plate.
    field->selectAll();
    ui::type(field, "M-KV 2027");
    // The save button is looked up inside the row, so only this row is sent.
    ui::click(ui::find<QToolButton>(row, "Speichern"));
    QTRY_COMPARE_WITH_TIMEOUT(c.lastMessage(), QStringLiteral("Erfolgreich aktualisiert."), kWait);
    // Waited on, since the server's list is read separately from the message.
    QTRY_VERIFY_WITH_TIMEOUT(plates(lookupLists()).contains("M-KV 2027"), kWait);
    QVERIFY(!plates(lookupLists()).contains("M-KV 2026"));

    // The row is found again by its new text after the save.
    row = plateRow(c, "M-KV 2027");
    QVERIFY(row);
    ui::click(ui::find<QToolButton>(row, "Löschen"));
    // The deletion is checked on the server, waiting until the plate is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!plates(lookupLists()).contains("M-KV 2027"), kWait);
}

QTEST_MAIN(tst_users_e2e)
#include "tst_users_e2e.moc"
