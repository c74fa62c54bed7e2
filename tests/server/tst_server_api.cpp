// kelvra-server over real HTTPS on loopback: protocol, data, rights, input
// checks, tokens, the change counter, restarts and crashes. One server with a
// fresh database serves the whole class; each test makes the records it
// needs. CTest runs the class once per database engine (KELVRA_TEST_ENGINE).

#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"
#include "api/Api.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace endpoint;

namespace {

// Every endpoint that wants a token; login and health take none. invalidTokenOnEveryEndpoint_data
// makes four rows from each.
const QStringList kTokenPaths = {kConfig,        kEvents,        kNotify,     kAddEvent,    kUpdateEvent,
                                 kDeleteEvent,   kAddUser,       kUpdateUser, kDeleteUser,  kAddStudent,
                                 kUpdateStudent, kDeleteStudent, kAddPlate,   kUpdatePlate, kDeletePlate};

// Sets the first field of that name and keeps its position, or appends the field when absent; the
// list is taken by value, so the caller's copy stays as it was. For example,
// with({{"a","1"},{"b","2"}}, "b", "3") gives {{"a","1"},{"b","3"}}, and with name "c" it gives
// three fields.
Fields with(Fields fields, const QString &name, const QString &value)
{
    for (auto &field : fields) {
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    }
    fields.append({name, value});
    return fields;
}

// Removes every field of that name, not just the first.
Fields without(Fields fields, const QString &name)
{
    fields.removeIf([&](const auto &field) { return field.first == name; });
    return fields;
}

// Appends a space and the first 8 of the 32 hex digits of a random UUID, so tests that share one
// database across the class don't collide on names the server requires to be unique.
QString unique(const QString &prefix)
{
    return prefix + u' ' + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

} // namespace

// One server with one database serves every test of the class, so records that one test leaves
// stay for the next; tests make their own students, users and appointments and compare counts and
// counters before and after instead of absolute states.
class TestServerApi final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test: adds the users, starts the server and collects the tokens
    // and ids that all tests use.
    void initTestCase();

    void loginReplyShape();
    void loginFailuresLookAlike_data();
    void loginFailuresLookAlike();
    void repeatedLoginFailuresLockTheName();
    void loginDoesNotHoldUpOtherRequests();
    void unknownPathsAndMethods_data();
    void unknownPathsAndMethods();
    void everyRouteIsAnswered();
    void invalidTokenOnEveryEndpoint_data();
    void invalidTokenOnEveryEndpoint();

    void configHoldsLookupsAndNoSecrets();
    void appointmentLifecycle();
    void eventsWindow_data();
    void eventsWindow();
    void eventsOfNeighbouringDatesDiffer();
    void rights_data();
    void rights();
    void badAppointmentInput_data();
    void badAppointmentInput();
    void badMasterDataInput_data();
    void badMasterDataInput();
    void duplicatesRefused_data();
    void duplicatesRefused();
    void referencedRecordsCannotBeDeleted();
    void lastAdministratorStays();
    void addStudentReturnsSequentialId();
    void counterMovesOnlyOnCalendarChanges_data();
    void counterMovesOnlyOnCalendarChanges();
    void unreadableCounterIsNeverAnswered();

    void tokenEnds_data();
    void tokenEnds();
    void oversizedBodyRefused();
    void garbageOnTheWire_data();
    void garbageOnTheWire();
    void restartKeepsEverything();
    void healthCheck();
    void killedServerLosesNoAcknowledgedWrite();

private:
    // Goes through m_client, which the restart and kill tests replace, so calls made after those
    // tests reach the new server.
    ApiReply post(const QString &path, const Fields &fields) const { return m_client->post(path, fields); }
    // The change counter from the notify reply, as text; tests only compare it for equality.
    QString counter() const;
    QJsonArray events(const QString &token, const QString &userId, const QString &date) const;
    QString addStudent(const QString &name = {}) const;
    QString addAppointment(const QString &forUser, const QString &day = QStringLiteral("2030-06-15"),
                           const QString &token = {}) const;
    Fields appointmentFields(const QString &token, const QString &forUser,
                             const QString &day = QStringLiteral("2030-06-15")) const;
    // The id of the row whose name member equals name in the config list, or an empty text.
    QString lookupId(const char *list, const char *idMember, const char *nameMember, const QString &name) const;
    // Adds a user through the API and returns its id; the password is "pw-" + name.
    QString addUserViaApi(const QString &name, bool admin = false) const;
    // Backdates the token use of a user straight in the database.
    void setTokenAge(const QString &userId, qint64 seconds) const;

    // Declared before m_client, so the client is destroyed first and the server after it.
    ServerProcess m_server;
    std::unique_ptr<ApiClient> m_client;
    QString m_admin, m_adminId; // an administrator's token and id
    QString m_jana, m_janaId; // an instructor
    QString m_tobias, m_tobiasId; // another instructor
    // Ids of the lookups a fresh database holds, found by name in initTestCase; appointmentFields
    // uses them.
    QString m_lessonType, m_activityType, m_meetingPlace;
    // The id of "Anna Schmidt"; every appointment built by appointmentFields is for this student.
    QString m_student;
};

// Users are added with the command-line tool before the server starts; "locked" exists only for
// the lockout test, so locking it out disturbs no other login.
void TestServerApi::initTestCase()
{
    QVERIFY2(!ServerProcess::certificatesDir().isEmpty(), "KELVRA_TEST_CERTS is not set");
    QVERIFY2(m_server.addUser(QStringLiteral("admin"), QStringLiteral("admin-secret"), true),
             qPrintable(m_server.errorString()));
    QVERIFY(m_server.addUser(QStringLiteral("jana"), QStringLiteral("jana-secret")));
    QVERIFY(m_server.addUser(QStringLiteral("tobias"), QStringLiteral("tobias-secret")));
    QVERIFY(m_server.addUser(QStringLiteral("locked"), QStringLiteral("locked-secret")));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_client = std::make_unique<ApiClient>(m_server.baseUrl(), ServerProcess::caFile());

    // Reads the first object of the login reply; a failed login gives empty texts, and the check
    // below turns that into a false return.
    auto signIn = [this](const QString &name, const QString &password, QString *token, QString *id) {
        const ApiReply reply = post(kLogin,
                                    {{QStringLiteral("username"), name}, {QStringLiteral("password"), password}});
        const QJsonObject user = reply.array().first().toObject();
        *token = user.value(QStringLiteral("token")).toString();
        *id = user.value(QStringLiteral("user_id")).toString();
        return !token->isEmpty() && !id->isEmpty();
    };
    QVERIFY(signIn(QStringLiteral("admin"), QStringLiteral("admin-secret"), &m_admin, &m_adminId));
    QVERIFY(signIn(QStringLiteral("jana"), QStringLiteral("jana-secret"), &m_jana, &m_janaId));
    QVERIFY(signIn(QStringLiteral("tobias"), QStringLiteral("tobias-secret"), &m_tobias, &m_tobiasId));

    // These names are lookups every fresh database holds; the ids differ between engines, so they
    // are found at run time.
    m_lessonType = lookupId("lesson_type", "lesson_type_id", "lesson_type_name", QStringLiteral("Fahrstunde"));
    m_activityType = lookupId("activity_type", "activity_type_id", "activity_type_name",
                              QStringLiteral("Autobahnfahrten"));
    m_meetingPlace = lookupId("meeting_place", "meeting_place_id", "meeting_place_name", QStringLiteral("Schule"));
    QVERIFY(!m_lessonType.isEmpty() && !m_activityType.isEmpty() && !m_meetingPlace.isEmpty());
    // Needs the administrator's token, so it must come after the sign-ins.
    m_student = addStudent(QStringLiteral("Anna Schmidt"));
    QVERIFY(!m_student.isEmpty());
}

// --- helpers -----------------------------------------------------------------

QString TestServerApi::counter() const
{
    // The notify reply is an array whose first object holds "value".
    return post(kNotify, {{QStringLiteral("token"), m_admin}})
        .array()
        .first()
        .toObject()
        .value(QStringLiteral("value"))
        .toString();
}

