// "Kalender abonnieren": the shown instructor's calendar subscription, from
// the calendar's title bar: its state, a new address (text, copy, a QR code
// that a scanner reads back), its end after a confirmation, and every
// failure as a message. And "Auf dem Handy öffnen" beside it: the phone
// view's address, as text and QR code.
#include "SchoolFixture.h"
#include "calendar/CalendarSubscription.h"
#include "calendar/PhoneLink.h"
#include "core/backend/Backend.h"
#include "core/platform/QrCode.h"
#include "core/store/LoginState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <zbar.h>

using namespace endpoint;

namespace {
// 64 characters that form the secret part of the renewed address. The test later checks that the
// settings file never contains them.
const QByteArray kSecret = QByteArray(64, 'a').replace(10, 5, "0f9e1");
// "feed":"false" means no subscription. A "created" time marks a subscription and when it began,
// and a renewal adds the path of the new address.
const QByteArray kNone = R"({"successful":"true","feed":"false"})";
const QByteArray kSince = R"({"successful":"true","feed":"true","created":"2026-12-01T08:15:00Z"})";
const QByteArray kRenewed = R"({"successful":"true","feed":"true","created":"2026-12-17T09:30:00Z","path":"/ical/)"
                            + kSecret + R"(.ics"})";
// Refusals with a reason: "not allowed" is shown to the user as a missing permission, while
// "internal error" adds nothing to the general message.
const QByteArray kNotAllowed = R"({"successful":"false","error":"not allowed"})";
const QByteArray kInternal = R"({"successful":"false","error":"internal error"})";
// The invalid-token reply, in the same array shape as in the student tests.
const QByteArray kBadToken = R"([{"error":"invalid token"}])";

QStringList messagesOf(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toString();
    return out;
}

// What a scanner reads in the image: the text of each QR code found (zbar).
QStringList scan(const QImage &image)
{
    using namespace zbar; // zbar.h puts its C interface there for C++
    // zbar's Y800 format takes one byte per pixel. So the image is turned to 8-bit gray, and each
    // row is copied with only its first width bytes, which drops any padding at the end of Qt's
    // scan lines.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int y = 0; y < gray.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // All symbologies are switched off and then QR alone on, so only QR codes are read.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *frame = zbar_image_create();
    zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame, unsigned(gray.width()), unsigned(gray.height()));
    // No cleanup handler is given, so pixels must outlive the scan. It does, since it lives until
    // the function returns.
    zbar_image_set_data(frame, pixels.constData(), unsigned(pixels.size()), nullptr);
    QStringList found;
    // Nothing found leaves the list empty. Otherwise each symbol's text is decoded as UTF-8, in
    // the order zbar reports them.
    if (zbar_scan_image(scanner, frame) > 0) {
        for (const zbar_symbol_t *s = zbar_image_first_symbol(frame); s; s = zbar_symbol_next(s))
            found << QString::fromUtf8(zbar_symbol_get_data(s), int(zbar_symbol_get_data_length(s)));
    }
    zbar_image_destroy(frame);
    zbar_image_scanner_destroy(scanner);
    return found;
}

// Works only while home is the current route. It returns null when the action is missing, so
// callers can QVERIFY it. Clicking the action is expected to create the dialog under the window.
CalendarSubscription *openDialog(MyApp &window)
{
    auto *home = qobject_cast<Home *>(window.context().navigator.current());
    QToolButton *action = home ? ui::find<QToolButton>(home, QStringLiteral("Kalender abonnieren")) : nullptr;
    if (!action)
        return nullptr;
    ui::click(action);
    return window.findChild<CalendarSubscription *>();
}

QPushButton *button(QWidget *root, const QString &name)
{
    return ui::find<QPushButton>(root, name);
}
} // namespace

class tst_subscription final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheState_data();
    void showsTheState();
    void renewCopyAndRevoke();
    void failures_data();
    void failures();
    void codeOfLongAddresses();
    void phoneLink();
};

