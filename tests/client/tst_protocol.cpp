// The request and reply rules every backend call shares.
#include "Endpoints.h"
#include "FakeBackend.h"
#include "MemoryCredentialStore.h"
#include "TestApp.h"
#include "Wire.h"
#include "app/MyApp.h"
#include "core/backend/Backend.h"
#include "core/store/LoginState.h"
#include "shell/Navigator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace endpoint;

class tst_protocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endpointTable_data();
    void endpointTable();
    void requestShape();
    void fieldsArriveAsTyped_data();
    void fieldsArriveAsTyped();
    void decoding_data();
    void decoding();
    void readingRules_data();
    void readingRules();
    void failuresAreUnreachable_data();
    void failuresAreUnreachable();
    void oversizedReplyIsUnreadable();
    void changeReplies_data();
    void changeReplies();
    void invalidTokenShowsLoginInPlaceOfTheScreen();
};

// Pairs each url member, built for one host and port, with the path constant the fake backend
// answers on.
void tst_protocol::endpointTable_data()
{
    QTest::addColumn<QUrl>("uri");
    QTest::addColumn<QString>("path");
    const url u(QStringLiteral("backend.example:8443"));
    const std::pair<QUrl, const char *> table[] = {
        {u.apiLogin, kLogin},
        {u.apiConfig, kConfig},
        {u.apiEvents, kEvents},
        {u.apiCheck, kNotify},
        {u.apiAddEvents, kAddEvent},
        {u.apiAddEventSeries, kAddEvents},
        {u.apiUpdateEvent, kUpdateEvent},
        {u.apiDeleteEvent, kDeleteEvent},
        {u.apiAddUser, kAddUser},
        {u.apiUpdateUser, kUpdateUser},
        {u.apiDeleteUser, kDeleteUser},
        {u.apiAddStudent, kAddStudent},
        {u.apiUpdateStudent, kUpdateStudent},
        {u.apiDeleteStudent, kDeleteStudent},
        {u.apiAddPlate, kAddPlate},
        {u.apiUpdatePlate, kUpdatePlate},
        {u.apiDeletePlate, kDeletePlate},
        {u.apiStudentRecord, kStudentRecord},
        {u.apiCalendarFeed, kCalendarFeed},
        {u.apiUpdateActivityType, kUpdateActivityType},
    };
    // The path itself names each row, so a failing row shows which endpoint went wrong.
    for (const auto &[uri, path] : table)
        QTest::addRow("%s", path) << uri << QString::fromLatin1(path);
}

void tst_protocol::endpointTable()
{
    QFETCH(QUrl, uri);
    QFETCH(QString, path);
    // Every endpoint is https on the given host and port and carries the same query, q={https}.
    // FullyEncoded writes the braces as %7B and %7D.
    QCOMPARE(uri.toString(QUrl::FullyEncoded),
             QStringLiteral("https://backend.example:8443") + path + QStringLiteral("?q=%7Bhttps%7D"));
}

