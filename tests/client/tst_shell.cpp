// Start-up, navigation, logout, messages and the shared form components.
#include "Endpoints.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "components/Rounded.h"
#include "components/TitleBar.h"
#include "core/calendar/calendarOperations.h"
#include "shell/Locale.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace endpoint;

// Each private slot is one test that QtTest runs in declaration order, and a slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class tst_shell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstScreenFollowsTheStoredFlag_data();
    void firstScreenFollowsTheStoredFlag();
    void logoutEmptiesBothStores();
    void messagesQueueAndOutliveTheirScreen();
    void passwordFieldHidesUntilTheEyeIsTapped();
    void dialogWaitsUnderAPageAndReturns();
    void replaceKeepsTheScreensBelow();
    void toolkitSpeaksGerman();
    void unusableCaFileEndsTheStartWithStatus2_data();
    void unusableCaFileEndsTheStartWithStatus2();
};

void tst_shell::firstScreenFollowsTheStoredFlag_data()
{
    // "stored" is written to the "login" setting, and "none" leaves the settings untouched;
    // "route" is the only route the navigator must hold after the start.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("route");
    QTest::addRow("first start") << "none"
                                 << "/login";
    QTest::addRow("signed in") << "true"
                               << "/";
    QTest::addRow("token refused since") << "false"
                                         << "/login";
}

void tst_shell::firstScreenFollowsTheStoredFlag()
{
    QFETCH(QString, stored);
    QFETCH(QString, route);
    TestApp t;
    // presetSignedIn runs first, and its own login value is then overwritten with the row's flag;
    // sync flushes it before the app is started and reads it.
    if (stored != "none") {
        t.presetSignedIn(false, 3, "Ben");
        t.settings().setValue("login", stored == "true");
        t.settings().sync();
    }
    MyApp &window = t.start();
    QCOMPARE(window.windowTitle(), QStringLiteral("kelvra"));
    QCOMPARE(window.context().navigator.routeNames(), QStringList({route}));
    // The short wait gives any start-up request time to be sent, so the zero count shows that the
    // stored flag alone picks the first screen, without a login call.
    QTest::qWait(50);
    QCOMPARE(t.backend.requestsTo(kLogin).size(), 0);
    if (route == "/") {
        auto *bar = window.context().navigator.current()->findChild<TitleBar *>();
        // The title arrives after the start, hence the retrying compare.
        QTRY_COMPARE(bar->title(), QStringLiteral("Bens Kalender"));
        // Not an administrator: the export, the own calendar's subscription, the phone view's address
        // and logout are the only actions.
        QStringList actions;
        // The names are collected in child order and compared as an ordered list, so a reordered
        // bar fails just as a missing or extra button does.
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            if (b->isVisible())
                actions << b->accessibleName();
        QCOMPARE(actions, QStringList({"Exportieren", "Kalender abonnieren", "Auf dem Handy öffnen", "Abmelden"}));
    }
}

void tst_shell::logoutEmptiesBothStores()
{
    TestApp t;
    t.presetSignedIn(true, 9, "Clara", "secret-token");
    // A second key besides the login data, so the check for an empty key list shows that logout
    // clears the whole settings store and not just its own entries.
    t.settings().setValue("currentDate", "2026-12-14");
    t.settings().sync();
    MyApp &window = t.start();
    calendarOperations &calendar = window.context().calendar;
    QTRY_COMPARE(calendar.currentUser, std::optional<QString>("Clara"));
    QVERIFY(!calendar.needsReload);
    // Switched away from Month so that the reset to Month after logout can be seen.
    calendar.calendarFormat = calendarOperations::Format::Week;

    QToolButton *logout = ui::find<QToolButton>(&window, "Abmelden");
    QVERIFY(logout);
    ui::click(logout);

    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/login"}));
    // The credential store is cleared asynchronously, hence the retry; the settings must then hold
    // no keys at all.
    QTRY_COMPARE(t.credentials->stored, std::nullopt);
    QCOMPARE(t.settings().allKeys(), QStringList());
    QVERIFY(calendar.needsReload);
    QCOMPARE(calendar.calendarFormat, calendarOperations::Format::Month);

    // A fresh instance over the same stores must land on the login screen too, so the wipe was
    // persisted and not only applied in memory.
    MyApp &again = t.restart();
    QCOMPARE(again.context().navigator.routeNames(), QStringList({"/login"}));
}