void tst_subscription::showsTheState_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("messages");
    // The time in the reply is UTC. The expected text converts it to local time in the dialog's
    // format, so the row passes in any time zone.
    const QString since = QStringLiteral("Abonniert seit ")
                          + QDateTime(QDate(2026, 12, 1), QTime(8, 15), Qt::UTC)
                                .toLocalTime()
                                .toString(QStringLiteral("dd.MM.yyyy, HH:mm"))
                          + QStringLiteral(" Uhr");
    const QString unknown = QStringLiteral("Stand des Abos unbekannt");
    const QString failed = QStringLiteral("Der Stand des Abos konnte nicht geladen werden.");
    QTest::addRow("none") << true << 200 << kNone << "Kein Abo" << QStringList();
    QTest::addRow("since, instructor") << false << 200 << kSince << since << QStringList();
    // A refusal with a known reason appends it to the general failure. A 500 or a reply without a
    // state shows only the general failure, and the state reads as unknown.
    QTest::addRow("not allowed") << true << 200 << kNotAllowed << unknown
                                 << QStringList{failed + " Keine Berechtigung."};
    QTest::addRow("server error") << true << 500 << kInternal << unknown << QStringList{failed};
    QTest::addRow("no state") << true << 200 << QByteArray(R"({"successful":"true"})") << unknown
                              << QStringList{failed};
}

// The dialog asks for the shown instructor's state at once and shows it.
void tst_subscription::showsTheState()
{
    QFETCH(bool, admin);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, state);
    QFETCH(QStringList, messages);
    TestApp t;
    MyApp &window = *school::start(t, admin);
    t.backend.setAnswer(kCalendarFeed, FakeBackend::json(reply, status));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    CalendarSubscription *dialog = openDialog(window);
    QVERIFY(dialog);
    // The dialog is a route of its own, named like the action.
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/", "Kalender abonnieren"}));
    QTRY_COMPARE(dialog->state()->text(), state);
    QCOMPARE(dialog->state()->accessibleName(), state);
    QTRY_COMPARE(messagesOf(shown), messages);
    const FakeBackend::Request r = t.backend.requestsTo(kCalendarFeed).first();
    // The request carries token, the id of the shown instructor (7 for the administrator, 8 for
    // the instructor) and the action "show".
    QCOMPARE(r.fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"id", admin ? "7" : "8"}, {"action", "show"}}));
    // The address is hidden until a renewal, and "Abo beenden" is enabled only while a
    // subscription exists.
    QVERIFY(!dialog->addressField()->isVisible());
    QCOMPARE(button(dialog, "Abo beenden")->isEnabled(), state.startsWith("Abonniert"));
}

// Renew shows the address once, as text and as a QR code; Kopieren puts it
// on the clipboard; Abo beenden asks first, then ends it and drops the address.
void tst_subscription::renewCopyAndRevoke()
{
    TestApp t;
    MyApp &window = *school::start(t, true);
    // An administrator looking at another instructor's calendar.
    window.context().loginState.switchInstructor(8, QStringLiteral("Ben"));
    // Three queued replies answer the show, the renewal and the revoke, in that order.
    t.backend.enqueue(kCalendarFeed, FakeBackend::json(kSince));
    t.backend.enqueue(kCalendarFeed, FakeBackend::json(kRenewed));
    t.backend.enqueue(kCalendarFeed, FakeBackend::json(kNone));
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    CalendarSubscription *dialog = openDialog(window);
    QVERIFY(dialog);
    QTRY_VERIFY(button(dialog, "Abo beenden")->isEnabled());

    ui::click(button(dialog, "Neue Adresse"));
    // The reply carries only a path. The shown address joins https, the client's API host and that
    // path.
    const QString address = QStringLiteral("https://") + t.backend.apiHost() + "/ical/" + kSecret + ".ics";
    QTRY_COMPARE(dialog->addressField()->text(), address);
    QVERIFY(dialog->addressField()->isVisible() && dialog->addressField()->isReadOnly());
    QCOMPARE(t.backend.requestsTo(kCalendarFeed).at(1).fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"id", "8"}, {"action", "renew"}}));
    // The state takes its new start time from the renewal reply.
    QVERIFY(dialog->state()->text().startsWith("Abonniert seit 17.12.2026"));
    QVERIFY(dialog->code()->isVisible());
    QCOMPARE(dialog->code()->accessibleName(), QStringLiteral("QR-Code der Adresse"));
    QVERIFY(!dialog->code()->accessibleDescription().isEmpty());
    // The code must decode to exactly the address shown as text.
    QCOMPARE(scan(dialog->code()->pixmap().toImage()), QStringList{address});

    ui::click(button(dialog, "Kopieren"));
    QCOMPARE(QGuiApplication::clipboard()->text(), address);

    // Abbrechen keeps it; nothing is sent.
    ui::click(button(dialog, "Abo beenden"));
    QTRY_VERIFY(window.findChild<QDialog *>("confirmRevoke"));
    QWidget *confirm = window.findChild<QDialog *>("confirmRevoke");
    QTRY_VERIFY(button(confirm, "Abbrechen"));
    ui::click(button(confirm, "Abbrechen"));
    // Cancelling may close or delete the confirmation dialog; either is accepted. The short wait
    // lets a wrongly sent request arrive before the count is checked.
    QTRY_VERIFY(!window.findChild<QDialog *>("confirmRevoke") || !confirm->isVisible());
    QTest::qWait(50);
    QCOMPARE(t.backend.requestsTo(kCalendarFeed).size(), 2);
    QCOMPARE(dialog->addressField()->text(), address);

    ui::click(button(dialog, "Abo beenden"));
    QTRY_VERIFY(window.findChild<QDialog *>("confirmRevoke")
                && window.findChild<QDialog *>("confirmRevoke")->isVisible());
    confirm = window.findChild<QDialog *>("confirmRevoke");
    // The confirmation has its own "Abo beenden" button, and only that one sends the revoke.
    ui::click(button(confirm, "Abo beenden"));
    QTRY_COMPARE(dialog->state()->text(), QStringLiteral("Kein Abo"));
    QCOMPARE(t.backend.requestsTo(kCalendarFeed).at(2).fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"id", "8"}, {"action", "revoke"}}));
    QVERIFY(dialog->addressField()->text().isEmpty());
    QVERIFY(!dialog->addressField()->isVisible());
    QVERIFY(!button(dialog, "Abo beenden")->isEnabled());
    // Exactly three messages in order; the cancelled revoke showed none.
    QTRY_COMPARE(messagesOf(shown), QStringList({"Neue Adresse erstellt. Die alte Adresse gilt nicht mehr.",
                                                 "Adresse kopiert.", "Abo beendet."}));

    // The address lives in the dialog alone.
    ui::click(button(dialog, "Schließen"));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
    // After closing, the settings on disk must not hold the secret.
    QFile settings(t.settingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(kSecret));
}

