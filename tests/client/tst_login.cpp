// Signing in: what is sent, what is stored, where the user ends up.
#include "Endpoints.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "components/TitleBar.h"
#include "core/backend/Backend.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace endpoint;

namespace {
// The exact text every failed login is expected to show; outcomes(),
// failedLoginKeepsThePreviousState() and failureIsAnnouncedToAssistiveTechnology() all compare
// against it, so a change to the app's wording must be made here too.
const QString kWrong = QStringLiteral("Benutzername oder Passwort ist falsch!");

// Fills in the login screen with real key events and presses "ANMELDUNG".
void signIn(MyApp &window, const QString &name, const QString &password)
{
    // Controls are looked up by their accessible names, the same names returnSignsIn() compares
    // against focusWidget()->accessibleName().
    auto *nameField = ui::find<QLineEdit>(&window, "Nutzername");
    auto *passwordField = ui::find<QLineEdit>(&window, "Passwort");
    auto *button = ui::find<QPushButton>(&window, "ANMELDUNG");
    // QVERIFY returns only from this helper, so after a failed lookup the calling test goes on,
    // although it is already marked failed.
    QVERIFY(nameField && passwordField && button);
    ui::type(nameField, name);
    ui::type(passwordField, password);
    ui::click(button);
}

// allKeys() promises no order, so the keys are sorted to make the comparison stable; the failure
// tests compare against an empty list, so any key written at all makes them fail.
QStringList storedKeys(QSettings &s)
{
    QStringList keys = s.allKeys();
    keys.sort();
    return keys;
}
} // namespace

// Each private slot is run as a test by QTEST_MAIN; a slot ending in _data runs first and supplies
// the rows its partner is run once for.
class tst_login : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsNameAndPasswordAsTyped();
    void returnSignsIn_data();
    void returnSignsIn();
    void outcomes_data();
    void outcomes();
    void failedLoginKeepsThePreviousState();
    void unreachableBackendShowsNothing();
    void tokenThatCannotBeStoredStoresNothing();
    void afterLoginThereIsNoWayBack();
    void failureIsAnnouncedToAssistiveTechnology();
    void logoArrivesAtItsShownSize();
    void deviceProofGoesWithTheNextLoginOfItsName();
};

// The name has non-ASCII letters and the password has +, &, =, % and a space, so the request must
// carry them escaped and arrive equal to what was typed, as exactly two fields in this order. The
// reply "[]" counts as a failed login, so only the request is checked.
void tst_login::sendsNameAndPasswordAsTyped()
{
    TestApp t;
    MyApp &window = t.start();
    t.backend.setAnswer(kLogin, FakeBackend::json("[]"));
    signIn(window, QStringLiteral("Jürgen Groß"), QStringLiteral("a+b&c=d% é"));
    QVERIFY(t.backend.waitForRequests(1));
    const FakeBackend::Request r = t.backend.requests().at(0);
    QCOMPARE(r.path, kLogin);
    QCOMPARE(r.fieldNames(), QStringList({"username", "password"}));
    QCOMPARE(r.field("username"), QStringLiteral("Jürgen Groß"));
    QCOMPARE(r.field("password"), QStringLiteral("a+b&c=d% é"));
}

void tst_login::returnSignsIn_data()
{
    // Enter rows carry KeypadModifier because that is how the keypad's Enter key arrives.
    QTest::addColumn<QString>("where"); // the accessible name of the control with the focus
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addRow("Return in the password field") << "Passwort" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::addRow("Enter in the password field") << "Passwort" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::addRow("Return on the button") << "ANMELDUNG" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::addRow("Enter on the button") << "ANMELDUNG" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::addRow("Space on the button") << "ANMELDUNG" << int(Qt::Key_Space) << int(Qt::NoModifier);
}