// The date is the reference day around which the server picks its window; tests pass it both with
// and without a time part.
QJsonArray TestServerApi::events(const QString &token, const QString &userId, const QString &date) const
{
    return post(kEvents,
                {{QStringLiteral("token"), token}, {QStringLiteral("id"), userId}, {QStringLiteral("date"), date}})
        .array();
}

// An empty name becomes a unique one; a refused add gives an empty id, which callers check.
QString TestServerApi::addStudent(const QString &name) const
{
    const ApiReply reply = post(
        kAddStudent, {{QStringLiteral("token"), m_admin},
                      {QStringLiteral("studentname"), name.isEmpty() ? unique(QStringLiteral("Student")) : name}});
    return reply.successful() ? reply.object().value(QStringLiteral("student_id")).toString() : QString();
}

// Every field holds a valid value, so a test can spoil exactly one. The token is first; update
// requests insert "activities_id" at position 1 to turn these fields into a change.
Fields TestServerApi::appointmentFields(const QString &token, const QString &forUser, const QString &day) const
{
    return {{QStringLiteral("token"), token},
            {QStringLiteral("student_id"), m_student},
            {QStringLiteral("activities_date"), day},
            {QStringLiteral("activities_hour"), QStringLiteral("08:30:00")},
            {QStringLiteral("activities_time"), QStringLiteral("45")},
            {QStringLiteral("activity_type_id"), m_activityType},
            {QStringLiteral("lesson_type_id"), m_lessonType},
            {QStringLiteral("user_id"), forUser},
            {QStringLiteral("meeting_place_id"), m_meetingPlace},
            {QStringLiteral("info"), QStringLiteral("Brille nicht vergessen")},
            {QStringLiteral("activity_payment"), QStringLiteral("0")}};
}

// Without a token the administrator books, who may book for any user.
QString TestServerApi::addAppointment(const QString &forUser, const QString &day, const QString &token) const
{
    const ApiReply reply = post(kAddEvent, appointmentFields(token.isEmpty() ? m_admin : token, forUser, day));
    return reply.successful() ? reply.object().value(QStringLiteral("activities_id")).toString() : QString();
}

// If several rows carry the name, the last one wins.
QString TestServerApi::lookupId(const char *list, const char *idMember, const char *nameMember,
                                const QString &name) const
{
    const QJsonObject config = post(kConfig, {{QStringLiteral("token"), m_admin}}).object();
    QString id;
    for (const QJsonValue &row : config.value(QLatin1String(list)).toArray()) {
        if (row[QLatin1String(nameMember)].toString() == name)
            id = row[QLatin1String(idMember)].toString();
    }
    return id;
}

// Type "1" makes an administrator and "2" an instructor, matching the user-type ids the config
// reply lists.
QString TestServerApi::addUserViaApi(const QString &name, bool admin) const
{
    const ApiReply reply = post(kAddUser, {{QStringLiteral("token"), m_admin},
                                           {QStringLiteral("username"), name},
                                           {QStringLiteral("type"), admin ? QStringLiteral("1") : QStringLiteral("2")},
                                           {QStringLiteral("password"), QStringLiteral("pw-") + name}});
    return reply.successful() ? reply.object().value(QStringLiteral("user_id")).toString() : QString();
}

// Makes every token of the user look unused for the given time, as if the
// clock had moved on.
void TestServerApi::setTokenAge(const QString &userId, qint64 seconds) const
{
    // Uses its own QtSql connection, closed before returning, while the server keeps running on
    // the same database.
    const QString connection = QStringLiteral("token-age");
    {
        QVERIFY(m_server.openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        q.prepare(QStringLiteral("UPDATE tokens SET last_used_at = ? WHERE user_id = ?"));
        // Last use moved back by the given seconds from now, in seconds since the epoch.
        q.addBindValue(QDateTime::currentSecsSinceEpoch() - seconds);
        q.addBindValue(userId.toLongLong());
        QVERIFY(q.exec());
        // At least one row must change, so the user must have logged in before.
        QVERIFY(q.numRowsAffected() > 0);
    }
    QSqlDatabase::removeDatabase(connection);
}

// --- protocol and login ------------------------------------------------------

void TestServerApi::loginReplyShape()
{
    // The login reply is an array with one object for the user.
    const ApiReply reply = post(kLogin, {{QStringLiteral("username"), QStringLiteral("admin")},
                                         {QStringLiteral("password"), QStringLiteral("admin-secret")}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
    QVERIFY(reply.json.isArray());
    const QJsonObject user = reply.array().first().toObject();
    QCOMPARE(user.value(QStringLiteral("user_type_id")), QJsonValue(QStringLiteral("1")));
    QCOMPARE(user.value(QStringLiteral("user_id")), QJsonValue(m_adminId));
    QCOMPARE(user.value(QStringLiteral("user_name")), QJsonValue(QStringLiteral("admin")));
    // The token is 64 lowercase hex digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                .match(user.value(QStringLiteral("token")).toString())
                .hasMatch());
    // Each login issues a new token; the one from initTestCase is a different text.
    QVERIFY(user.value(QStringLiteral("token")).toString() != m_admin); // a fresh token per login

    const ApiReply instructor = post(kLogin, {{QStringLiteral("username"), QStringLiteral("jana")},
                                              {QStringLiteral("password"), QStringLiteral("jana-secret")}});
    QCOMPARE(instructor.array().first()[QStringLiteral("user_type_id")], QJsonValue(QStringLiteral("2")));
}

// Wrong password, unknown name, different case, empty or absent fields and a trailing space all
// fail: names match with their case, passwords are not trimmed.
void TestServerApi::loginFailuresLookAlike_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addRow("wrong password") << Fields{{"username", "jana"}, {"password", "wrong"}};
    QTest::addRow("unknown name") << Fields{{"username", "nobody"}, {"password", "jana-secret"}};
    QTest::addRow("name in other case") << Fields{{"username", "JANA"}, {"password", "jana-secret"}};
    QTest::addRow("empty name and password") << Fields{{"username", ""}, {"password", ""}};
    QTest::addRow("no fields") << Fields{};
    QTest::addRow("password with trailing space") << Fields{{"username", "jana"}, {"password", "jana-secret "}};
}

// Status 200 and a byte-for-byte identical body in every row, so the reply tells nothing about
// which part was wrong.
void TestServerApi::loginFailuresLookAlike()
{
    QFETCH(Fields, fields);
    const ApiReply reply = post(kLogin, fields);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"([{"error":"wrong user name or password"}])"));
}

// After a few wrong guesses even the right password is turned away for a while.
void TestServerApi::repeatedLoginFailuresLockTheName()
{
    // Uses "locked" alone, as this name stays locked for the rest of the class.
    const Fields wrong = {{"username", "locked"}, {"password", "guess"}};
    // Five wrong guesses, each answered like any other failed login.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(post(kLogin, wrong).array().first()[QStringLiteral("error")].toString(),
                 QStringLiteral("wrong user name or password"));
    const ApiReply right = post(kLogin, {{"username", "locked"}, {"password", "locked-secret"}});
    // The correct password now brings no token.
    QVERIFY(right.array().first()[QStringLiteral("token")].isUndefined());
    // Other names are not held up.
    QVERIFY(!m_client->login(QStringLiteral("tobias"), QStringLiteral("tobias-secret")).isEmpty());
}

// The password hash runs beside the request loop: a poll sent after a login
// is answered before the login.
void TestServerApi::loginDoesNotHoldUpOtherRequests()
{
    // Its own manager so that two requests are in flight at the same time.
    QNetworkAccessManager manager;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Trusts the test CA so the server's certificate verifies.
    tls.addCaCertificates(ServerProcess::caFile());
    auto request = [&](const QString &path) {
        QUrl url = m_server.baseUrl();
        url.setPath(path);
        QNetworkRequest r(url);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        r.setSslConfiguration(tls);
        return r;
    };
    QStringList finished;
    QNetworkReply *login = manager.post(request(kLogin),
                                        ApiClient::encode({{"username", "admin"}, {"password", "admin-secret"}}));
    // Gives the login a head start so the server is already hashing when the poll arrives.
    QTest::qWait(50); // the login is under way
    QNetworkReply *poll = manager.post(request(kNotify), ApiClient::encode({{"token", m_admin}}));
    // The handlers record each reply's name in the order they finish, while QTRY below runs the
    // event loop.
    connect(login, &QNetworkReply::finished, this, [&] { finished << QStringLiteral("login"); });
    connect(poll, &QNetworkReply::finished, this, [&] { finished << QStringLiteral("poll"); });
    // Up to 20 seconds for both replies.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20'000);
    QCOMPARE(finished, QStringList({QStringLiteral("poll"), QStringLiteral("login")}));
    // Both replies are deleted through the event loop.
    login->deleteLater();
    poll->deleteLater();
}

