// What every route of kelvra-server shares, over real HTTPS on loopback:
// unknown paths and methods, a route for every path of the server's table,
// the token check on every endpoint, who may use which route (one table of
// actions for administrators and instructors), the size and form of a
// request, and that a restart or a crash keeps every acknowledged write.
// CTest runs the class once per database engine (KELVRA_TEST_ENGINE).

#include "School.h"
#include "api/Api.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace endpoint;

namespace {

const QStringList kTokenPaths = {kConfig,        kEvents,        kNotify,     kAddEvent,    kUpdateEvent,
                                 kDeleteEvent,   kAddUser,       kUpdateUser, kDeleteUser,  kAddStudent,
                                 kUpdateStudent, kDeleteStudent, kAddPlate,   kUpdatePlate, kDeletePlate};

} // namespace

// QtTest runs each private slot below as one test function, in declaration order, against one
// running server whose data carries over from test to test.
class TestServerRoutes final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the first test function, so every test shares the one School
    // opened here.
    void initTestCase();

    void unknownPathsAndMethods_data();
    void unknownPathsAndMethods();
    // Takes the path list from the server's own code, so a path added to that table is checked
    // without editing this test.
    void everyRouteIsAnswered();
    // Builds four rows for every path of kTokenPaths (15 × 4 = 60 rows): no token, an empty one,
    // one never issued, and the real administrator token with one letter changed.
    void invalidTokenOnEveryEndpoint_data();
    void invalidTokenOnEveryEndpoint();
    // Each action yields two rows: the instructor row expects the table's value, and the
    // administrator row always expects success.
    void rights_data();
    void rights();
    void oversizedBodyRefused();
    void garbageOnTheWire_data();
    void garbageOnTheWire();
    void restartKeepsEverything();
    void killedServerLosesNoAcknowledgedWrite();

private:
    // Forwards to the fixture, which sends the fields as a form-encoded POST.
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }

    // Shared by all test functions; records pile up across them, which is why names are made with
    // unique().
    School m_school;
};

void TestServerRoutes::initTestCase()
{
    // On failure the whole class stops here, with the fixture's own error text as the message.
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

void TestServerRoutes::unknownPathsAndMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Unknown paths, including one with a trailing slash or a "..", must get 404, while a known
    // path asked with a method other than POST gets 405.
    QTest::addRow("unknown path") << QByteArray("POST") << "/api/nothing/index.php" << 404;
    QTest::addRow("root") << QByteArray("GET") << "/" << 404;
    QTest::addRow("path with trailing slash") << QByteArray("POST") << "/api/login/index.php/" << 404;
    QTest::addRow("traversal attempt") << QByteArray("POST") << "/api/../etc/passwd" << 404;
    QTest::addRow("GET of an endpoint") << QByteArray("GET") << kLogin << 405;
    QTest::addRow("PUT of an endpoint") << QByteArray("PUT") << kAddEvent << 405;
    QTest::addRow("DELETE of an endpoint") << QByteArray("DELETE") << kDeleteEvent << 405;
}

void TestServerRoutes::unknownPathsAndMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    // The body carries a valid administrator token, so a refusal can come only from the path or
    // the method, not from the token check.
    const ApiReply reply = m_school.client->send(method, path, ApiClient::encode({{"token", m_school.admin}}));
    QCOMPARE(reply.status, status);
    // Even an error reply must be a JSON object.
    QVERIFY(reply.json.isObject());
    // The error body must not expose SQL text or source file names.
    QVERIFY(!reply.body.contains("SELECT") && !reply.body.contains("sql") && !reply.body.contains(".cpp"));
}

// The server's own list of its paths: each one is routed somewhere.
void TestServerRoutes::everyRouteIsAnswered()
{
    const QList<QByteArray> paths = Api::paths();
    // Checks that the list is the real table and not empty before looping over it.
    QVERIFY(paths.contains(kHealth) && paths.contains(kLogin));
    for (const QByteArray &path : paths) {
        const ApiReply reply = m_school.client->send("POST", QString::fromLatin1(path),
                                                     ApiClient::encode({{"token", m_school.admin}}));
        // Any status other than 404 or 0 counts as answered; a refusal for missing fields is still
        // proof that a route exists.
        QVERIFY2(reply.status != 404 && reply.status != 0, path.constData());
    }
}