void tst_shell::messagesQueueAndOutliveTheirScreen()
{
    TestApp t;
    t.presetSignedIn();
    MyApp &window = t.start();
    Messenger &messenger = window.context().messenger;
    // 300 ms per message keeps both messages well inside the default five-second retry of
    // QTRY_COMPARE.
    messenger.setDisplayMs(300);
    Navigator &nav = window.context().navigator;
    // A screen pushed only so that the one that showed the messages can be closed right after.
    QWidget *top = nav.push("/login");

    messenger.show("Erste");
    messenger.show("Zweite");
    nav.pop(top); // the screen that showed them closes at once
    QCOMPARE(nav.routeNames(), QStringList({"/"}));
    // The second message waits in a queue while the first is shown; the bar stays at the bottom of
    // the window after its screen is gone.
    QCOMPARE(messenger.current(), QStringLiteral("Erste"));
    QVERIFY(messenger.bar() && messenger.bar()->isVisible());
    QVERIFY(messenger.bar()->geometry().bottom() >= window.centralWidget()->height() - 1);
    QTRY_COMPARE(messenger.current(), QStringLiteral("Zweite"));
    QTRY_COMPARE(messenger.current(), QString());
    // Once the queue is empty the bar itself is gone and not merely hidden.
    QVERIFY(!messenger.bar());
}

void tst_shell::passwordFieldHidesUntilTheEyeIsTapped()
{
    TestApp t;
    // Without presetSignedIn the start shows the login screen, which holds the password field.
    MyApp &window = t.start();
    auto *field = window.findChild<RoundedPasswordField *>();
    QVERIFY(field);
    QLineEdit *input = field->input();
    ui::type(input, QStringLiteral("geheim"));
    QCOMPARE(input->echoMode(), QLineEdit::Password);
    // One mask character per typed character: six for "geheim".
    QCOMPARE(input->displayText(), QString(6, QChar(0x2022)));
    QToolButton *eye = ui::find<QToolButton>(&window, "Passwort anzeigen");
    ui::click(eye);
    QCOMPARE(input->echoMode(), QLineEdit::Normal);
    QCOMPARE(input->displayText(), QStringLiteral("geheim"));
    ui::click(eye);
    QCOMPARE(input->echoMode(), QLineEdit::Password);
    // Toggling the eye twice changes only the echo mode, never the entered text.
    QCOMPARE(input->text(), QStringLiteral("geheim"));
}

void tst_shell::dialogWaitsUnderAPageAndReturns()
{
    TestApp t;
    t.presetSignedIn();
    MyApp &window = t.start();
    Navigator &nav = window.context().navigator;
    auto *dialog = new QDialog(&window);
    // The dialog is put on the stack under the name "Wählen", which is how it appears in
    // routeNames.
    nav.pushDialog(dialog, "Wählen");
    QVERIFY(dialog->isVisible());
    QWidget *page = nav.push("/login");
    // A page pushed over the dialog hides it, and popping that page shows it again.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(nav.routeNames(), QStringList({"/", "Wählen", "/login"}));
    nav.pop(page);
    QVERIFY(dialog->isVisible());
    dialog->reject(); // closed by the user
    // Rejecting the dialog takes its entry off the stack.
    QCOMPARE(nav.routeNames(), QStringList({"/"}));
}

void tst_shell::replaceKeepsTheScreensBelow()
{
    TestApp t;
    t.presetSignedIn();
    MyApp &window = t.start();
    Navigator &nav = window.context().navigator;
    QWidget *middle = nav.push("/login");
    nav.push("/login");
    // The stack is "/", "/login" (middle), "/login"; only the middle entry becomes "/", so the
    // entries below and above it keep their places.
    nav.replace(middle, "/");
    QCOMPARE(nav.routeNames(), QStringList({"/", "/", "/login"}));
    nav.pop();
    nav.pop();
    nav.pop(); // the last screen stays
    QCOMPARE(nav.routeNames(), QStringList({"/"}));
}

void tst_shell::toolkitSpeaksGerman()
{
    QTranslator toolkit;
    QVERIFY(useGermanLocale(toolkit));
    QCOMPARE(QLocale().language(), QLocale::German);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    // QLocale numbers months from 1, so 3 is March.
    QCOMPARE(QLocale().monthName(3), QStringLiteral("März"));
    QCoreApplication::removeTranslator(&toolkit);
}

void tst_shell::unusableCaFileEndsTheStartWithStatus2_data()
{
    // An empty value means no file is written, so the path names a file that does not exist;
    // "message" must appear in standard error.
    QTest::addColumn<QByteArray>("content"); // "" for a file that does not exist
    QTest::addColumn<QString>("message");
    QTest::addRow("missing file") << QByteArray() << "cannot read KELVRA_CA_FILE";
    QTest::addRow("no certificate in it") << QByteArray("not a certificate\n") << "holds no PEM certificate";
}

// The real program: its message, then status 2 and no abort on the way out.
void tst_shell::unusableCaFileEndsTheStartWithStatus2()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // The temporary directory and everything in it are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath("ca.pem");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KELVRA_CA_FILE", path);
    // The child inherits the whole system environment, with just these two entries replaced.
    environment.insert("HOME", dir.path()); // no preference or keyring of the user's is touched
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(KELVRA_CLIENT_BINARY), {});
    // A client still running after 30 s fails the test instead of blocking it.
    QVERIFY(client.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
    // NormalExit rules out a crash, so the exit code is the one the program returned.
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 2);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY2(!errors.contains("terminate"), qPrintable(errors));
}

QTEST_MAIN(tst_shell)
#include "tst_shell.moc"