void TestServerApi::unknownPathsAndMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Unknown paths, a trailing slash and ".." in the path give 404; a known path with a method
    // other than POST gives 405.
    QTest::addRow("unknown path") << QByteArray("POST") << "/api/nothing/index.php" << 404;
    QTest::addRow("root") << QByteArray("GET") << "/" << 404;
    QTest::addRow("path with trailing slash") << QByteArray("POST") << "/api/login/index.php/" << 404;
    QTest::addRow("traversal attempt") << QByteArray("POST") << "/api/../etc/passwd" << 404;
    QTest::addRow("GET of an endpoint") << QByteArray("GET") << kLogin << 405;
    QTest::addRow("PUT of an endpoint") << QByteArray("PUT") << kAddEvent << 405;
    QTest::addRow("DELETE of an endpoint") << QByteArray("DELETE") << kDeleteEvent << 405;
}

void TestServerApi::unknownPathsAndMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    // The same form body for every row, with a valid token, so only the method and path vary.
    const ApiReply reply = m_client->send(method, path, ApiClient::encode({{"token", m_admin}}));
    QCOMPARE(reply.status, status);
    QVERIFY(reply.json.isObject());
    // The error reply must not show SQL or source-file names.
    QVERIFY(!reply.body.contains("SELECT") && !reply.body.contains("sql") && !reply.body.contains(".cpp"));
}

// The server's own list of its paths: each one is routed somewhere.
void TestServerApi::everyRouteIsAnswered()
{
    // The server's own list of paths, from the api library, so a path added there is tested here
    // without changing this file.
    const QList<QByteArray> paths = Api::paths();
    QVERIFY(paths.contains(kHealth) && paths.contains(kLogin));
    for (const QByteArray &path : paths) {
        const ApiReply reply = m_client->send("POST", QString::fromLatin1(path),
                                              ApiClient::encode({{"token", m_admin}}));
        // Status 0 means no HTTP reply arrived; 404 would mean the listed path is not routed.
        QVERIFY2(reply.status != 404 && reply.status != 0, path.constData());
    }
}

// Four rows per path: no token field, an empty one, an unknown but well-formed one, and the
// administrator's token with its first character changed.
void TestServerApi::invalidTokenOnEveryEndpoint_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sendToken");
    QTest::addColumn<QString>("token");
    for (const QString &path : kTokenPaths) {
        // Section 2 of "/api/login/index.php" is "login", giving row names like "login: no token".
        const QString name = path.section(u'/', 2, 2);
        QTest::addRow("%s: no token", qPrintable(name)) << path << false << QString();
        QTest::addRow("%s: empty token", qPrintable(name)) << path << true << QString();
        QTest::addRow("%s: unknown token", qPrintable(name)) << path << true << QString(64, u'a');
        QTest::addRow("%s: token with a changed letter", qPrintable(name))
            << path << true << QString(m_admin).replace(0, 1, m_admin.startsWith(u'0') ? u'1' : u'0');
    }
}

void TestServerApi::invalidTokenOnEveryEndpoint()
{
    QFETCH(QString, path);
    QFETCH(bool, sendToken);
    QFETCH(QString, token);
    const QString before = counter();
    // The fields of every endpoint at once, all valid, so a failure can only come from the token.
    Fields fields = appointmentFields(token, m_adminId);
    fields << Fields{{"id", m_adminId},      {"date", "2030-06-15"},          {"studentname", unique("Invalid")},
                     {"plate", unique("X")}, {"username", unique("invalid")}, {"type", "1"},
                     {"password", "pw"},     {"activities_id", "1"}};
    if (!sendToken)
        fields = without(fields, QStringLiteral("token"));
    const ApiReply reply = post(path, fields);
    QCOMPARE(reply.status, 200);
    // The same body on every endpoint, and the counter, read with a valid token, has not moved.
    QCOMPARE(reply.body, QByteArray(R"([{"error":"invalid token"}])"));
    QCOMPARE(counter(), before);
}

// --- data ----------------------------------------------------------------------

void TestServerApi::configHoldsLookupsAndNoSecrets()
{
    // Read with an instructor's token.
    const ApiReply reply = post(kConfig, {{"token", m_jana}});
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.json.isObject());
    const QJsonObject config = reply.object();
    // The lists the config reply must hold, each with exactly these members.
    const QHash<QString, QStringList> members = {
        {"activity_time", {"activities_time_id", "time"}},
        {"activity_type",
         {"activity_type_id", "activity_type_name", "activity_type_color", "activity_type_icon",
          "activity_type_practical"}},
        {"lesson_type", {"lesson_type_id", "lesson_type_name", "lesson_type_icon"}},
        {"meeting_place", {"meeting_place_id", "meeting_place_name", "meeting_place_icon"}},
        {"students", {"student_id", "student_name"}},
        {"plates", {"id", "plate"}},
        {"users", {"user_id", "user_name", "user_type_id"}},
        {"user_type", {"user_type_id", "user_type_name"}},
    };
    // No list beyond these.
    QCOMPARE(config.size(), members.size());
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        QVERIFY2(config.value(it.key()).isArray(), qPrintable(it.key()));
        for (const QJsonValue &row : config.value(it.key()).toArray()) {
            // Each row has exactly the listed members and each is a string.
            QCOMPARE(row.toObject().keys().size(), it.value().size());
            for (const QString &member : it.value())
                QVERIFY2(row[member].isString(), qPrintable(it.key() + u'.' + member));
        }
    }
    auto names = [&](const char *list, const char *member) {
        QStringList out;
        for (const QJsonValue &row : config.value(QLatin1String(list)).toArray())
            out << row[QLatin1String(member)].toString();
        return out;
    };
    QVERIFY(names("lesson_type", "lesson_type_name").contains("Fahrstunde"));
    QVERIFY(names("activity_type", "activity_type_name").contains("Autobahnfahrten"));
    QVERIFY(names("activity_type", "activity_type_name").contains("Pruefungsfahrt"));
    QVERIFY(names("meeting_place", "meeting_place_name").contains("Schule"));
    QVERIFY(names("activity_time", "time").contains("15"));
    // Colours are six hex digits after a '#'.
    for (const QString &colour : names("activity_type", "activity_type_color"))
        QVERIFY2(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(colour).hasMatch(), qPrintable(colour));
    // User-type ids are the positions of the list, the administrators first.
    const QJsonArray userTypes = config.value("user_type").toArray();
    // The first user type has id "1", the second "2", and so on.
    for (int i = 0; i < userTypes.size(); ++i)
        QCOMPARE(userTypes[i]["user_type_id"].toString(), QString::number(i + 1));
    QVERIFY(names("users", "user_name").contains("admin"));

    // No password hash, no token of the caller and no password member in the reply.
    QVERIFY(!reply.body.contains("argon2"));
    QVERIFY(!reply.body.contains(m_jana.toLatin1()));
    QVERIFY(!reply.body.contains("password"));
}