void tst_subscription::failures_data()
{
    QTest::addColumn<QString>("action"); // Neue Adresse or Abo beenden
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QString>("message"); // empty: the login screen instead
    const QString renew = QStringLiteral("Die neue Adresse konnte nicht erstellt werden.");
    const QString revoke = QStringLiteral("Das Abo konnte nicht beendet werden.");
    // A refusal with "not allowed" adds the reason. The 500, the 503 and the renewal without a
    // path show only the general message.
    QTest::addRow("renew not allowed") << "Neue Adresse" << 200 << kNotAllowed << false
                                       << renew + " Keine Berechtigung.";
    QTest::addRow("renew server error") << "Neue Adresse" << 500 << kInternal << false << renew;
    QTest::addRow("renew busy") << "Neue Adresse" << 503
                                << QByteArray(R"({"successful":"false","error":"busy, try again"})") << false << renew;
    QTest::addRow("renew without a path") << "Neue Adresse" << 200 << kSince << false << renew;
    // A path starting with "//" would point to another host, so the renewal is treated as failed.
    QTest::addRow("renew to another host")
        << "Neue Adresse" << 200
        << QByteArray(R"({"successful":"true","feed":"true","created":"2026-12-17T09:30:00Z",)"
                      R"("path":"//elsewhere.example/ical/x.ics"})")
        << false << renew;
    // A hang ends through the client's timeout and adds that there is no connection.
    QTest::addRow("renew no answer") << "Neue Adresse" << 200 << kRenewed << true
                                     << renew + " Keine Verbindung zum Server.";
    // An empty message means the row expects the login screen instead of a message.
    QTest::addRow("renew invalid token") << "Neue Adresse" << 200 << kBadToken << false << "";
    QTest::addRow("revoke server error") << "Abo beenden" << 500 << kInternal << false << revoke;
    QTest::addRow("revoke no answer") << "Abo beenden" << 200 << kNone << true
                                      << revoke + " Keine Verbindung zum Server.";
    QTest::addRow("revoke invalid token") << "Abo beenden" << 200 << kBadToken << false << "";
}

// A failed request changes nothing on screen but says so; a refused token
// leads to the login screen.
void tst_subscription::failures()
{
    QFETCH(QString, action);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, hang);
    QFETCH(QString, message);
    TestApp t;
    MyApp &window = *school::start(t, true);
    window.context().backend.setTimeoutMs(300);
    // The test relies on the queued reply answering the first request, the show, so "Abo beenden"
    // becomes enabled. The set answer then serves every later request.
    t.backend.enqueue(kCalendarFeed, FakeBackend::json(kSince));
    FakeBackend::Response answer = FakeBackend::json(reply, status);
    answer.hang = hang;
    t.backend.setAnswer(kCalendarFeed, answer);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    CalendarSubscription *dialog = openDialog(window);
    QVERIFY(dialog);
    QTRY_VERIFY(button(dialog, "Abo beenden")->isEnabled());
    // Kept so the test can check that a failure leaves the state as it was.
    const QString state = dialog->state()->text();

    ui::click(button(dialog, action));
    // A revoke asks for confirmation first, and the confirmation's own button sends it.
    if (action == u"Abo beenden") {
        QTRY_VERIFY(window.findChild<QDialog *>("confirmRevoke"));
        QDialog *confirm = window.findChild<QDialog *>("confirmRevoke");
        QTRY_VERIFY(button(confirm, "Abo beenden"));
        ui::click(button(confirm, "Abo beenden"));
    }
    if (message.isEmpty()) {
        QTRY_COMPARE(window.context().navigator.routeNames().last(), QStringLiteral("/login"));
        QVERIFY(!window.context().loginState.login());
        return;
    }
    QTRY_COMPARE(messagesOf(shown), QStringList{message});
    // A failure leaves the state as it was and shows neither address nor code.
    QCOMPARE(dialog->state()->text(), state);
    QVERIFY(dialog->addressField()->text().isEmpty());
    QVERIFY(!dialog->code()->isVisible());
}