// POST, the q parameter, the form content type, and nothing that could carry
// state or credentials besides the form itself.
void tst_protocol::requestShape()
{
    Wire wire;
    FakeBackend::Response withCookie = FakeBackend::json("[]");
    // The server offers a cookie on the first reply. The second request must not send it back.
    withCookie.extraHeaders = {{"Set-Cookie", "session=abc; Path=/"}};
    wire.fake.setAnswer(kLogin, withCookie);
    wire.send(wire.backend.endpoints().apiLogin, {{"username", "a"}, {"password", "b"}});
    // A second, identical request gives any kept cookie or auth state the chance to show up in the
    // check of the second request below.
    wire.send(wire.backend.endpoints().apiLogin, {{"username", "a"}, {"password", "b"}});

    QCOMPARE(wire.fake.requests().size(), 2);
    const FakeBackend::Request second = wire.fake.requests().at(1);
    QCOMPARE(second.method, QByteArray("POST"));
    QCOMPARE(second.path, kLogin);
    QCOMPARE(second.rawQuery, QByteArray("q=%7Bhttps%7D"));
    QCOMPARE(second.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(second.header("cookie"), QByteArray());
    QCOMPARE(second.header("authorization"), QByteArray());
    // Only these header names may appear. QVERIFY2 names any other header that fails the row.
    const QSet<QByteArray> allowed{
        "host", "content-type", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
    for (const auto &[name, value] : second.headers)
        QVERIFY2(allowed.contains(name), name.constData());
    // The value is compared in lower case, so "Close" and "close" both pass.
    QCOMPARE(second.header("connection").toLower(), QByteArray("close"));
    // Two requests must mean two connections, with no connection kept alive between them.
    QCOMPARE(wire.fake.connectionCount(), 2); // each request on its own connection
}

// Each value holds characters with a meaning in form encoding or URLs: "+" is a space, "&" and "="
// split fields, "%" starts an escape, "#" and "?" split URLs. Umlauts test non-ASCII text, and one
// row uses an empty string.
void tst_protocol::fieldsArriveAsTyped_data()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("plus and ampersand") << QStringLiteral("a+b&c");
    QTest::addRow("equals and percent") << QStringLiteral("x=1%2F%");
    QTest::addRow("spaces") << QStringLiteral(" two  spaces ");
    QTest::addRow("umlauts") << QStringLiteral("Prüfung Größe Ä");
    QTest::addRow("empty") << QString();
    QTest::addRow("braces and hash") << QStringLiteral("{https}#x?y");
}

void tst_protocol::fieldsArriveAsTyped()
{
    QFETCH(QString, value);
    Wire wire;
    wire.fake.setAnswer(kLogin, FakeBackend::json("[]"));
    // The value goes into two fields, so a break at "&" or "=" would also change the neighbouring
    // field.
    wire.send(wire.backend.endpoints().apiLogin, {{"token", "t"}, {"name", value}, {"info", value + "!"}});
    const FakeBackend::Request r = wire.fake.requests().at(0);
    // An unescaped "&" or "=" in a value would add or rename fields, so the exact list of names
    // proves that escaping worked. For example, "a+b&c" sent raw would add a field "c".
    QCOMPARE(r.fieldNames(), QStringList({"token", "name", "info"}));
    // An empty value must come back empty, and the info field must then read "!".
    QCOMPARE(r.field("name"), value);
    QCOMPARE(r.field("info"), value + "!");
}

// Each row gives the same text as UTF-8 or as Latin-1 bytes, under different Content-Type headers.
// The decoded name must always match.
void tst_protocol::decoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expected");
    const QByteArray utf8 = QStringLiteral("[{\"n\":\"Jürgen Öß\"}]").toUtf8();
    const QByteArray latin1 = QStringLiteral("[{\"n\":\"Jürgen Öß\"}]").toLatin1();
    QTest::addRow("utf-8 named") << utf8 << QByteArray("application/json; charset=utf-8")
                                 << QStringLiteral("Jürgen Öß");
    QTest::addRow("utf-8, no charset") << utf8 << QByteArray("application/json") << QStringLiteral("Jürgen Öß");
    // In Latin-1, ü, Ö and ß are single bytes that are not valid UTF-8. The client must still read
    // them right without a charset.
    QTest::addRow("latin-1, no charset") << latin1 << QByteArray("application/json") << QStringLiteral("Jürgen Öß");
    // A charset named under a non-JSON type like text/html is still honoured, and the body is
    // still read as JSON.
    QTest::addRow("latin-1 named") << latin1 << QByteArray("text/html; charset=ISO-8859-1")
                                   << QStringLiteral("Jürgen Öß");
    QTest::addRow("quoted charset") << utf8 << QByteArray("application/json; charset=\"UTF-8\"")
                                    << QStringLiteral("Jürgen Öß");
    QTest::addRow("no content type") << utf8 << QByteArray() << QStringLiteral("Jürgen Öß");
}

void tst_protocol::decoding()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);
    Wire wire;
    // json() builds the reply, and then its content type is replaced by the row's, even when that
    // is empty.
    FakeBackend::Response r = FakeBackend::json(body);
    r.contentType = contentType;
    wire.fake.setAnswer(kLogin, r);
    const Reply reply = wire.send(wire.backend.endpoints().apiLogin, {});
    QVERIFY(reply.isOk());
    // firstObject takes the first object of the reply's array, here {"n": ...}.
    QCOMPARE(replies::firstObject(reply).value("n").toString(), expected);
}