void TestServerApi::appointmentLifecycle()
{
    const QString before = counter();
    const QString id = addAppointment(m_janaId, QStringLiteral("2030-06-15"));
    QVERIFY(!id.isEmpty());
    QVERIFY(counter() != before);

    // Jana reads her own calendar; the date carries a time part here.
    QJsonArray list = events(m_jana, m_janaId, QStringLiteral("2030-06-15 00:00:00.000"));
    QJsonObject event;
    for (const QJsonValue &e : list) {
        if (e["activities_id"].toString() == id)
            event = e.toObject();
    }
    QVERIFY(!event.isEmpty());
    const QHash<QString, QString> expected = {
        {"activities_id", id},
        {"students_id", m_student},
        {"student_name", "Anna Schmidt"},
        {"activities_date", "2030-06-15"},
        {"activities_hour", "08:30:00"},
        {"activities_time", "45"},
        {"activity_type_id", m_activityType},
        {"activity_type_name", "Autobahnfahrten"},
        {"lesson_type_id", m_lessonType},
        {"lesson_type_name", "Fahrstunde"},
        {"user_id", m_janaId},
        {"user_name", "jana"},
        {"meeting_place_id", m_meetingPlace},
        {"meeting_place_name", "Schule"},
        {"info", "Brille nicht vergessen"},
        {"activity_payment", "0"},
    };
    // Every member of the listed appointment as sent, ids included.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(event.value(it.key()), QJsonValue(it.value()));
    QVERIFY(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(event["activity_type_color"].toString()).hasMatch());

    const QString afterAdd = counter();
    // Moves it a day on, marks it paid and adds its id after the token.
    Fields change = with(appointmentFields(m_jana, m_janaId, "2030-06-16"), "activity_payment", "1");
    change.insert(1, {"activities_id", id});
    // Quotes, an ampersand, a newline, a backslash, a tab and non-ASCII letters must come back
    // unchanged through the form encoding and the JSON reply.
    change = with(with(change, "info", QString::fromUtf8("Prüfung \"B\" & mehr:\n1+1=2 \\ Ende\t✓")), "activities_hour",
                  "17:45:00");
    QVERIFY(post(kUpdateEvent, change).successful());
    QVERIFY(counter() != afterAdd);
    // The moved appointment is on the 16th, still inside the window around the 15th.
    list = events(m_jana, m_janaId, "2030-06-15");
    // An empty object when the id is not in the list.
    auto find = [&](const QString &wanted) {
        for (const QJsonValue &e : list) {
            if (e["activities_id"].toString() == wanted)
                return e.toObject();
        }
        return QJsonObject();
    };
    QCOMPARE(find(id)["activities_date"].toString(), QStringLiteral("2030-06-16"));
    QCOMPARE(find(id)["activities_hour"].toString(), QStringLiteral("17:45:00"));
    QCOMPARE(find(id)["activity_payment"].toString(), QStringLiteral("1"));
    QCOMPARE(find(id)["info"].toString(), QString::fromUtf8("Prüfung \"B\" & mehr:\n1+1=2 \\ Ende\t✓"));

    const QString afterUpdate = counter();
    // Deleting moves the counter as well.
    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_jana}}).successful());
    QVERIFY(counter() != afterUpdate);
    list = events(m_jana, m_janaId, "2030-06-15");
    QVERIFY(find(id).isEmpty());
    // A second delete finds nothing.
    QVERIFY(!post(kDeleteEvent, {{"id", id}, {"token", m_jana}}).successful());

    // An empty note is a note.
    const ApiReply noNote = post(kAddEvent, with(appointmentFields(m_jana, m_janaId), "info", ""));
    QVERIFY2(noNote.successful(), noNote.body.constData());
    QVERIFY(post(kDeleteEvent, {{"id", noNote.object()["activities_id"].toString()}, {"token", m_jana}}).successful());
}

void TestServerApi::eventsWindow_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<bool>("listed");
    // Asked for 2031-05-10: from 2031-02-10 to 2031-08-17.
    QTest::addRow("a day before the window") << "2031-02-09" << false;
    // Three months back from 2031-05-10 is 2031-02-10, and three months ahead plus seven days is
    // 2031-08-17; both ends are in.
    QTest::addRow("three months back") << "2031-02-10" << true;
    QTest::addRow("the date itself") << "2031-05-10" << true;
    QTest::addRow("three months and a week ahead") << "2031-08-17" << true;
    QTest::addRow("a day after the window") << "2031-08-18" << false;
}

// Books for tobias so that jana's calendar keeps only what other tests put there; each row deletes
// its appointment again.
void TestServerApi::eventsWindow()
{
    QFETCH(QString, day);
    QFETCH(bool, listed);
    const QString id = addAppointment(m_tobiasId, day);
    QVERIFY(!id.isEmpty());
    bool found = false;
    for (const QJsonValue &e : events(m_tobias, m_tobiasId, "2031-05-10 00:00:00.000"))
        found = found || e["activities_id"].toString() == id;
    QCOMPARE(found, listed);
    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_admin}}).successful());
}

// 29 and 31 May both look back to 28 February but ahead to different days;
// asked one after the other, each gets its own window.
void TestServerApi::eventsOfNeighbouringDatesDiffer()
{
    // From 2031-05-31 the window reaches 2031-08-31 plus a week, 2031-09-07, so the 6th is in;
    // from 2031-05-29 it reaches 2031-09-05, so the 6th is out. Both look back to 2031-02-28, as
    // February 2031 has no 29th or 31st.
    const QString id = addAppointment(m_tobiasId, "2031-09-06");
    QVERIFY(!id.isEmpty());
    auto listed = [&](const QString &date) {
        for (const QJsonValue &e : events(m_tobias, m_tobiasId, date)) {
            if (e["activities_id"].toString() == id)
                return true;
        }
        return false;
    };
    // Asking for the 31st, then the 29th, then the 31st again shows that each answer belongs to
    // its own date and not to the one asked before.
    QVERIFY(listed("2031-05-31"));
    QVERIFY(!listed("2031-05-29"));
    QVERIFY(listed("2031-05-31"));
    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_admin}}).successful());
    // After the delete it is gone from the same window.
    QVERIFY(!listed("2031-05-31"));
}

// Administrators may do everything; instructors read and book only their own
// calendar, may hand an appointment over once, add students and keep plates.
void TestServerApi::rights_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("asAdmin");
    QTest::addColumn<bool>("allowed");
    // Each action with whether an instructor may do it; the data function adds an administrator
    // row that is always allowed.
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
    for (const auto &[action, instructorMay] : actions) {
        QTest::addRow("instructor: %s", action) << QString::fromLatin1(action) << false << instructorMay;
        QTest::addRow("administrator: %s", action) << QString::fromLatin1(action) << true << true;
    }
}