// Addresses of any length the server may make fit a code a scanner reads.
void tst_subscription::codeOfLongAddresses()
{
    // A long host with a port, plus a 64-character secret, stands for the longest addresses the
    // server may make.
    const QString address = QStringLiteral(
                                "https://termine.fahrschule-mit-einem-sehr-langen-namen.example.de:8443/ical/")
                            + QString(64, u'f') + QStringLiteral(".ics");
    // Scale 3: each module is 3 × 3 pixels, which the width check bears out.
    const QImage code = qr::image(address, 3);
    QVERIFY(!code.isNull());
    QCOMPARE(scan(code), QStringList{address});
    // Four light modules around the code.
    QCOMPARE(code.width(), (int(qr::modules(address).size()) + 8) * 3);
    QCOMPARE(qGray(code.pixel(4 * 3 - 1, 4 * 3 - 1)), 255);
    QCOMPARE(qGray(code.pixel(4 * 3, 4 * 3)), 0); // a finder pattern's corner
}

// The phone view's address for the server the client talks to, as text to
// copy and as a QR code a phone's camera reads; nothing is asked of the
// server, and nothing is secret in it.
void tst_subscription::phoneLink()
{
    TestApp t;
    MyApp &window = *school::start(t, false);
    auto *home = qobject_cast<Home *>(window.context().navigator.current());
    QToolButton *action = home ? ui::find<QToolButton>(home, QStringLiteral("Auf dem Handy öffnen")) : nullptr;
    QVERIFY(action);
    QSignalSpy shown(&window.context().messenger, &Messenger::shown);
    ui::click(action);
    auto *dialog = window.findChild<PhoneLink *>();
    QVERIFY(dialog);
    QCOMPARE(window.context().navigator.routeNames(), QStringList({"/", "Auf dem Handy öffnen"}));
    // The phone view's address is the API host with "/m/", built on the client alone.
    const QString address = QStringLiteral("https://") + t.backend.apiHost() + QStringLiteral("/m/");
    QCOMPARE(dialog->addressField()->text(), address);
    QVERIFY(dialog->addressField()->isVisible() && dialog->addressField()->isReadOnly());
    QCOMPARE(dialog->code()->accessibleName(), QStringLiteral("QR-Code der Adresse"));
    QCOMPARE(scan(dialog->code()->pixmap().toImage()), QStringList{address});
    ui::click(button(dialog, "Kopieren"));
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    QTRY_COMPARE(messagesOf(shown), QStringList{"Adresse kopiert."});
    // No calendar feed request is made, so the phone link asks nothing of the server.
    QVERIFY(t.backend.requestsTo(kCalendarFeed).isEmpty());
    ui::click(button(dialog, "Schließen"));
    QTRY_COMPARE(window.context().navigator.routeNames(), QStringList({"/"}));
}

QTEST_MAIN(tst_subscription)
#include "tst_subscription.moc"