void TestServerRoutes::invalidTokenOnEveryEndpoint_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sendToken");
    QTest::addColumn<QString>("token");
    for (const QString &path : kTokenPaths) {
        // Takes the third '/'-separated part as the row name: "/api/addstudent/index.php" splits
        // into "", "api", "addstudent", "index.php", giving "addstudent".
        const QString name = path.section(u'/', 2, 2);
        QTest::addRow("%s: no token", qPrintable(name)) << path << false << QString();
        QTest::addRow("%s: empty token", qPrintable(name)) << path << true << QString();
        QTest::addRow("%s: unknown token", qPrintable(name)) << path << true << QString(64, u'a');
        QTest::addRow("%s: token with a changed letter", qPrintable(name))
            << path << true << QString(m_school.admin).replace(0, 1, m_school.admin.startsWith(u'0') ? u'1' : u'0');
    }
}

void TestServerRoutes::invalidTokenOnEveryEndpoint()
{
    QFETCH(QString, path);
    QFETCH(bool, sendToken);
    QFETCH(QString, token);
    // The change counter taken before the request; comparing it afterwards shows that nothing was
    // written.
    const QString before = m_school.counter();
    // Starts from a full appointment and then adds every field the other endpoints read, so that
    // the only thing wrong with the request is the token.
    Fields fields = m_school.appointment(token, m_school.adminId);
    fields << Fields{{"id", m_school.adminId}, {"date", "2030-06-15"},          {"studentname", unique("Invalid")},
                     {"plate", unique("X")},   {"username", unique("invalid")}, {"type", "1"},
                     {"password", "pw"},       {"activities_id", "1"}};
    if (!sendToken)
        fields = without(fields, QStringLiteral("token"));
    const ApiReply reply = post(path, fields);
    QCOMPARE(reply.status, 200);
    // A bad token is answered with HTTP 200 and exactly this error array, on every endpoint alike.
    QCOMPARE(reply.body, QByteArray(R"([{"error":"invalid token"}])"));
    QCOMPARE(m_school.counter(), before);
}

// Administrators may do everything; instructors read and book only their own
// calendar, may hand an appointment over once, add students and keep plates.
void TestServerRoutes::rights_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("asAdmin");
    QTest::addColumn<bool>("allowed");
    const QList<std::tuple<const char *, bool>> actions = {
        {"read own events", true},
        {"read other's events", false},
        {"book for self", true},
        {"book for other", false},
        {"change own appointment", true},
        {"change other's appointment", false},
        {"hand over own appointment", true},
        {"change appointment after handing it over", false},
        {"delete own appointment", true},
        {"delete other's appointment", false},
        {"add student", true},
        {"rename student", false},
        {"delete student", false},
        {"add plate", true},
        {"change plate", true},
        {"delete plate", true},
        {"add user", false},
        {"change user", false},
        {"delete user", false},
    };
    // Structured binding over the tuple; action is the row label and also the key that rights()
    // dispatches on.
    for (const auto &[action, instructorMay] : actions) {
        QTest::addRow("instructor: %s", action) << QString::fromLatin1(action) << false << instructorMay;
        QTest::addRow("administrator: %s", action) << QString::fromLatin1(action) << true << true;
    }
}