void TestServerApi::rights()
{
    QFETCH(QString, action);
    QFETCH(bool, asAdmin);
    QFETCH(bool, allowed);
    // The acting user's own calendar is jana's (for the administrator too:
    // "own" rows then test that administrators act on anyone's calendar).
    const QString token = asAdmin ? m_admin : m_jana;
    const QString janas = addAppointment(m_janaId);
    const QString tobias = addAppointment(m_tobiasId);
    QVERIFY(!janas.isEmpty() && !tobias.isEmpty());
    // Moves the appointment to 2030-07-01 and gives it to forUser; passing the other instructor
    // hands it over.
    auto update = [&](const QString &id, const QString &forUser) {
        Fields f = appointmentFields(token, forUser, "2030-07-01");
        f.insert(1, {"activities_id", id});
        return post(kUpdateEvent, f);
    };

    ApiReply reply;
    if (action == u"read own events") {
        reply = post(kEvents, {{"token", token}, {"id", m_janaId}, {"date", "2030-06-15"}});
        // An allowed read answers an array; a refused one answers something else.
        QCOMPARE(reply.json.isArray(), allowed);
    } else if (action == u"read other's events") {
        reply = post(kEvents, {{"token", token}, {"id", m_tobiasId}, {"date", "2030-06-15"}});
        QCOMPARE(reply.json.isArray(), allowed);
    } else if (action == u"book for self") {
        reply = post(kAddEvent, appointmentFields(token, m_janaId));
    } else if (action == u"book for other") {
        reply = post(kAddEvent, appointmentFields(token, m_tobiasId));
    } else if (action == u"change own appointment") {
        reply = update(janas, m_janaId);
    } else if (action == u"change other's appointment") {
        reply = update(tobias, m_tobiasId);
    } else if (action == u"hand over own appointment") {
        reply = update(janas, m_tobiasId);
    } else if (action == u"change appointment after handing it over") {
        // The first hand-over must succeed; afterwards the appointment is tobias's, so jana may
        // not take it back.
        QVERIFY(update(janas, m_tobiasId).successful());
        reply = update(janas, m_janaId);
    } else if (action == u"delete own appointment") {
        reply = post(kDeleteEvent, {{"id", janas}, {"token", token}});
    } else if (action == u"delete other's appointment") {
        reply = post(kDeleteEvent, {{"id", tobias}, {"token", token}});
    } else if (action == u"add student") {
        reply = post(kAddStudent, {{"token", token}, {"studentname", unique("Student")}});
    } else if (action == u"rename student") {
        // The student is added with the administrator's token.
        reply = post(kUpdateStudent, {{"token", token}, {"studentname", unique("Renamed")}, {"id", addStudent()}});
    } else if (action == u"delete student") {
        reply = post(kDeleteStudent, {{"id", addStudent()}, {"token", token}});
    } else if (action.endsWith(u"plate")) {
        const ApiReply added = post(kAddPlate, {{"token", token}, {"plate", unique("B-KV")}});
        if (action == u"add plate") {
            reply = added;
        } else {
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
                     {{"token", token}, {"username", unique("renamed")}, {"type", "2"}, {"id", m_tobiasId}});
        if (reply.successful()) // keep the fixture's names
            QVERIFY(post(kUpdateUser, {{"token", m_admin}, {"username", "tobias"}, {"type", "2"}, {"id", m_tobiasId}})
                        .successful());
    } else if (action == u"delete user") {
        // A new user, so that deleting it disturbs no fixture.
        const QString victim = addUserViaApi(unique("victim"));
        QVERIFY(!victim.isEmpty());
        reply = post(kDeleteUser, {{"id", victim}, {"token", token}});
    } else {
        QFAIL("unknown action");
    }
    if (!action.startsWith(u"read")) {
        // Every write answers an object; a refusal carries "successful" as the text "false".
        QVERIFY2(reply.json.isObject(), reply.body.constData());
        QCOMPARE(reply.successful(), allowed);
        if (!allowed)
            QCOMPARE(reply.object()["successful"], QJsonValue(QStringLiteral("false")));
    }
    // Nothing of a refused change was written.
    if (!allowed && action.contains(u"appointment")) {
        const QJsonArray list = events(m_admin, m_tobiasId, "2030-06-15");
        for (const QJsonValue &e : list) {
            if (e["activities_id"].toString() == tobias)
                QCOMPARE(e["activities_date"].toString(), QStringLiteral("2030-06-15"));
        }
    }
    // Results not checked: the appointment may already be deleted or handed over.
    post(kDeleteEvent, {{"id", janas}, {"token", m_admin}});
    post(kDeleteEvent, {{"id", tobias}, {"token", m_admin}});
}

void TestServerApi::badAppointmentInput_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value"); // "<missing>" leaves the field out
    // One row per field with that field left out, then rows each spoiling one field.
    for (const char *field : {"student_id", "activities_date", "activities_hour", "activities_time", "activity_type_id",
                              "lesson_type_id", "user_id", "meeting_place_id", "info", "activity_payment"}) {
        QTest::addRow("missing %s", field) << QString::fromLatin1(field) << "<missing>";
    }
    QTest::addRow("student id not decimal") << "student_id"
                                            << "abc";
    QTest::addRow("student id with SQL") << "student_id"
                                         << "1 OR 1=1";
    QTest::addRow("day that does not exist") << "activities_date"
                                             << "2030-02-30";
    QTest::addRow("day in German order") << "activities_date"
                                         << "15.06.2030";
    QTest::addRow("day no calendar page shows") << "activities_date"
                                                << "9999-12-31";
    QTest::addRow("day before 1900") << "activities_date"
                                     << "1899-12-31";
    QTest::addRow("time without seconds") << "activities_hour"
                                          << "08:30";
    QTest::addRow("time past midnight") << "activities_hour"
                                        << "25:00:00";
    QTest::addRow("duration not a number") << "activities_time"
                                           << "viertel";
    QTest::addRow("duration zero") << "activities_time"
                                   << "0";
    QTest::addRow("payment neither 0 nor 1") << "activity_payment"
                                             << "2";
    QTest::addRow("note with control characters") << "info"
                                                  << "a\x07"
                                                     "b";
    QTest::addRow("unknown student") << "student_id"
                                     << "999999";
    QTest::addRow("unknown lesson type") << "lesson_type_id"
                                         << "999";
    QTest::addRow("unknown appointment type") << "activity_type_id"
                                              << "999";
    QTest::addRow("unknown meeting place") << "meeting_place_id"
                                           << "999";
    QTest::addRow("unknown instructor") << "user_id"
                                        << "999999";
}

// Each row is tried as an add and as a change; both must be refused and leave the calendar and the
// counter as they were.
void TestServerApi::badAppointmentInput()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    const QString before = counter();
    // The administrator's calendar size before, to show below that only the valid booking was
    // stored.
    const int listed = events(m_admin, m_adminId, "2030-06-15").size();
    auto adjust = [&](Fields f) { return value == u"<missing>" ? without(f, field) : with(f, field, value); };

    const ApiReply added = post(kAddEvent, adjust(appointmentFields(m_admin, m_adminId)));
    QCOMPARE(added.status, 200);
    QCOMPARE(added.object()["successful"], QJsonValue(QStringLiteral("false")));
    QVERIFY(added.object()["error"].isString());

    // A valid appointment to try the spoiled change on.
    const QString id = addAppointment(m_adminId);
    QVERIFY(!id.isEmpty());
    const QString withOne = counter();
    Fields change = adjust(appointmentFields(m_admin, m_adminId, "2030-06-20"));
    change.insert(1, {"activities_id", id});
    QCOMPARE(post(kUpdateEvent, change).object()["successful"], QJsonValue(QStringLiteral("false")));
    QCOMPARE(counter(), withOne);
    // One more than before: the refused add stored nothing and the refused change left the valid
    // one listed.
    QCOMPARE(events(m_admin, m_adminId, "2030-06-15").size(), listed + 1);

    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_admin}}).successful());
    QCOMPARE(events(m_admin, m_adminId, "2030-06-15").size(), listed);
    // The valid add and the delete moved the counter.
    QVERIFY(counter() != before);
}

void TestServerApi::badMasterDataInput_data()
{
    QTest::addColumn<QString>("path");
    // Each row is a request that must be refused; the config reply and the counter must not
    // change.
    QTest::addColumn<Fields>("fields"); // "token" is added
    QTest::addRow("student without name") << kAddStudent << Fields{};
    QTest::addRow("student with empty name") << kAddStudent << Fields{{"studentname", ""}};
    QTest::addRow("student named a single space") << kAddStudent << Fields{{"studentname", " "}};
    QTest::addRow("rename unknown student") << kUpdateStudent << Fields{{"studentname", "Neu"}, {"id", "999999"}};
    QTest::addRow("rename student to nothing") << kUpdateStudent << Fields{{"studentname", ""}, {"id", "1"}};
    QTest::addRow("delete student with empty id") << kDeleteStudent << Fields{{"id", ""}};
    QTest::addRow("delete unknown student") << kDeleteStudent << Fields{{"id", "999999"}};
    QTest::addRow("plate empty") << kAddPlate << Fields{{"plate", ""}};
    QTest::addRow("change unknown plate") << kUpdatePlate << Fields{{"plate", "B-X 1"}, {"id", "999999"}};
    QTest::addRow("delete plate without id") << kDeletePlate << Fields{};
    QTest::addRow("user without password") << kAddUser << Fields{{"username", "nopw"}, {"type", "2"}};
    QTest::addRow("user with empty password")
        << kAddUser << Fields{{"username", "nopw"}, {"type", "2"}, {"password", ""}};
    QTest::addRow("user with empty name") << kAddUser << Fields{{"username", ""}, {"type", "2"}, {"password", "pw"}};
    QTest::addRow("user of unknown type")
        << kAddUser << Fields{{"username", "typeless"}, {"type", "9"}, {"password", "pw"}};
    QTest::addRow("user type not decimal")
        << kAddUser << Fields{{"username", "typeless"}, {"type", "admin"}, {"password", "pw"}};
    QTest::addRow("change unknown user") << kUpdateUser
                                         << Fields{{"username", "ghost"}, {"type", "2"}, {"id", "999999"}};
    QTest::addRow("change user to unknown type")
        << kUpdateUser << Fields{{"username", "jana"}, {"type", "7"}, {"id", "2"}};
    QTest::addRow("change user to empty password")
        << kUpdateUser << Fields{{"username", "jana"}, {"type", "2"}, {"id", "2"}, {"password", ""}};
    QTest::addRow("delete unknown user") << kDeleteUser << Fields{{"id", "999999"}};
    // An id that is not a number, holding SQL text.
    QTest::addRow("delete user id with SQL") << kDeleteUser << Fields{{"id", "2; DROP TABLE users"}};
}