// The keyboard alone signs in: the fields filled, the focus moved on with
// Tab, and the key that submits a form.
void tst_login::returnSignsIn()
{
    QFETCH(QString, where);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TestApp t;
    MyApp &window = t.start();
    t.backend.setAnswer(kLogin,
                        FakeBackend::json(R"([{"user_type_id":"2","token":"T","user_id":"4","user_name":"J"}])"));
    auto *nameField = ui::find<QLineEdit>(&window, "Nutzername");
    QVERIFY(nameField);
    nameField->setFocus();
    ui::type(nameField, "jg");
    // This relies on the tab order: the Tab from the name field must land on the password field,
    // which then receives "pw".
    QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
    ui::type(window.focusWidget(), "pw");
    // At most five further Tabs move the focus to the target control. For the "Passwort" rows the
    // focus is already there and the loop does not run, while a wrong tab order fails at the
    // QCOMPARE below.
    for (int i = 0; i < 5 && window.focusWidget()->accessibleName() != where; ++i)
        QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
    QCOMPARE(window.focusWidget()->accessibleName(), where);
    QTest::keyClick(window.focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The reply arrives asynchronously, so this polls. Signing in leaves "/" as the only route,
    // with nothing beneath it.
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    const QList<FakeBackend::Request> sent = t.backend.requestsTo(kLogin);
    // Exactly one request, so a key that both submitted the form and pressed the button would fail
    // here.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().field("username"), QStringLiteral("jg"));
    QCOMPARE(sent.first().field("password"), QStringLiteral("pw"));
}

void tst_login::outcomes_data()
{
    // id is only read in successful rows; failure rows carry 0.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("id");

    // %1 is the user type and %2 the user id. For example, reply("1", "12") gives user_type_id "1"
    // and user_id "12", with the token and name unchanged.
    const QByteArray ok = R"([{"user_type_id":"%1","token":"T-9","user_id":"%2","user_name":"Jürgen"}])";
    auto reply = [&](const char *type, const char *id) {
        return QString::fromUtf8(ok).arg(QLatin1String(type), QLatin1String(id)).toUtf8();
    };
    // Only the string "1" makes an administrator: "01" and the number 1 still sign in, but without
    // admin rights.
    QTest::addRow("administrator") << 200 << reply("1", "12") << true << true << 12;
    QTest::addRow("instructor") << 200 << reply("2", "12") << true << false << 12;
    QTest::addRow("type 01 is no administrator") << 200 << reply("01", "12") << true << false << 12;
    QTest::addRow("type as number") << 200
                                    << QByteArray(
                                           R"([{"user_type_id":1,"token":"T-9","user_id":"12","user_name":"Jürgen"}])")
                                    << true << false << 12;
    // Only the first array element is read; the extra key in it and the second element change
    // nothing.
    QTest::addRow("further elements ignored")
        << 200
        << QByteArray(R"([{"user_type_id":"1","token":"T-9","user_id":"12","user_name":"Jürgen","x":"y"},{"a":"b"}])")
        << true << true << 12;
    // Status is checked before the body: a well-formed success body with status 500 still fails.
    QTest::addRow("status 500") << 500 << reply("1", "12") << false << false << 0;
    QTest::addRow("status 401") << 401 << QByteArray("[]") << false << false << 0;
    QTest::addRow("not JSON") << 200 << QByteArray("<b>Fatal error</b>") << false << false << 0;
    QTest::addRow("empty array") << 200 << QByteArray("[]") << false << false << 0;
    QTest::addRow("object instead of array")
        << 200 << QByteArray(R"({"user_type_id":"1","token":"T","user_id":"1","user_name":"J"})") << false << false
        << 0;
    QTest::addRow("error reply") << 200 << QByteArray(R"([{"error":"wrong password"}])") << false << false << 0;
    // user_id must be a JSON string holding a decimal number that fits an int. The number 7, "7a",
    // "" and "99999999999" (above 2147483647) are all refused.
    QTest::addRow("user id as number") << 200
                                       << QByteArray(
                                              R"([{"user_type_id":"1","token":"T","user_id":7,"user_name":"J"}])")
                                       << false << false << 0;
    QTest::addRow("user id not decimal") << 200 << reply("1", "7a") << false << false << 0;
    QTest::addRow("user id empty") << 200 << reply("1", "") << false << false << 0;
    QTest::addRow("user id too large") << 200 << reply("1", "99999999999") << false << false << 0;
    // A missing token or a null user_name refuses the whole reply, like a malformed body.
    QTest::addRow("token missing") << 200 << QByteArray(R"([{"user_type_id":"1","user_id":"1","user_name":"J"}])")
                                   << false << false << 0;
    QTest::addRow("name is null") << 200
                                  << QByteArray(R"([{"user_type_id":"1","token":"T","user_id":"1","user_name":null}])")
                                  << false << false << 0;
}

void tst_login::outcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, signedIn);
    QFETCH(bool, admin);
    QFETCH(int, id);

    TestApp t;
    MyApp &window = t.start();
    t.backend.setAnswer(kLogin, FakeBackend::json(body, status));
    signIn(window, "jg", "pw");
    Navigator &nav = window.context().navigator;

    if (signedIn) {
        QTRY_COMPARE(nav.routeNames(), QStringList({"/"}));
        // On success, login, admin, both ids and both name keys go to the settings, while the
        // token goes only to the credential store.
        QSettings &s = t.settings();
        QCOMPARE(s.value("login").toBool(), true);
        QCOMPARE(s.value("admin").toBool(), admin);
        QCOMPARE(s.value("id").toInt(), id);
        QCOMPARE(s.value("currentId").toInt(), id);
        QCOMPARE(s.value("currentUser").toString(), QStringLiteral("Jürgen"));
        QCOMPARE(s.value("user_name").toString(), QStringLiteral("Jürgen"));
        QCOMPARE(t.credentials->stored, std::optional<QString>("T-9"));
        auto *bar = nav.current()->findChild<TitleBar *>();
        // The title is built from user_name with an "s" and "Kalender" appended; QTRY because the
        // title bar may update after the route change.
        QTRY_COMPARE(bar->title(), QStringLiteral("Jürgens Kalender"));
        QCOMPARE(window.context().messenger.current(), QString());
    } else {
        // On failure the message is shown, the route stays "/login", no settings key exists and no
        // token is stored.
        QTRY_COMPARE(window.context().messenger.current(), kWrong);
        QCOMPARE(nav.routeNames(), QStringList({"/login"}));
        QCOMPARE(storedKeys(t.settings()), QStringList());
        QCOMPARE(t.credentials->stored, std::nullopt);
    }
}