void TestServerRoutes::rights()
{
    QFETCH(QString, action);
    QFETCH(bool, asAdmin);
    QFETCH(bool, allowed);
    // The acting user's own calendar is jana's (for the administrator too:
    // "own" rows then test that administrators act on anyone's calendar).
    const QString token = asAdmin ? m_school.admin : m_school.jana;
    // Each row creates its own pair of appointments, one in jana's calendar and one in tobias's,
    // and removes them at the end, so rows do not see each other's changes.
    const QString janas = m_school.addAppointment(m_school.janaId);
    const QString tobias = m_school.addAppointment(m_school.tobiasId);
    QVERIFY(!janas.isEmpty() && !tobias.isEmpty());
    auto update = [&](const QString &id, const QString &forUser) {
        // Moves the appointment to 2030-07-01, so a refused change can be detected afterwards as a
        // date that is still 2030-06-15.
        Fields f = m_school.appointment(token, forUser, "2030-07-01");
        // The appointment id is inserted as the second field, which turns the add-event field set
        // into an update of that id.
        f.insert(1, {"activities_id", id});
        return post(kUpdateEvent, f);
    };

    ApiReply reply;
    if (action == u"read own events") {
        reply = post(kEvents, {{"token", token}, {"id", m_school.janaId}, {"date", "2030-06-15"}});
        // For reads, success shows as a JSON array of events; a refusal is anything else.
        QCOMPARE(reply.json.isArray(), allowed);
    } else if (action == u"read other's events") {
        reply = post(kEvents, {{"token", token}, {"id", m_school.tobiasId}, {"date", "2030-06-15"}});
        QCOMPARE(reply.json.isArray(), allowed);
    } else if (action == u"book for self") {
        reply = post(kAddEvent, m_school.appointment(token, m_school.janaId));
    } else if (action == u"book for other") {
        reply = post(kAddEvent, m_school.appointment(token, m_school.tobiasId));
    } else if (action == u"change own appointment") {
        reply = update(janas, m_school.janaId);
    } else if (action == u"change other's appointment") {
        reply = update(tobias, m_school.tobiasId);
    } else if (action == u"hand over own appointment") {
        reply = update(janas, m_school.tobiasId);
    } else if (action == u"change appointment after handing it over") {
        // The hand-over to tobias must succeed first; the following attempt by the previous owner
        // to take it back is the action under test.
        QVERIFY(update(janas, m_school.tobiasId).successful());
        reply = update(janas, m_school.janaId);
    } else if (action == u"delete own appointment") {
        reply = post(kDeleteEvent, {{"id", janas}, {"token", token}});
    } else if (action == u"delete other's appointment") {
        reply = post(kDeleteEvent, {{"id", tobias}, {"token", token}});
    } else if (action == u"add student") {
        reply = post(kAddStudent, {{"token", token}, {"studentname", unique("Student")}});
    } else if (action == u"rename student") {
        reply = post(kUpdateStudent,
                     {{"token", token}, {"studentname", unique("Renamed")}, {"id", m_school.addStudent()}});
    } else if (action == u"delete student") {
        reply = post(kDeleteStudent, {{"id", m_school.addStudent()}, {"token", token}});
    } else if (action.endsWith(u"plate")) {
        const ApiReply added = post(kAddPlate, {{"token", token}, {"plate", unique("B-KV")}});
        if (action == u"add plate") {
            reply = added;
        } else {
            // The new plate's id comes from the add reply; if the add had been refused the id is
            // empty and the next check fails.
            const QString id = added.object()["id"].toString();
            QVERIFY(!id.isEmpty());
            reply = action == u"change plate"
                        ? post(kUpdatePlate, {{"token", token}, {"plate", unique("M-KV")}, {"id", id}})
                        : post(kDeletePlate, {{"id", id}, {"token", token}});
        }
    } else if (action == u"add user") {
        reply = post(kAddUser, {{"token", token}, {"username", unique("user")}, {"type", "2"}, {"password", "pw"}});
    } else if (action == u"change user") {
        reply = post(kUpdateUser,
                     {{"token", token}, {"username", unique("renamed")}, {"type", "2"}, {"id", m_school.tobiasId}});
        // The rename is reverted with the administrator token, so later rows and tests still find
        // the user named "tobias".
        if (reply.successful()) // keep the fixture's names
            QVERIFY(post(kUpdateUser,
                         {{"token", m_school.admin}, {"username", "tobias"}, {"type", "2"}, {"id", m_school.tobiasId}})
                        .successful());
    } else if (action == u"delete user") {
        // A throwaway user, so that deleting cannot remove jana or tobias.
        const QString victim = m_school.addUser(unique("victim"));
        QVERIFY(!victim.isEmpty());
        reply = post(kDeleteUser, {{"id", victim}, {"token", token}});
    } else {
        QFAIL("unknown action");
    }
    // Read actions were already judged by their array check; every other action must answer a JSON
    // object whose success matches the table.
    if (!action.startsWith(u"read")) {
        QVERIFY2(reply.json.isObject(), reply.body.constData());
        QCOMPARE(reply.successful(), allowed);
        // A refusal carries "successful" as the string "false", not as a JSON boolean.
        if (!allowed)
            QCOMPARE(reply.object()["successful"], QJsonValue(QStringLiteral("false")));
    }
    // Nothing of a refused change was written.
    if (!allowed && action.contains(u"appointment")) {
        // Lists tobias's events through the administrator; his appointment must still have its
        // original date, since a refused update would have moved it to 2030-07-01.
        const QJsonArray list = m_school.events(m_school.admin, m_school.tobiasId, "2030-06-15");
        for (const QJsonValue &e : list) {
            if (e["activities_id"].toString() == tobias)
                QCOMPARE(e["activities_date"].toString(), QStringLiteral("2030-06-15"));
        }
    }
    // Cleanup with the administrator token; the replies are ignored because a delete row may
    // already have removed one of these appointments.
    post(kDeleteEvent, {{"id", janas}, {"token", m_school.admin}});
    post(kDeleteEvent, {{"id", tobias}, {"token", m_school.admin}});
}