void TestServerApi::badMasterDataInput()
{
    QFETCH(QString, path);
    QFETCH(Fields, fields);
    // The whole config reply, byte for byte, to prove the refused request changed nothing in it.
    const QByteArray configBefore = post(kConfig, {{"token", m_admin}}).body;
    const QString before = counter();
    // The administrator's token goes first, so rights can't be the reason for the refusal.
    fields.prepend({"token", m_admin});
    const ApiReply reply = post(path, fields);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object()["successful"], QJsonValue(QStringLiteral("false")));
    QCOMPARE(post(kConfig, {{"token", m_admin}}).body, configBefore);
    QCOMPARE(counter(), before);
}

void TestServerApi::duplicatesRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("student") << "student";
    QTest::addRow("student, renamed onto another") << "student rename";
    // The name with two spaces before and one after must still collide, so names are compared
    // after trimming.
    QTest::addRow("student, name with surrounding spaces") << "student spaces";
    QTest::addRow("plate") << "plate";
    QTest::addRow("plate, changed onto another") << "plate change";
    QTest::addRow("user") << "user";
    QTest::addRow("user, renamed onto another") << "user rename";
}

void TestServerApi::duplicatesRefused()
{
    QFETCH(QString, kind);
    // A fresh name per row, so the first record always succeeds.
    const QString name = unique(QStringLiteral("Dup"));
    ApiReply second;
    if (kind.startsWith(u"student")) {
        const QString first = addStudent(name);
        QVERIFY(!first.isEmpty());
        if (kind == u"student rename")
            second = post(kUpdateStudent, {{"token", m_admin}, {"studentname", name}, {"id", addStudent()}});
        else
            second = post(kAddStudent,
                          {{"token", m_admin}, {"studentname", kind == u"student" ? name : u"  " + name + u' '}});
    } else if (kind.startsWith(u"plate")) {
        // Plates are added with an instructor's token, as instructors may keep plates.
        QVERIFY(post(kAddPlate, {{"token", m_jana}, {"plate", name}}).successful());
        if (kind == u"plate change") {
            const QString other =
                post(kAddPlate, {{"token", m_jana}, {"plate", unique("Other")}}).object()["id"].toString();
            second = post(kUpdatePlate, {{"token", m_jana}, {"plate", name}, {"id", other}});
        } else {
            second = post(kAddPlate, {{"token", m_jana}, {"plate", name}});
        }
    } else {
        QVERIFY(!addUserViaApi(name).isEmpty());
        if (kind == u"user rename")
            second = post(
                kUpdateUser,
                {{"token", m_admin}, {"username", name}, {"type", "2"}, {"id", addUserViaApi(unique("other"))}});
        else
            second = post(kAddUser, {{"token", m_admin}, {"username", name}, {"type", "2"}, {"password", "pw"}});
    }
    QCOMPARE(second.object()["successful"], QJsonValue(QStringLiteral("false")));
    // Every duplicate gets the same error text.
    QCOMPARE(second.object()["error"], QJsonValue(QStringLiteral("name already taken")));
}

// A student and a user with an appointment can't be deleted; once the appointment is gone, both
// can.
void TestServerApi::referencedRecordsCannotBeDeleted()
{
    const QString student = addStudent();
    const QString user = addUserViaApi(unique("busy"));
    QVERIFY(!student.isEmpty() && !user.isEmpty());
    // A new student and a new user, so that this appointment is the only reference to either.
    Fields f = with(appointmentFields(m_admin, user), "student_id", student);
    const ApiReply added = post(kAddEvent, f);
    QVERIFY(added.successful());
    const QString appointment = added.object()["activities_id"].toString();

    QCOMPARE(post(kDeleteStudent, {{"id", student}, {"token", m_admin}}).object()["error"],
             QJsonValue("still has appointments"));
    QCOMPARE(post(kDeleteUser, {{"id", user}, {"token", m_admin}}).object()["error"],
             QJsonValue("still has appointments"));
    // Exactly one: the refused deletes left the appointment in place.
    QCOMPARE(events(m_admin, user, "2030-06-15").size(), 1);

    QVERIFY(post(kDeleteEvent, {{"id", appointment}, {"token", m_admin}}).successful());
    QVERIFY(post(kDeleteStudent, {{"id", student}, {"token", m_admin}}).successful());
    QVERIFY(post(kDeleteUser, {{"id", user}, {"token", m_admin}}).successful());
}

void TestServerApi::lastAdministratorStays()
{
    // Only "admin" is an administrator here.
    QCOMPARE(post(kDeleteUser, {{"id", m_adminId}, {"token", m_admin}}).successful(), false);
    // The only administrator can't make himself an instructor either.
    QCOMPARE(
        post(kUpdateUser, {{"token", m_admin}, {"username", "admin"}, {"type", "2"}, {"id", m_adminId}}).successful(),
        false);
    // The refusals left the login working.
    QCOMPARE(m_client->login("admin", "admin-secret").isEmpty(), false);

    // With a second one, the first may step down, and be made one again.
    const QString chiefName = unique(QStringLiteral("chief"));
    const QString second = addUserViaApi(chiefName, true);
    QVERIFY(!second.isEmpty());
    // With a second administrator, the first may become an instructor.
    QVERIFY(
        post(kUpdateUser, {{"token", m_admin}, {"username", "admin"}, {"type", "2"}, {"id", m_adminId}}).successful());
    // The old token stays valid after the change of type and now acts with an instructor's rights:
    // adding a student is allowed, deleting one is not.
    QCOMPARE(post(kAddStudent, {{"token", m_admin}, {"studentname", unique("S")}}).successful(), true);
    QCOMPARE(post(kDeleteStudent, {{"id", addStudent()}, {"token", m_admin}}).successful(), false);
    const QString chief = m_client->login(chiefName, QStringLiteral("pw-") + chiefName);
    QVERIFY(!chief.isEmpty());
    // The new administrator makes "admin" an administrator again.
    QVERIFY(
        post(kUpdateUser, {{"token", chief}, {"username", "admin"}, {"type", "1"}, {"id", m_adminId}}).successful());
    // Then "admin" deletes the second one, leaving "admin" the only administrator again for the
    // later tests.
    QVERIFY(post(kDeleteUser, {{"id", second}, {"token", m_admin}}).successful());
}

// The client predicts a new student's id as the last listed id plus one.
void TestServerApi::addStudentReturnsSequentialId()
{
    // The students list ends with the highest id; with last id 7, the new student must get 8 and
    // be listed last.
    const QJsonArray students = post(kConfig, {{"token", m_jana}}).object()["students"].toArray();
    const qint64 last = students.last()["student_id"].toString().toLongLong();
    const ApiReply reply = post(kAddStudent, {{"token", m_jana}, {"studentname", unique("Neu")}});
    QVERIFY(reply.successful());
    QCOMPARE(reply.object()["student_id"].toString(), QString::number(last + 1));
    QCOMPARE(post(kConfig, {{"token", m_jana}}).object()["students"].toArray().last()["student_id"].toString(),
             QString::number(last + 1));
}

void TestServerApi::counterMovesOnlyOnCalendarChanges_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("moves");
    QTest::addRow("appointment added") << "add" << true;
    QTest::addRow("appointment changed") << "update" << true;
    QTest::addRow("appointment saved unchanged") << "update unchanged" << false;
    QTest::addRow("appointment deleted") << "delete" << true;
    QTest::addRow("student with appointments renamed") << "rename student" << true;
    QTest::addRow("student saved under the same name") << "rename student same" << false;
    QTest::addRow("instructor with appointments renamed") << "rename user" << true;
    QTest::addRow("instructor's password changed") << "password" << false;
    QTest::addRow("student added") << "add student" << false;
    QTest::addRow("plate added") << "add plate" << false;
    QTest::addRow("refused change") << "refused" << false;
    QTest::addRow("reads") << "reads" << false;
}