// The columns give the outcome each reading helper must return for one status and body.
void tst_protocol::readingRules_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("successful");
    QTest::addColumn<bool>("invalidToken");
    QTest::addColumn<bool>("empty");
    // Only the string "true" with status 200 counts as successful.
    QTest::addRow("successful text") << 200 << QByteArray(R"({"successful":"true"})") << true << true << false << false;
    // A JSON boolean true is JSON, but it does not count as successful.
    QTest::addRow("successful as JSON true")
        << 200 << QByteArray(R"({"successful":true})") << true << false << false << false;
    QTest::addRow("refused") << 200 << QByteArray(R"({"successful":"false"})") << true << false << false << false;
    // Status 500 overrides a body that says "true".
    QTest::addRow("successful but status 500")
        << 500 << QByteArray(R"({"successful":"true"})") << true << false << false << false;
    // The token check needs the error text "invalid token" inside an array. Any other error text,
    // as in the next row, is just not successful.
    QTest::addRow("invalid token") << 200 << QByteArray(R"([{"error":"invalid token"}])") << true << false << true
                                   << false;
    QTest::addRow("other error") << 200 << QByteArray(R"([{"error":"database"}])") << true << false << false << false;
    // Both [] and {} count as empty, but neither is successful.
    QTest::addRow("empty array") << 200 << QByteArray("[]") << true << false << false << true;
    QTest::addRow("empty object") << 200 << QByteArray("{}") << true << false << false << true;
    QTest::addRow("not JSON") << 200 << QByteArray("<html>Fehler</html>") << false << false << false << false;
    // A bare JSON string is not taken as JSON here. Neither is a truncated array.
    QTest::addRow("bare string") << 200 << QByteArray("\"true\"") << false << false << false << false;
    QTest::addRow("truncated") << 200 << QByteArray(R"([{"error":"inval)") << false << false << false << false;
}

void tst_protocol::readingRules()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, json);
    QFETCH(bool, successful);
    QFETCH(bool, invalidToken);
    QFETCH(bool, empty);
    Wire wire;
    wire.fake.setAnswer(kLogin, FakeBackend::json(body, status));
    const Reply reply = wire.send(wire.backend.endpoints().apiLogin, {});
    // Every row got some HTTP answer, even a 500 or HTML, so reached is true and the status passes
    // through unchanged.
    QVERIFY(reply.reached);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.isJson(), json);
    QCOMPARE(replies::isSuccessful(reply), successful);
    QCOMPARE(replies::isInvalidToken(reply), invalidToken);
    QCOMPARE(replies::isEmpty(reply), empty);
}

void tst_protocol::failuresAreUnreachable_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addRow("no answer within the time limit") << "hang";
    QTest::addRow("certificate from an unknown CA") << "wrong-ca";
    QTest::addRow("nobody listening") << "closed";
}

void tst_protocol::failuresAreUnreachable()
{
    QFETCH(QString, situation);
    // For wrong-ca, the Wire is built with otherCaCertificate instead of caCertificate. All other
    // rows use caCertificate.
    Wire wire(situation == "wrong-ca" ? QList<QSslCertificate>{FakeBackend::otherCaCertificate()}
                                      : QList<QSslCertificate>{FakeBackend::caCertificate()});
    // The short timeout makes the hang row give up quickly.
    wire.backend.setTimeoutMs(300);
    FakeBackend::Response hang;
    hang.hang = true;
    // Only the hang row gets a reply that never comes. The other two answer normally, so their
    // failure must come from TLS or the closed port.
    wire.fake.setAnswer(kLogin, situation == "hang" ? hang : FakeBackend::json(R"([{"user_id":"1"}])"));
    QUrl endpoint = wire.backend.endpoints().apiLogin;
    if (situation == "closed") {
        // Listening on port 0 gets a free port from the system. Closing it right away leaves a
        // port that nobody listens on.
        QTcpServer reserve;
        QVERIFY(reserve.listen(QHostAddress::LocalHost, 0));
        endpoint.setPort(reserve.serverPort());
        reserve.close();
    }
    const Reply reply = wire.send(endpoint, {{"username", "a"}});
    // None of the three failures counts as reached, JSON or ok.
    QVERIFY(!reply.reached);
    QVERIFY(!reply.isJson());
    QVERIFY(!reply.isOk());
}

void tst_protocol::oversizedReplyIsUnreadable()
{
    Wire wire;
    // The limit is 1024 bytes, and the body is over 4096 bytes.
    wire.backend.setMaxReplyBytes(1024);
    QByteArray huge = "[{\"n\":\"" + QByteArray(4096, 'x') + "\"}]";
    wire.fake.setAnswer(kLogin, FakeBackend::json(huge));
    const Reply reply = wire.send(wire.backend.endpoints().apiLogin, {});
    // The server did answer, so reached is true. But the oversized body is not taken as JSON.
    QVERIFY(reply.reached);
    QVERIFY(!reply.isJson());
}