void TestServerRoutes::oversizedBodyRefused()
{
    // 64 KiB of 'a', used as the request body limit.
    const QByteArray limit(64 * 1024, 'a');
    // With a 64-character token, "token=" (6) + token (64) + "&x=" (3) + 65,463 bytes = 65,536, a
    // body exactly at the limit, which must still be accepted.
    const ApiReply atLimit = m_school.client->send(
        "POST", kNotify, "token=" + m_school.admin.toLatin1() + "&x=" + limit.left(limit.size() - 73));
    QCOMPARE(atLimit.status, 200);
    // Here the padding alone is the full 64 KiB, so the whole body is over the limit and must get
    // 413.
    const ApiReply over = m_school.client->send(
        "POST", kAddStudent, "token=" + m_school.admin.toLatin1() + "&studentname=Big&info=" + limit);
    QCOMPARE(over.status, 413);
    // The refused student "Big" must not show up in the config reply.
    QVERIFY(!post(kConfig, {{"token", m_school.admin}}).body.contains("\"Big\""));
    // A huge announced length is refused before any of it arrives.
    const QByteArray raw = m_school.client->raw("POST /api/addstudent/index.php HTTP/1.1\r\nHost: localhost\r\n"
                                                "Content-Length: 100000000\r\n\r\ntoken=");
    QVERIFY2(raw.startsWith("HTTP/1.1 413 "), raw.constData());
}