// Each row makes its own student, user and appointment, then does one action and checks whether
// the counter moved.
void TestServerApi::counterMovesOnlyOnCalendarChanges()
{
    QFETCH(QString, action);
    QFETCH(bool, moves);
    const QString student = addStudent();
    const QString user = addUserViaApi(unique("counted"));
    // Takes the last listed user as the one just added.
    const QString userName =
        post(kConfig, {{"token", m_admin}}).object()["users"].toArray().last()["user_name"].toString();
    const ApiReply added = post(kAddEvent, with(appointmentFields(m_admin, user), "student_id", student));
    QVERIFY(added.successful());
    const QString id = added.object()["activities_id"].toString();
    // A change that repeats every stored value of the appointment.
    Fields unchanged = with(appointmentFields(m_admin, user), "student_id", student);
    unchanged.insert(1, {"activities_id", id});

    const QString before = counter();
    ApiReply reply;
    if (action == u"add")
        reply = post(kAddEvent, with(appointmentFields(m_admin, user), "student_id", student));
    else if (action == u"update")
        reply = post(kUpdateEvent, with(unchanged, "activities_time", "90"));
    else if (action == u"update unchanged")
        reply = post(kUpdateEvent, unchanged);
    else if (action == u"delete")
        reply = post(kDeleteEvent, {{"id", id}, {"token", m_admin}});
    else if (action == u"rename student")
        reply = post(kUpdateStudent, {{"token", m_admin}, {"studentname", unique("Renamed")}, {"id", student}});
    else if (action == u"rename student same") {
        // The student's current name, read from the appointment, so the rename changes nothing.
        const QString name = events(m_admin, user, "2030-06-15").first()["student_name"].toString();
        reply = post(kUpdateStudent, {{"token", m_admin}, {"studentname", name}, {"id", student}});
    } else if (action == u"rename user")
        reply = post(kUpdateUser, {{"token", m_admin}, {"username", unique("renamed")}, {"type", "2"}, {"id", user}});
    else if (action == u"password")
        reply = post(kUpdateUser,
                     {{"token", m_admin}, {"username", userName}, {"type", "2"}, {"id", user}, {"password", "new"}});
    else if (action == u"add student")
        reply = post(kAddStudent, {{"token", m_admin}, {"studentname", unique("S")}});
    else if (action == u"add plate")
        reply = post(kAddPlate, {{"token", m_admin}, {"plate", unique("P")}});
    else if (action == u"refused")
        reply = post(kUpdateEvent, with(unchanged, "activities_date", "2030-13-01"));
    else if (action == u"reads") {
        post(kConfig, {{"token", m_admin}});
        events(m_admin, user, "2030-06-15");
        // Reads, a calendar read and a login leave the counter as it was.
        reply = post(kLogin, {{"username", "jana"}, {"password", "jana-secret"}});
    }
    // Every action, the refused one included, gets status 200.
    QVERIFY(reply.status == 200);
    QCOMPARE(counter() != before, moves);
}

// While the counter cannot be read, polls and events requests fail (500, the
// client keeps its login) instead of answering a made-up value or one kept
// from before; once it can be read again, they answer it. The column is
// renamed from outside, as a damaged or half-migrated database would look;
// on PostgreSQL the writer also notifies, as the schema's triggers do for
// every change of the counter.
void TestServerApi::unreadableCounterIsNeverAnswered()
{
    const QString before = counter();
    QVERIFY(!before.isEmpty());
    QCOMPARE(counter(), before); // now from memory
    const QString connection = QStringLiteral("counter-away");
    QVERIFY(m_server.openSql(connection));
    // Renames the counter column over a separate connection; on PostgreSQL it also notifies the
    // channel the server listens on.
    const auto renameColumn = [&](const char *from, const char *to) {
        QSqlQuery q(QSqlDatabase::database(connection));
        bool done = q.exec(
            QStringLiteral("ALTER TABLE counters RENAME COLUMN %1 TO %2").arg(QLatin1String(from), QLatin1String(to)));
        if (m_server.engine() == ServerProcess::Engine::Postgresql)
            done = done && q.exec(QStringLiteral("NOTIFY kelvra_changes, 'counter'"));
        return done;
    };
    QVERIFY(renameColumn("value", "value_away"));
    // Puts the column back and closes the connection if a check below ends the test early.
    auto mend = qScopeGuard([&] {
        renameColumn("value_away", "value");
        QSqlDatabase::removeDatabase(connection);
    });

    // Memory follows the change at once on SQLite, on PostgreSQL when the
    // notification arrives; until then it answers the true value.
    ApiReply poll;
    // Up to 100 polls 50 ms apart, about five seconds; each poll still answered must give the true
    // value, and the loop ends at the first other status.
    for (int i = 0; i < 100; ++i) {
        poll = post(kNotify, {{"token", m_admin}});
        if (poll.status != 200)
            break;
        QCOMPARE(poll.array().first()["value"].toString(), before);
        QTest::qWait(50);
    }
    QCOMPARE(poll.status, 500);
    // A 500, not an invalid token, so the client keeps its login.
    QVERIFY(!poll.invalidToken());
    QCOMPARE(poll.object()["error"].toString(), QStringLiteral("internal error"));
    QCOMPARE(post(kNotify, {{"token", m_admin}}).status, 500);
    // The events read needs the counter too and fails the same way.
    QCOMPARE(post(kEvents, {{"token", m_admin}, {"id", m_janaId}, {"date", "2030-06-15"}}).status, 500);

    QVERIFY(renameColumn("value_away", "value"));
    // The column is back, so the guard has nothing left to do.
    mend.dismiss();
    QSqlDatabase::removeDatabase(connection);
    // Polls for up to ten seconds until the server reads the counter again.
    QTRY_COMPARE_WITH_TIMEOUT(post(kNotify, {{"token", m_admin}}).status, 200, 10'000);
    // The same value as before: nothing changed in between.
    QCOMPARE(counter(), before);
    QCOMPARE(post(kEvents, {{"token", m_admin}, {"id", m_janaId}, {"date", "2030-06-15"}}).status, 200);
}

// --- tokens and the wire ----------------------------------------------------------

void TestServerApi::tokenEnds_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("valid");
    // 29 idle days keep a token and 31 end it; a password change or a deletion ends it at once, a
    // new name does not.
    QTest::addRow("unused for 29 days") << "29 days" << true;
    QTest::addRow("unused for 31 days") << "31 days" << false;
    QTest::addRow("password changed") << "password" << false;
    QTest::addRow("name changed") << "name" << true;
    QTest::addRow("user deleted") << "deleted" << false;
}

void TestServerApi::tokenEnds()
{
    QFETCH(QString, cause);
    QFETCH(bool, valid);
    // A new user per row, so ending its tokens disturbs no other test.
    const QString name = unique(QStringLiteral("token"));
    const QString id = addUserViaApi(name);
    const QString token = m_client->login(name, QStringLiteral("pw-") + name);
    QVERIFY(!token.isEmpty());
    // The token works before the cause is applied.
    QVERIFY(!post(kNotify, {{"token", token}}).invalidToken());

    // 29 × 24 × 3600 = 2,505,600 seconds.
    if (cause == u"29 days")
        setTokenAge(id, 29LL * 24 * 3600);
    else if (cause == u"31 days")
        setTokenAge(id, 31LL * 24 * 3600);
    else if (cause == u"password")
        QVERIFY(post(kUpdateUser,
                     {{"token", m_admin}, {"username", name}, {"type", "2"}, {"id", id}, {"password", "new-pw"}})
                    .successful());
    else if (cause == u"name")
        QVERIFY(
            post(kUpdateUser, {{"token", m_admin}, {"username", name + u'2'}, {"type", "2"}, {"id", id}}).successful());
    else if (cause == u"deleted")
        QVERIFY(post(kDeleteUser, {{"id", id}, {"token", m_admin}}).successful());

    // Both a poll and an events read must agree on the token's state.
    QCOMPARE(post(kNotify, {{"token", token}}).invalidToken(), !valid);
    QCOMPARE(post(kEvents, {{"token", token}, {"id", id}, {"date", "2030-06-15"}}).invalidToken(), !valid);
    // After a password change the old password fails and the new one logs in.
    if (cause == u"password") {
        QVERIFY(m_client->login(name, QStringLiteral("pw-") + name).isEmpty());
        QVERIFY(!m_client->login(name, QStringLiteral("new-pw")).isEmpty());
    }
}