void tst_login::failedLoginKeepsThePreviousState()
{
    TestApp t;
    // The arguments give a signed-in user with id 4, name "Vorher" and the token "old-token",
    // which the failed login must leave untouched.
    t.presetSignedIn(true, 4, "Vorher", "old-token");
    t.settings().setValue("login", false); // as after an invalid token
    t.settings().setValue("currentDate", "2026-12-01");
    t.settings().sync();
    MyApp &window = t.start();
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/login"}));
    // The user_id "x" is not decimal, so this reply is refused.
    t.backend.setAnswer(kLogin,
                        FakeBackend::json(R"([{"user_type_id":"1","token":"T","user_id":"x","user_name":"J"}])"));
    signIn(window, "a", "b");
    QTRY_COMPARE(window.context().messenger.current(), kWrong);
    QSettings &s = t.settings();
    QCOMPARE(s.value("login").toBool(), false);
    QCOMPARE(s.value("currentUser").toString(), QStringLiteral("Vorher"));
    QCOMPARE(s.value("id").toInt(), 4);
    QCOMPARE(s.value("currentDate").toString(), QStringLiteral("2026-12-01"));
    QCOMPARE(t.credentials->stored, std::optional<QString>("old-token"));

    // A later successful login overwrites the login keys and keeps currentDate.
    t.backend.setAnswer(kLogin,
                        FakeBackend::json(R"([{"user_type_id":"2","token":"N","user_id":"5","user_name":"Neu"}])"));
    // Only the button is clicked: this relies on the fields still holding "a" and "b" after the
    // failure.
    ui::click(ui::find<QPushButton>(&window, "ANMELDUNG"));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    QCOMPARE(t.settings().value("currentUser").toString(), QStringLiteral("Neu"));
    QCOMPARE(t.settings().value("admin").toBool(), false);
    // A success replaces the login keys but leaves other keys, such as currentDate, as they were.
    QCOMPARE(t.settings().value("currentDate").toString(), QStringLiteral("2026-12-01"));
}