void TestServerRoutes::garbageOnTheWire_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("statusLine");
    // A valid request head without its final blank line, which each row completes in its own way.
    const QByteArray head = "POST /api/addstudent/index.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    QTest::addRow("not HTTP at all") << QByteArray("\x16\x03\x01garbage\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("request line without version")
        << QByteArray("POST /api/login/index.php\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    // An unsupported HTTP version gets 505, not 400.
    QTest::addRow("unknown HTTP version") << QByteArray("POST / HTTP/3.0\r\n\r\n") << QByteArray("HTTP/1.1 505 ");
    QTest::addRow("header without colon") << QByteArray(head + "Nonsense\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("negative length") << QByteArray(head + "Content-Length: -5\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("two different lengths")
        << QByteArray(head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    // A chunked body is refused with 411, so only bodies with a Content-Length are read.
    QTest::addRow("chunked body") << QByteArray(head + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                  << QByteArray("HTTP/1.1 411 ");
    // 20,000 header bytes with no blank line must end in 431 rather than waiting for more.
    QTest::addRow("headers without end") << QByteArray(head + QByteArray(20'000, 'x')) << QByteArray("HTTP/1.1 431 ");
    const QByteArray badForm = "token=x&studentname=%ZZ";
    // A bad percent escape is an error in the form, not in HTTP: status 200 with
    // "successful":"false", as checked in the test.
    QTest::addRow("broken percent escape in the form")
        << QByteArray(head + "Content-Length: " + QByteArray::number(badForm.size()) + "\r\n\r\n" + badForm)
        << QByteArray("HTTP/1.1 200 ");
    // The explicit length 24 ("token=x&studentname=" is 20 bytes, plus 4) keeps the embedded NUL
    // byte, which the one-argument QByteArray constructor would stop at.
    const QByteArray binary = QByteArray("token=x&studentname=\xff\xfe\x00\x01", 24);
    QTest::addRow("binary bytes in the form")
        << QByteArray(head + "Content-Length: " + QByteArray::number(binary.size()) + "\r\n\r\n" + binary)
        << QByteArray("HTTP/1.1 200 ");
}

void TestServerRoutes::garbageOnTheWire()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, statusLine);
    // The config reply taken before the bytes are sent; comparing it afterwards shows that no
    // student was added.
    const QByteArray configBefore = post(kConfig, {{"token", m_school.admin}}).body;
    const QByteArray reply = m_school.client->raw(bytes);
    QVERIFY2(reply.startsWith(statusLine), reply.constData());
    if (statusLine.contains("200"))
        QVERIFY2(reply.contains(R"("successful":"false")"), reply.constData());
    QCOMPARE(post(kConfig, {{"token", m_school.admin}}).body, configBefore);
    // The server is still there for everybody else.
    QCOMPARE(post(kNotify, {{"token", m_school.admin}}).status, 200);
}

// Stopped with SIGTERM and started again on the same database, the server
// still knows every change, every token and the counter.
void TestServerRoutes::restartKeepsEverything()
{
    // Each kind of record is written once before the restart: an appointment, a student and a
    // plate.
    const QString appointment = m_school.addAppointment(m_school.janaId, "2030-09-01");
    const QString student = m_school.addStudent(unique("Bleibt"));
    QVERIFY(post(kAddPlate, {{"token", m_school.jana}, {"plate", "HH-KV 42"}}).successful());
    QVERIFY(!appointment.isEmpty() && !student.isEmpty());
    const QByteArray config = post(kConfig, {{"token", m_school.jana}}).body;
    const QByteArray listed = post(kEvents, {{"token", m_school.jana}, {"id", m_school.janaId}, {"date", "2030-09-01"}})
                                  .body;
    // The counter must come back with the same value after the restart, so clients do not reload
    // needlessly.
    const QString count = m_school.counter();

    // stop() sends SIGTERM and reports whether the server ended cleanly.
    QVERIFY2(m_school.server.stop(), "the server did not end cleanly on SIGTERM");
    // The log lists each request with its path and status, but it must contain neither the
    // administrator token nor the text "admin-secret".
    QVERIFY(m_school.server.log().contains("POST /api/notify/index.php 200 "));
    QVERIFY(!m_school.server.log().contains(m_school.admin.toLatin1()));
    QVERIFY(!m_school.server.log().contains("admin-secret"));
    // Starts the server again on the same database; the tokens taken before the stop are reused
    // below, so sessions must survive the restart.
    QVERIFY2(m_school.start(), qPrintable(m_school.errorString()));

    QCOMPARE(post(kConfig, {{"token", m_school.jana}}).body, config);
    QCOMPARE(post(kEvents, {{"token", m_school.jana}, {"id", m_school.janaId}, {"date", "2030-09-01"}}).body, listed);
    QCOMPARE(m_school.counter(), count);
}

// A server killed outright (no chance to flush anything) has still stored
// every change it answered as successful.
void TestServerRoutes::killedServerLosesNoAcknowledgedWrite()
{
    QStringList acknowledged;
    for (int i = 0; i < 20; ++i) {
        // Twenty appointments on 2031-02-01 to 2031-02-20; arg() pads the day to two digits, so i
        // = 0 gives "01" and i = 19 gives "20".
        const QString id = m_school.addAppointment(m_school.tobiasId,
                                                   QStringLiteral("2031-02-%1").arg(1 + i, 2, 10, QLatin1Char('0')));
        QVERIFY(!id.isEmpty());
        acknowledged << id;
    }
    QVERIFY(post(kAddPlate, {{"token", m_school.jana}, {"plate", "K-ILL 9"}}).successful());
    const QString count = m_school.counter();
    // Ends the server without a clean shutdown, right after the last acknowledged write.
    m_school.server.kill();

    QVERIFY2(m_school.start(), qPrintable(m_school.errorString()));
    QStringList listed;
    // The test expects one events query for 2031-02-10 to list all twenty appointments.
    for (const QJsonValue &e : m_school.events(m_school.admin, m_school.tobiasId, "2031-02-10"))
        listed << e["activities_id"].toString();
    for (const QString &id : acknowledged)
        QVERIFY2(listed.contains(id), qPrintable(id));
    QVERIFY(post(kConfig, {{"token", m_school.admin}}).body.contains("K-ILL 9"));
    QCOMPARE(m_school.counter(), count);
}

// Generates main() with a QCoreApplication that runs this class; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerRoutes)
#include "tst_server_routes.moc"