void TestServerApi::oversizedBodyRefused()
{
    // 64 KiB, 65,536 bytes.
    const QByteArray limit(64 * 1024, 'a');
    // "token=" (6) plus the 64-digit token plus "&x=" (3) is 73 bytes, so the whole body is
    // exactly 65,536 bytes and must be accepted.
    const ApiReply atLimit = m_client->send("POST", kNotify,
                                            "token=" + m_admin.toLatin1() + "&x=" + limit.left(limit.size() - 73));
    QCOMPARE(atLimit.status, 200);
    // The prefix alone makes this body longer than 64 KiB, which must give 413.
    const ApiReply over = m_client->send("POST", kAddStudent,
                                         "token=" + m_admin.toLatin1() + "&studentname=Big&info=" + limit);
    QCOMPARE(over.status, 413);
    // The refused student was not added.
    QVERIFY(!post(kConfig, {{"token", m_admin}}).body.contains("\"Big\""));
    // A huge announced length is refused before any of it arrives.
    const QByteArray raw = m_client->raw("POST /api/addstudent/index.php HTTP/1.1\r\nHost: localhost\r\n"
                                         "Content-Length: 100000000\r\n\r\ntoken=");
    QVERIFY2(raw.startsWith("HTTP/1.1 413 "), raw.constData());
}

void TestServerApi::garbageOnTheWire_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("statusLine");
    // Every malformed request below starts from this head; "Connection: close" makes the server
    // close the connection after its reply.
    const QByteArray head = "POST /api/addstudent/index.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    QTest::addRow("not HTTP at all") << QByteArray("\x16\x03\x01garbage\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("request line without version")
        << QByteArray("POST /api/login/index.php\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("unknown HTTP version") << QByteArray("POST / HTTP/3.0\r\n\r\n") << QByteArray("HTTP/1.1 505 ");
    QTest::addRow("header without colon") << QByteArray(head + "Nonsense\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("negative length") << QByteArray(head + "Content-Length: -5\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("two different lengths")
        << QByteArray(head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::addRow("chunked body") << QByteArray(head + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                  << QByteArray("HTTP/1.1 411 ");
    // 20,000 bytes of header that never end give 431.
    QTest::addRow("headers without end") << QByteArray(head + QByteArray(20'000, 'x')) << QByteArray("HTTP/1.1 431 ");
    const QByteArray badForm = "token=x&studentname=%ZZ";
    // A broken percent escape or binary bytes still reach the endpoint, which answers 200 with a
    // refusal.
    QTest::addRow("broken percent escape in the form")
        << QByteArray(head + "Content-Length: " + QByteArray::number(badForm.size()) + "\r\n\r\n" + badForm)
        << QByteArray("HTTP/1.1 200 ");
    // The explicit size keeps the NUL byte: 20 characters of text plus 4 bytes is 24.
    const QByteArray binary = QByteArray("token=x&studentname=\xff\xfe\x00\x01", 24);
    QTest::addRow("binary bytes in the form")
        << QByteArray(head + "Content-Length: " + QByteArray::number(binary.size()) + "\r\n\r\n" + binary)
        << QByteArray("HTTP/1.1 200 ");
}

void TestServerApi::garbageOnTheWire()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, statusLine);
    const QByteArray configBefore = post(kConfig, {{"token", m_admin}}).body;
    // Sent as bytes over a TLS connection, bypassing the client's own HTTP.
    const QByteArray reply = m_client->raw(bytes);
    QVERIFY2(reply.startsWith(statusLine), reply.constData());
    // A 200 here must be a refusal.
    if (statusLine.contains("200"))
        QVERIFY2(reply.contains(R"("successful":"false")"), reply.constData());
    // Nothing was stored.
    QCOMPARE(post(kConfig, {{"token", m_admin}}).body, configBefore);
    // The server is still there for everybody else.
    QCOMPARE(post(kNotify, {{"token", m_admin}}).status, 200);
}

// Stopped with SIGTERM and started again on the same database, the server
// still knows every change, every token and the counter.
void TestServerApi::restartKeepsEverything()
{
    // Leaves an appointment, a student, a plate and the counter to compare after the restart.
    const QString appointment = addAppointment(m_janaId, "2030-09-01");
    const QString student = addStudent(unique("Bleibt"));
    QVERIFY(post(kAddPlate, {{"token", m_jana}, {"plate", "HH-KV 42"}}).successful());
    QVERIFY(!appointment.isEmpty() && !student.isEmpty());
    const QByteArray config = post(kConfig, {{"token", m_jana}}).body;
    const QByteArray listed = post(kEvents, {{"token", m_jana}, {"id", m_janaId}, {"date", "2030-09-01"}}).body;
    const QString count = counter();

    // True only when the server ended with exit code 0.
    QVERIFY2(m_server.stop(), "the server did not end cleanly on SIGTERM");
    // The request log names the path and status of each request but neither a token nor a
    // password.
    QVERIFY(m_server.log().contains("POST /api/notify/index.php 200 "));
    QVERIFY(!m_server.log().contains(m_admin.toLatin1()));
    QVERIFY(!m_server.log().contains("admin-secret"));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // A new client from the new base URL, since each start picks a free port.
    m_client = std::make_unique<ApiClient>(m_server.baseUrl(), ServerProcess::caFile());

    // The same config and events replies, byte for byte, and the old tokens still work.
    QCOMPARE(post(kConfig, {{"token", m_jana}}).body, config);
    QCOMPARE(post(kEvents, {{"token", m_jana}, {"id", m_janaId}, {"date", "2030-09-01"}}).body, listed);
    QCOMPARE(counter(), count);
}

// For load balancers: no token, plain "ok" while the database answers.
void TestServerApi::healthCheck()
{
    // GET only and without a token; POST gives 405 and a trailing slash 404.
    const ApiReply up = m_client->send("GET", kHealth, {});
    QCOMPARE(up.status, 200);
    QCOMPARE(up.body, QByteArray("ok"));
    QCOMPARE(m_client->send("POST", kHealth, {}).status, 405);
    QCOMPARE(m_client->send("GET", "/health/", {}).status, 404);
}

// A server killed outright (no chance to flush anything) has still stored
// every change it answered as successful.
void TestServerApi::killedServerLosesNoAcknowledgedWrite()
{
    QStringList acknowledged;
    for (int i = 0; i < 20; ++i) {
        // Twenty appointments on 2031-02-01 to 2031-02-20; the day is padded to two digits, so i =
        // 0 gives "01".
        const QString id = addAppointment(m_tobiasId, QStringLiteral("2031-02-%1").arg(1 + i, 2, 10, QLatin1Char('0')));
        QVERIFY(!id.isEmpty());
        acknowledged << id;
    }
    QVERIFY(post(kAddPlate, {{"token", m_jana}, {"plate", "K-ILL 9"}}).successful());
    const QString count = counter();
    // SIGKILL: the server gets no chance to finish anything.
    m_server.kill();

    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_client = std::make_unique<ApiClient>(m_server.baseUrl(), ServerProcess::caFile());
    QStringList listed;
    // The window around 2031-02-10 runs from 2030-11-10 to 2031-05-17, so it covers all of
    // February.
    for (const QJsonValue &e : events(m_admin, m_tobiasId, "2031-02-10"))
        listed << e["activities_id"].toString();
    for (const QString &id : acknowledged)
        QVERIFY2(listed.contains(id), qPrintable(id));
    QVERIFY(post(kConfig, {{"token", m_admin}}).body.contains("K-ILL 9"));
    // The counter is kept as well.
    QCOMPARE(counter(), count);
}

// Builds main() with a QCoreApplication: no GUI is needed.
QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_server_api.moc"