void tst_login::unreachableBackendShowsNothing()
{
    TestApp t;
    MyApp &window = t.start();
    // The wait below is twice this 300 ms timeout, so the timeout has surely fired. Even then no
    // message at all may appear, not even kWrong.
    window.context().backend.setTimeoutMs(300);
    FakeBackend::Response hang;
    hang.hang = true;
    t.backend.setAnswer(kLogin, hang);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    signIn(window, "a", "b");
    QVERIFY(t.backend.waitForRequests(1));
    QTest::qWait(600);
    QCOMPARE(shown.count(), 0);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/login"}));
    QCOMPARE(storedKeys(t.settings()), QStringList());
}

void tst_login::tokenThatCannotBeStoredStoresNothing()
{
    TestApp t;
    MyApp &window = t.start();
    // The credential store refuses writes, so the token cannot be kept. Some message must appear
    // (its text is not checked), and no setting may be written either.
    t.credentials->failWrites = true;
    t.backend.setAnswer(kLogin,
                        FakeBackend::json(R"([{"user_type_id":"1","token":"T","user_id":"1","user_name":"J"}])"));
    signIn(window, "a", "b");
    QTRY_VERIFY(!window.context().messenger.current().isEmpty());
    QCOMPARE(storedKeys(t.settings()), QStringList());
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/login"}));
}