// Outcome names which callback readChange ran: "success", "refused", "login" when loginRequired
// fired, or "none".
void tst_protocol::changeReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("handleToken");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("loginAfter");
    QTest::addRow("success") << 200 << QByteArray(R"({"successful":"true"})") << true << "success" << true;
    QTest::addRow("refused") << 200 << QByteArray(R"({"successful":"false","error":"x"})") << true << "refused" << true;
    // Unlike readingRules, where a JSON true is only "not successful", readChange treats it as an
    // outright refusal.
    QTest::addRow("JSON true is refused") << 200 << QByteArray(R"({"successful":true})") << true << "refused" << true;
    // A status of 500 runs neither callback, whatever the body says.
    QTest::addRow("status 500") << 500 << QByteArray(R"({"successful":"true"})") << true << "none" << true;
    QTest::addRow("empty object") << 200 << QByteArray("{}") << true << "none" << true;
    QTest::addRow("empty array") << 200 << QByteArray("[]") << true << "none" << true;
    // An array with any other error runs neither callback.
    QTest::addRow("other array") << 200 << QByteArray(R"([{"error":"nope"}])") << true << "none" << true;
    QTest::addRow("not JSON") << 200 << QByteArray("oops") << true << "none" << true;
    // Only with TokenCheck::Handle does an invalid token sign out and emit loginRequired.
    QTest::addRow("invalid token handled")
        << 200 << QByteArray(R"([{"error":"invalid token"}])") << true << "login" << false;
    // With TokenCheck::Ignore the same reply runs nothing and leaves the login in place.
    QTest::addRow("invalid token ignored")
        << 200 << QByteArray(R"([{"error":"invalid token"}])") << false << "none" << true;
}

void tst_protocol::changeReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, handleToken);
    QFETCH(QString, outcome);
    QFETCH(bool, loginAfter);
    Wire wire;
    // The user is signed in before the reply is read, so each row can show whether readChange
    // signs out.
    wire.state.signIn(false, 3, "Ben");
    wire.fake.setAnswer(kLogin, FakeBackend::json(body, status));
    const Reply reply = wire.send(wire.backend.endpoints().apiLogin, {});
    // The spy is made after send and before readChange, so it counts only what readChange emits.
    QSignalSpy loginRequired(&wire.backend, &Backend::loginRequired);
    QString seen = "none";
    // A null screen means there is no screen to replace.
    wire.backend.readChange(
        reply, nullptr, handleToken ? Backend::TokenCheck::Handle : Backend::TokenCheck::Ignore,
        [&] { seen = "success"; }, [&](const QJsonObject &) { seen = "refused"; });
    // On an invalid token neither callback runs, so the signal is the only sign of that outcome.
    if (loginRequired.count() == 1)
        seen = "login";
    QCOMPARE(seen, outcome);
    QCOMPARE(wire.state.login(), loginAfter);
    QCOMPARE(wire.state.currentUser(), QStringLiteral("Ben")); // nothing else of the login state changes
}

// The screen that started the request gives way to the login screen; the
// screens below it stay.
void tst_protocol::invalidTokenShowsLoginInPlaceOfTheScreen()
{
    TestApp t;
    t.presetSignedIn();
    MyApp &window = t.start();
    Navigator &nav = window.context().navigator;
    // The test keeps a pointer to the pushed screen so it can check later that this screen is
    // gone.
    QWidget *top = nav.push("/login"); // any screen above the calendar will do
    QCOMPARE(nav.routeNames(), QStringList({"/", "/login"}));
    t.backend.setAnswer(kDeleteEvent, FakeBackend::json(R"([{"error":"invalid token"}])"));
    bool done = false;
    Backend &backend = window.context().backend;
    // postWithToken puts the token into the fields it builds, and the reply handler reads the
    // change for the screen top.
    backend.postWithToken(
        backend.endpoints().apiDeleteEvent,
        [](const QString &token) {
            return FormFields{{"id", "5"}, {"token", token}};
        },
        [&](const Reply &r) {
            // Top is the screen that sent the request. It is the one to give way to the login
            // screen.
            backend.readChange(r, top, Backend::TokenCheck::Handle, [] {});
            done = true;
        });
    // QTRY waits until the reply handler has run.
    QTRY_VERIFY(done);
    // The route list is the same as before, yet the current screen is not top. So top was replaced
    // by a new login screen rather than having a second one pushed on it.
    QCOMPARE(nav.routeNames(), QStringList({"/", "/login"}));
    QVERIFY(nav.current() != top);
    // The saved login flag is cleared.
    QCOMPARE(t.settings().value("login").toBool(), false);
    QCOMPARE(t.credentials->stored, std::optional<QString>("tok-1")); // the token stays
    const FakeBackend::Request sent = t.backend.requestsTo(kDeleteEvent).at(0);
    // The fields keep the order the builder gave them: id first, then token.
    QCOMPARE(sent.fieldNames(), QStringList({"id", "token"}));
    QCOMPARE(sent.field("token"), QStringLiteral("tok-1"));
}

QTEST_MAIN(tst_protocol)
#include "tst_protocol.moc"