void tst_login::afterLoginThereIsNoWayBack()
{
    TestApp t;
    MyApp &window = t.start();
    t.backend.setAnswer(kLogin,
                        FakeBackend::json(R"([{"user_type_id":"1","token":"T","user_id":"1","user_name":"J"}])"));
    signIn(window, "a", "b");
    Navigator &nav = window.context().navigator;
    QTRY_COMPARE(nav.routeNames(), QStringList({"/"}));
    // Escape and Alt+Left are the usual back keys; neither may pop the home route, and the login
    // button must be gone.
    QTest::keyClick(nav.current(), Qt::Key_Escape);
    QTest::keyClick(nav.current(), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(nav.routeNames(), QStringList({"/"}));
    QVERIFY(!ui::find<QPushButton>(&window, "ANMELDUNG"));
}

// The message bar is an alert named by its message while it shows, and gone
// from the accessible tree when it goes. (Its announcement events need a
// platform bridge, which the headless platform lacks: checked by hand with
// an AT-SPI client.)
void tst_login::failureIsAnnouncedToAssistiveTechnology()
{
    TestApp t;
    MyApp &window = t.start();
    Messenger &messenger = window.context().messenger;
    // A 300 ms display keeps the bar's disappearance well inside QTRY's polling time.
    messenger.setDisplayMs(300);
    QCOMPARE(ui::accessibleNames(&window, QAccessible::AlertMessage), QStringList());
    t.backend.setAnswer(kLogin, FakeBackend::json(R"([{"error":"wrong password"}])"));
    signIn(window, "jg", "pw");

    QTRY_COMPARE(ui::accessibleNames(&window, QAccessible::AlertMessage), QStringList({kWrong}));
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(messenger.bar());
    // The alert hangs directly under the window in the accessible tree and is listed among its
    // children, so tools walking down from the window find it.
    QCOMPARE(alert->parent()->object(), &window);
    QVERIFY(alert->parent()->indexOfChild(alert) >= 0);
    // The bar's bottom edge lies at or below the window's last pixel row, in global coordinates.
    QVERIFY(alert->rect().bottom() >= window.mapToGlobal(QPoint(0, window.height() - 1)).y());

    QTRY_COMPARE(ui::accessibleNames(&window, QAccessible::AlertMessage), QStringList());
    QVERIFY(!messenger.bar());
}

// The logo is decoded beside the first frame and shown at 30% of the screen's height.
void tst_login::logoArrivesAtItsShownSize()
{
    TestApp t;
    MyApp &window = t.start();
    auto *logo = ui::find<QLabel>(&window, "kelvra");
    QVERIFY(logo);
    QWidget *screen = window.context().navigator.current();
    QTRY_VERIFY(!logo->pixmap().isNull());
    // Integer arithmetic: a screen 800 pixels high gives a logo 240 high. The width keeps the
    // 450:300 ratio, so it is 450 * 240 / 300 = 360.
    QCOMPARE(logo->pixmap().height(), screen->height() * 30 / 100);
    QCOMPARE(logo->pixmap().width(), 450 * logo->pixmap().height() / 300);
    // After the window grows 200 pixels, the logo is scaled again, possibly later, to 30% of the
    // new height.
    window.resize(window.width(), window.height() + 200);
    QTRY_COMPARE(logo->pixmap().height(), screen->height() * 30 / 100);
}

// The reply's device proof is kept in the credential store under the name as
// typed, never in the preference file; it outlives a logout and goes with
// the next login of that name, not with another's.
void tst_login::deviceProofGoesWithTheNextLoginOfItsName()
{
    TestApp t;
    MyApp &window = t.start();
    Navigator &nav = window.context().navigator;
    const auto answer = [&](const char *proof) {
        // The device_proof key is spliced into an otherwise fixed reply for user "jg".
        t.backend.setAnswer(kLogin, FakeBackend::json(QByteArray(R"([{"user_type_id":"2","token":"T","user_id":"4",)")
                                                      + R"("user_name":"jg","device_proof":")" + proof + R"("}])"));
    };
    const auto logout = [&] {
        ui::click(ui::find<QToolButton>(&window, "Abmelden"));
        QTRY_COMPARE(nav.routeNames(), QStringList({"/login"}));
        // Logging out clears the token but, as checked later, keeps the device proofs.
        QTRY_COMPARE(t.credentials->stored, std::nullopt);
    };
    answer("proof-1");
    signIn(window, "jg", "pw");
    QTRY_COMPARE(nav.routeNames(), QStringList({"/"}));
    // No proof is stored before the first login, so only the two usual fields are sent.
    QCOMPARE(t.backend.requestsTo(kLogin).last().fieldNames(), QStringList({"username", "password"}));
    QTRY_COMPARE(t.credentials->proofs.value("jg"), QStringLiteral("proof-1"));
    // sync() writes the settings to disk first, so the file read below reflects everything stored
    // so far.
    t.settings().sync();
    QFile preferences(t.settingsPath());
    QVERIFY(preferences.open(QIODevice::ReadOnly));
    QVERIFY(!preferences.readAll().contains("proof-1"));

    logout();
    QCOMPARE(t.credentials->proofs.value("jg"), QStringLiteral("proof-1"));
    answer("proof-2");
    signIn(window, "jg", "pw");
    QTRY_COMPARE(nav.routeNames(), QStringList({"/"}));
    // The second login of "jg" sends the stored proof-1; the reply's proof-2 then replaces it.
    QCOMPARE(t.backend.requestsTo(kLogin).last().field("device_proof"), QStringLiteral("proof-1"));
    QTRY_COMPARE(t.credentials->proofs.value("jg"), QStringLiteral("proof-2")); // the new one in its place

    logout();
    answer("proof-3");
    signIn(window, "anna", "pw");
    QTRY_COMPARE(nav.routeNames(), QStringList({"/"}));
    // A different name sends no proof, and the proof stored for "jg" stays as it was.
    QCOMPARE(t.backend.requestsTo(kLogin).last().fieldNames(), QStringList({"username", "password"}));
    QTRY_COMPARE(t.credentials->proofs.value("anna"), QStringLiteral("proof-3"));
    QCOMPARE(t.credentials->proofs.value("jg"), QStringLiteral("proof-2"));
}

// The moc output is included because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(tst_login)
#include "tst_login.moc"
