// The phone view's server side over real HTTPS on loopback: the security
// header on every answer under /m/, the sign-in with its session cookie (and
// the login's lockout), which requests the cookie is taken from (the view's
// own script, from its own origin) and where never (the API), the seven
// days' list for instructors and administrators, the paid/note write done
// once per write id, and the session's end by logout, idleness and age.
// CTest runs the class once per database engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace endpoint;

namespace {

// Connection name under which initTestCase opens the test's own database connection; column() and
// the age lambda in sessionEnds look the connection up by this name, so all three must agree.
const QString kSql = QStringLiteral("phone-test");
// The day every appointment here is put on, and the default `from` of list();
// listShowsSevenDaysOfOneCalendar derives its edge days from it: plus 6 gives 2030-06-21, the last
// day shown, and plus 7 gives 2030-06-22, the first day left out.
const QString kDay = QStringLiteral("2030-06-15");

using Headers = ApiClient::Headers;

} // namespace

// Qt Test runs these slots in the order declared, after initTestCase, and later cases build on
// what earlier ones left behind: the writes raise the version of Jana's appointment, and the
// lockout case leaves lena locked out.
class TestServerPhone final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Opens the school and the SQL connection, signs jana in once and puts one appointment each in
    // jana's and tobias's calendars; most later cases reuse that cookie and those two ids rather
    // than making their own.
    void initTestCase();

    void securityHeaderOnEverything_data();
    void securityHeaderOnEverything();
    // Checks the 301 itself, which send() cannot show because the client follows the redirect.
    void redirectCarriesTheHeader();
    void signInSetsAHostOnlyCookie();
    // Uses lena, an instructor who exists only for this case, so locking her out leaves jana,
    // tobias and admin free to sign in everywhere else.
    void wrongPasswordsLockThePhoneOutToo();
    void requestsNotFromTheViewAreRefused_data();
    void requestsNotFromTheViewAreRefused();
    void apiNeverTakesTheCookie();
    void listShowsSevenDaysOfOneCalendar();
    void writeIsDoneOncePerWriteId();
    void staleWriteChangesNothing();
    void writeRefusals_data();
    void writeRefusals();
    void sessionEnds_data();
    void sessionEnds();

private:
    // The view's own request: its header, from its own origin.
    Headers own(const QByteArray &cookie = {}) const;
    // The base URL without its trailing slash, which is the form an Origin header has; the refusal
    // rows send it as it is and also with http: in place of https:, so only an exact match can
    // pass.
    QString origin() const { return m_school.server.baseUrl().toString(QUrl::StripTrailingSlash); }
    // Signs name in through the view; the cookie ("name=value"), or empty.
    QByteArray signIn(const QString &name, const QString &password) const;
    // The query is appended as it stands, so callers pass it already encoded; the default starts
    // the week at kDay.
    ApiReply list(const QByteArray &cookie, const QString &query = QStringLiteral("from=2030-06-15")) const;
    ApiReply write(const QByteArray &cookie, const Fields &fields) const;
    // Reads the first column of the first row on the test's own connection, bypassing the server.
    QVariant column(const QString &sql) const;

    // Besides jana, tobias and admin, whom the cases sign in by name, the school gets the extra
    // instructor lena used by the lockout case.
    School m_school{{.moreInstructors = {QStringLiteral("lena")}}};
    // Jana's cookie as "name=value", made once and sent by most cases; it has to stay valid to the
    // end, which is why sessionEnds ages only tobias's rows and ends only his sessions.
    QByteArray m_jana;
    // Jana may write this one; the write cases change its paid mark, note and version in turn.
    QString m_janasAppointment;
    // Jana never gets to change this one: writeRefusals checks that its paid mark is still 0 after
    // every refused row.
    QString m_tobiasAppointment;
};

void TestServerPhone::initTestCase()
{
    // Nothing else can run without the server and database, so failing here stops the class, with
    // the school's own error text as the message.
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
    // The test's direct line to the database, used to read rows and to age sessions without going
    // through the server.
    QVERIFY(m_school.server.openSql(kSql));
    // An empty cookie here would make every later case fail for want of a session, so the class
    // stops at once instead.
    m_jana = signIn(QStringLiteral("jana"), QStringLiteral("jana-secret"));
    QVERIFY(!m_jana.isEmpty());
    // addAppointment gives the new row's id, or empty on failure, which the check two lines down
    // catches.
    m_janasAppointment = m_school.addAppointment(m_school.janaId, kDay);
    m_tobiasAppointment = m_school.addAppointment(m_school.tobiasId, kDay);
    QVERIFY(!m_janasAppointment.isEmpty() && !m_tobiasAppointment.isEmpty());
}

Headers TestServerPhone::own(const QByteArray &cookie) const
{
    // The two marks the server asks of the view: the refusal rows show that leaving out either
    // one, or giving any other Sec-Fetch-Site, gets 403.
    Headers headers{{"X-Kelvra-Phone", "1"}, {"Sec-Fetch-Site", "same-origin"}};
    // With no cookie no Cookie header is sent at all, so "signed out" rows, such as the 401 for
    // the list, really have no session.
    if (!cookie.isEmpty())
        headers.append({"Cookie", cookie});
    return headers;
}

QByteArray TestServerPhone::signIn(const QString &name, const QString &password) const
{
    // No cookie yet, but the view's header is still needed: the row "login without the header"
    // shows a login without it gets 403.
    const ApiReply reply = m_school.client->post(QStringLiteral("/m/api/login"),
                                                 {{"username", name}, {"password", password}}, own());
    // A wrong password or a locked-out name gives an empty cookie, which callers test with
    // isEmpty().
    if (!reply.successful())
        return {};
    // Keeps what comes before the first ';' of "__Host-kelvra=<64 hex>; Path=/; …", i.e.
    // "name=value", which is exactly what a Cookie header carries.
    return reply.header("Set-Cookie").split(';').first();
}

ApiReply TestServerPhone::list(const QByteArray &cookie, const QString &query) const
{
    // A GET with an empty body; the cookie rides in the view's headers.
    return m_school.client->send("GET", QStringLiteral("/m/api/list?") + query, {}, own(cookie));
}

ApiReply TestServerPhone::write(const QByteArray &cookie, const Fields &fields) const
{
    // Fields are form-encoded by the client; the session comes only from the cookie, never from a
    // field.
    return m_school.client->post(QStringLiteral("/m/api/write"), fields, own(cookie));
}

QVariant TestServerPhone::column(const QString &sql) const
{
    // Opened on the named connection, so it sees the same tables the server writes to.
    QSqlQuery q(QSqlDatabase::database(kSql));
    // On a failed query or an empty result this gives an invalid QVariant, whose toInt() is 0 and
    // toString() empty; writeIsDoneOncePerWriteId checks the version for emptiness to catch
    // exactly that.
    if (!q.exec(sql) || !q.next())
        return {};
    return q.value(0);
}

// --- the header ------------------------------------------------------------------

void TestServerPhone::securityHeaderOnEverything_data()
{
    // Each row is a request, whether to send jana's cookie and the status it must get; the header
    // checks run on whatever status comes back, so 401, 404 and 405 answers must carry the policy
    // too.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<int>("status");
    QTest::newRow("page") << QByteArray("GET") << "/m/" << false << 200;
    QTest::newRow("script") << QByteArray("GET") << "/m/app.js" << false << 200;
    QTest::newRow("service worker") << QByteArray("GET") << "/m/sw.js" << false << 200;
    QTest::newRow("manifest") << QByteArray("GET") << "/m/manifest.webmanifest" << false << 200;
    QTest::newRow("icon") << QByteArray("GET") << "/m/icon-192.png" << false << 200;
    // A file name unknown under /m/ is a 404 that still has the full header set.
    QTest::newRow("unknown file") << QByteArray("GET") << "/m/nothing.js" << false << 404;
    // The page answers only GET; a POST gets 405, with the header.
    QTest::newRow("page posted") << QByteArray("POST") << "/m/" << false << 405;
    // Sent on to /m/ (the client follows the redirect; redirectCarriesTheHeader checks the 301).
    QTest::newRow("without slash") << QByteArray("GET") << "/m" << false << 200;
    // No cookie: the API answers 401, and that refusal also carries the policy and no-store.
    QTest::newRow("list signed out") << QByteArray("GET") << "/m/api/list" << false << 401;
    QTest::newRow("list") << QByteArray("GET") << "/m/api/list?from=2030-06-15" << true << 200;
    // The changes route takes no query here and still answers 200 for a signed-in user.
    QTest::newRow("changes") << QByteArray("GET") << "/m/api/changes" << true << 200;
    QTest::newRow("unknown route") << QByteArray("GET") << "/m/api/nothing" << true << 404;
}

void TestServerPhone::securityHeaderOnEverything()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, withSession);
    QFETCH(int, status);
    // The same request with or without a session, so rows differ only in method, path and cookie.
    const ApiReply reply = m_school.client->send(method, path, {}, own(withSession ? m_jana : QByteArray()));
    QCOMPARE(reply.status, status);
    const QByteArray policy = reply.header("Content-Security-Policy");
    // Each directive is matched as a substring of the whole policy; the trailing ';' on the script
    // and style entries means nothing may follow 'self' in those directives, and that neither may
    // be the policy's last.
    for (const char *directive :
         {"default-src 'none'", "frame-ancestors 'none'", "base-uri 'none'", "object-src 'none'",
          "require-trusted-types-for 'script'", "script-src 'self';", "style-src 'self';"})
        QVERIFY2(policy.contains(directive), directive);
    // Checked over the whole policy, so no directive may allow inline code.
    QVERIFY(!policy.contains("unsafe-inline"));
    QCOMPARE(reply.header("Referrer-Policy"), QByteArray("no-referrer"));
    QCOMPARE(reply.header("X-Content-Type-Options"), QByteArray("nosniff"));
    // Only the form of the value is fixed, not the length of max-age.
    QVERIFY(reply.header("Strict-Transport-Security").startsWith("max-age="));
    QCOMPARE(reply.header("Cross-Origin-Opener-Policy"), QByteArray("same-origin"));
    // What carries appointments is never stored.
    if (path.startsWith(QLatin1String("/m/api/")))
        QCOMPARE(reply.cacheControl, QByteArray("no-store"));
}

void TestServerPhone::redirectCarriesTheHeader()
{
    // The raw request skips the client's redirect-following, so the 301 and its own headers can be
    // read; Connection: close asks the server to end the connection after this one answer.
    const QByteArray answer = m_school.client->raw("GET /m HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 301 "), answer.constData());
    // The Location is the relative path /m/, so the redirect stays on the same origin.
    QVERIFY(answer.contains("\r\nLocation: /m/\r\n"));
    // The redirect carries the same policy, starting with default-src 'none', as the pages it
    // leads to.
    QVERIFY(answer.contains("\r\nContent-Security-Policy: default-src 'none';"));
    QVERIFY(answer.contains("\r\nReferrer-Policy: no-referrer\r\n"));
}

// --- signing in ---------------------------------------------------------------------

void TestServerPhone::signInSetsAHostOnlyCookie()
{
    // One wrong guess for tobias; the next request shows it does not stop his correct sign-in.
    const ApiReply wrong = m_school.client->post(QStringLiteral("/m/api/login"),
                                                 {{"username", "tobias"}, {"password", "nope"}}, own());
    QCOMPARE(wrong.object().value("error").toString(), QStringLiteral("wrong user name or password"));
    // A failed login sets no cookie at all.
    QVERIFY(wrong.header("Set-Cookie").isEmpty());

    const ApiReply right = m_school.client->post(QStringLiteral("/m/api/login"),
                                                 {{"username", "tobias"}, {"password", "tobias-secret"}}, own());
    QVERIFY(right.successful());
    QCOMPARE(right.object().value("user_id").toString(), m_school.tobiasId);
    const QByteArray cookie = right.header("Set-Cookie");
    // The name must be exactly __Host-kelvra, and the value 64 lowercase hex characters followed
    // by "; "; the __Host- prefix only works with Secure, Path=/ and no Domain, which the next
    // checks confirm.
    QVERIFY2(QRegularExpression(QStringLiteral("^__Host-kelvra=[0-9a-f]{64}; "))
                 .match(QString::fromLatin1(cookie))
                 .hasMatch(),
             cookie.constData());
    // Splitting on ';' leaves a leading space on each attribute, hence the " " prepended; list
    // elements must match whole, so "SameSite=Lax" or "Path=/m" would fail.
    const QList<QByteArray> attributes = cookie.split(';');
    for (const char *attribute : {"Path=/", "Secure", "HttpOnly", "SameSite=Strict"})
        QVERIFY2(attributes.contains(QByteArray(" ") + attribute), attribute);
    QVERIFY(!cookie.contains("Domain"));
    // The session is kept as a hash, never as the cookie's value.
    const QByteArray value = cookie.split(';').first().split('=').last();
    // No stored session hash equals the raw value, so reading the table does not yield a usable
    // cookie.
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM phone_sessions WHERE session_hash = '%1'")
                        .arg(QString::fromLatin1(value)))
                 .toInt(),
             0);
    // The list is not in the login's answer: it is only in no-store answers.
    QVERIFY(!right.body.contains("appointments"));
}

void TestServerPhone::wrongPasswordsLockThePhoneOutToo()
{
    // Guesses through the desktop's login count against the phone's, and
    // the other way round: one count per user name.
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_school.client->login(QStringLiteral("lena"), QStringLiteral("wrong")).isEmpty());
    // Two more through the phone, five wrong guesses in all for lena.
    for (int i = 0; i < 2; ++i)
        QVERIFY(signIn(QStringLiteral("lena"), QStringLiteral("wrong")).isEmpty());
    // Now the right password is refused through the phone, although only two of the five guesses
    // were made there: the count is shared.
    QVERIFY(signIn(QStringLiteral("lena"), QStringLiteral("lena-secret")).isEmpty());
    // And the desktop refuses the right password too, so the lock holds both ways; no later case
    // uses lena.
    QVERIFY(m_school.client->login(QStringLiteral("lena"), QStringLiteral("lena-secret")).isEmpty());
}

// --- where the cookie counts ------------------------------------------------------------

void TestServerPhone::requestsNotFromTheViewAreRefused_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("status");
    // Data functions run right before their test, after initTestCase, so m_jana is already set
    // here.
    const QByteArray cookie = m_jana;
    const QByteArray sameOrigin = origin().toLatin1();
    // The view's header and jana's cookie but no Sec-Fetch-Site; the rows below add one, or an
    // Origin, to it.
    const Headers header{{"X-Kelvra-Phone", "1"}, {"Cookie", cookie}};
    // A form of another site: no header of ours, the browser says cross-site.
    QTest::newRow("cross-site form") << QByteArray("POST") << "/m/api/write"
                                     << Headers{{"Sec-Fetch-Site", "cross-site"}, {"Cookie", cookie}} << 403;
    // Right fetch site but no view header: still refused.
    QTest::newRow("without the view's header") << QByteArray("POST") << "/m/api/write"
                                               << Headers{{"Sec-Fetch-Site", "same-origin"}, {"Cookie", cookie}} << 403;
    QTest::newRow("header but cross-site")
        << QByteArray("POST") << "/m/api/write" << header + Headers{{"Sec-Fetch-Site", "cross-site"}} << 403;
    // same-site is not enough; only same-origin passes.
    QTest::newRow("header but same-site")
        << QByteArray("POST") << "/m/api/write" << header + Headers{{"Sec-Fetch-Site", "same-site"}} << 403;
    // With Sec-Fetch-Site missing, the server falls back on Origin, and with neither present it
    // refuses.
    QTest::newRow("no fetch site, no origin") << QByteArray("POST") << "/m/api/write" << header << 403;
    QTest::newRow("no fetch site, other origin")
        << QByteArray("POST") << "/m/api/write" << header + Headers{{"Origin", "https://evil.example"}} << 403;
    // The own host and port under http: is a different origin and is refused.
    QTest::newRow("no fetch site, own origin over http")
        << QByteArray("POST") << "/m/api/write"
        << header + Headers{{"Origin", QByteArray(sameOrigin).replace("https:", "http:")}} << 403;
    // The one row that passes: the exact own origin and no Sec-Fetch-Site; its write really
    // changes Jana's note.
    QTest::newRow("no fetch site, own origin")
        << QByteArray("POST") << "/m/api/write" << header + Headers{{"Origin", sameOrigin}} << 200;
    // The write route only takes POST, even from the view.
    QTest::newRow("write as GET") << QByteArray("GET") << "/m/api/write"
                                  << header + Headers{{"Sec-Fetch-Site", "same-origin"}} << 405;
    // Login is guarded like the rest: a same-origin POST without the view's header gets 403 before
    // any name or password is looked at.
    QTest::newRow("login without the header")
        << QByteArray("POST") << "/m/api/login" << Headers{{"Sec-Fetch-Site", "same-origin"}} << 403;
    QTest::newRow("logout cross-site") << QByteArray("POST") << "/m/api/logout"
                                       << header + Headers{{"Sec-Fetch-Site", "cross-site"}} << 403;
    // List without the view's header and without a fetch site: refused, though the cookie is
    // valid.
    QTest::newRow("list without the header")
        << QByteArray("GET") << "/m/api/list" << Headers{{"Cookie", cookie}} << 403;
    QTest::newRow("list cross-site") << QByteArray("GET") << "/m/api/list"
                                     << header + Headers{{"Sec-Fetch-Site", "cross-site"}} << 403;
}

void TestServerPhone::requestsNotFromTheViewAreRefused()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(Headers, headers);
    QFETCH(int, status);
    // The counter moves with each write (writeIsDoneOncePerWriteId shows this), so an unchanged
    // value means the refused request changed nothing.
    const QString before = m_school.counter();
    // Every row sends this body: a valid write with no version, a fresh write id so the one row
    // that passes is no repeat, and a unique note; login and list rows are refused before the body
    // matters.
    const QByteArray body = ApiClient::encode({{"id", m_janasAppointment},
                                               {"write_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                               {"note", unique("x")}});
    const ApiReply reply = m_school.client->send(method, path, body, headers);
    QCOMPARE(reply.status, status);
    // Only refusals are checked; the row with 200 does move the counter.
    if (status != 200)
        QCOMPARE(m_school.counter(), before);
}

void TestServerPhone::apiNeverTakesTheCookie()
{
    // The 64 hex characters of jana's session, taken from after the '='.
    const QByteArray value = m_jana.split('=').last();
    const Fields events{{"id", m_school.janaId}, {"date", kDay}};
    // The cookie in its header, and its value as a token.
    QVERIFY(m_school.client->post(kEvents, events, {{"Cookie", m_jana}}).invalidToken());
    // The session value given as a desktop token is not accepted either.
    QVERIFY(m_school.client->post(kEvents, with(events, "token", QString::fromLatin1(value)), {{"Cookie", m_jana}})
                .invalidToken());
    // The notify route refuses it the same way.
    QVERIFY(m_school.client->post(kNotify, {{"token", QString::fromLatin1(value)}}).invalidToken());
    // And a token is no cookie.
    QCOMPARE(list("__Host-kelvra=" + m_school.jana.toLatin1()).status, 401);
}

// --- the list ------------------------------------------------------------------------------

void TestServerPhone::listShowsSevenDaysOfOneCalendar()
{
    // 2030-06-21, the seventh day of the week that starts at kDay.
    const QString lateDay = QDate::fromString(kDay, Qt::ISODate).addDays(6).toString(Qt::ISODate);
    // 2030-06-22, one day past the week, and so left out of the list.
    const QString outside = QDate::fromString(kDay, Qt::ISODate).addDays(7).toString(Qt::ISODate);
    // Both stay in jana's calendar for the cases after this one.
    const QString late = m_school.addAppointment(m_school.janaId, lateDay);
    const QString tooLate = m_school.addAppointment(m_school.janaId, outside);
    QVERIFY(!late.isEmpty() && !tooLate.isEmpty());

    const ApiReply jana = list(m_jana);
    QCOMPARE(jana.status, 200);
    const QJsonObject answer = jana.object();
    // With no user given, the list is the caller's own calendar.
    QCOMPARE(answer.value("calendar_id").toString(), m_school.janaId);
    QCOMPARE(answer.value("from").toString(), kDay);
    // `to` is the last day included, not the first day left out.
    QCOMPARE(answer.value("to").toString(), lateDay);
    // The list carries the school's counter as it stands.
    QCOMPARE(answer.value("counter").toString(), m_school.counter());
    // Only an administrator's answer has the instructors list (see the administrator check further
    // down).
    QVERIFY(!answer.contains("instructors"));
    QStringList ids;
    for (const QJsonValue &row : answer.value("appointments").toArray())
        ids << row["id"].toString();
    QVERIFY(ids.contains(m_janasAppointment));
    QVERIFY(ids.contains(late));
    QVERIFY(!ids.contains(tooLate));
    QVERIFY(!ids.contains(m_tobiasAppointment));
    // These fields come back as JSON strings, not numbers, which is why they are compared with
    // toString(); the values are the ones addAppointment gives.
    const QJsonObject first = answer.value("appointments").toArray().first().toObject();
    QCOMPARE(first.value("start").toString(), QStringLiteral("08:30"));
    QCOMPARE(first.value("minutes").toString(), QStringLiteral("45"));
    QCOMPARE(first.value("place").toString(), QStringLiteral("Schule"));
    QCOMPARE(first.value("practical").toString(), QStringLiteral("1"));
    QVERIFY(first.value("color").toString().startsWith(u'#'));

    // An instructor sees no other calendar; an administrator picks any.
    QCOMPARE(list(m_jana, "from=2030-06-15&user=" + m_school.tobiasId).status, 403);
    // A fresh admin session; no wrong guesses are ever made for admin, so this works.
    const QByteArray admin = signIn(QStringLiteral("admin"), QStringLiteral("admin-secret"));
    const QJsonObject tobias = list(admin, "from=2030-06-15&user=" + m_school.tobiasId).object();
    QCOMPARE(tobias.value("calendar_name").toString(), QStringLiteral("tobias"));
    QCOMPARE(tobias.value("appointments").toArray().first()["id"].toString(), m_tobiasAppointment);
    // At least jana, tobias and lena are instructors, so the administrator's list has three or
    // more.
    QVERIFY(tobias.value("instructors").toArray().size() >= 3);
    // An id with no user behind it is refused by name, not shown as an empty calendar.
    QCOMPARE(list(admin, "from=2030-06-15&user=999999").object().value("error").toString(),
             QStringLiteral("unknown user"));
    // February 30 has the right shape but is no real date, so the date is checked as a calendar
    // day.
    QCOMPARE(list(m_jana, "from=2030-02-30").object().value("error").toString(),
             QStringLiteral("malformed field from"));
}

// --- the write ------------------------------------------------------------------------------

void TestServerPhone::writeIsDoneOncePerWriteId()
{
    const QString before = m_school.counter();
    // A fresh write id, so the first send is a new write, not a repeat.
    const QString writeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The version the phone showed (earlier cases may have changed it).
    const QString version = column("SELECT version FROM appointments WHERE id = " + m_janasAppointment).toString();
    QVERIFY(!version.isEmpty());
    // The note holds markup, quotes and an emoji; the check on the stored row compares it byte for
    // byte with what was sent, so it must be stored exactly as given.
    const Fields fields{{"id", m_janasAppointment},
                        {"write_id", writeId},
                        {"version", version},
                        {"paid", "1"},
                        {"note", "Treffpunkt <script>alert(1)</script> \"Tor 2\" 🚗"}};
    const ApiReply first = write(m_jana, fields);
    QVERIFY2(first.successful(), first.body.constData());
    // repeated is "0" on the first send of a write id.
    QCOMPARE(first.object().value("repeated").toString(), QStringLiteral("0"));
    QCOMPARE(first.object().value("appointment")["paid"].toString(), QStringLiteral("1"));
    const QString after = m_school.counter();
    QVERIFY(after != before);
    QCOMPARE(column("SELECT paid FROM appointments WHERE id = " + m_janasAppointment).toInt(), 1);
    QCOMPARE(column("SELECT note FROM appointments WHERE id = " + m_janasAppointment).toString(), fields.last().second);
    // The desktop sees it at its next poll.
    const QJsonArray events = m_school.events(m_school.jana, m_school.janaId, kDay);
    for (const QJsonValue &e : events)
        if (e["activities_id"].toString() == m_janasAppointment)
            QCOMPARE(e["activity_payment"].toString(), QStringLiteral("1"));

    // Sent again (the answer was lost): nothing is done twice, also when an
    // administrator changed the appointment in between.
    const ApiReply admin = m_school.post(kUpdateEvent, with(with(m_school.appointment(m_school.admin, m_school.janaId),
                                                                 "activities_id", m_janasAppointment),
                                                            "activity_payment", "0"));
    QVERIFY(admin.successful());
    // The counter after the administrator's change, and so the one the repeated write must leave
    // alone.
    const QString changedByAdmin = m_school.counter();
    // The same fields with the same write id, as if the first answer had been lost.
    const ApiReply again = write(m_jana, fields);
    QVERIFY(again.successful());
    QCOMPARE(again.object().value("repeated").toString(), QStringLiteral("1"));
    // The repeat answers with the appointment as it is now (paid 0 from the administrator), not
    // with what the write asked for.
    QCOMPARE(again.object().value("appointment")["paid"].toString(), QStringLiteral("0"));
    QCOMPARE(m_school.counter(), changedByAdmin);

    // Only the note: the paid mark stays.
    const ApiReply note = write(m_jana, {{"id", m_janasAppointment},
                                         {"write_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                         {"note", "nur die Notiz"}});
    QVERIFY(note.successful());
    QCOMPARE(note.object().value("appointment")["note"].toString(), QStringLiteral("nur die Notiz"));
    QCOMPARE(note.object().value("appointment")["paid"].toString(), QStringLiteral("0"));
}

// A write made on a version that is no longer current changes nothing and
// shows the appointment as it is now, and who changed it; one on the current
// version is a change like the desktop's, with its line of history.
void TestServerPhone::staleWriteChangesNothing()
{
    // A new appointment, so the versions here start over: 1 on creation, 2 after the
    // administrator's change below, as the stale answer shows.
    const QString id = m_school.addAppointment(m_school.janaId, kDay);
    QVERIFY(!id.isEmpty());
    const ApiReply admin = m_school.post(
        kUpdateEvent,
        with(with(m_school.appointment(m_school.admin, m_school.janaId), "activities_id", id), "info", "vom Büro"));
    QVERIFY(admin.successful());
    const QString before = m_school.counter();

    // Version 1 is the one before the administrator's change, so this write is stale.
    const ApiReply stale = write(m_jana, {{"id", id},
                                          {"write_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                          {"version", "1"},
                                          {"paid", "1"}});
    const QJsonObject answer = stale.object();
    // successful comes as the string "false", not a JSON bool.
    QCOMPARE(answer.value("successful").toString(), QStringLiteral("false"));
    QCOMPARE(answer.value("error").toString(), QStringLiteral("stale"));
    // changed_by names who made the current version, so the phone can show it.
    QCOMPARE(answer.value("changed_by").toString(), QStringLiteral("admin"));
    QCOMPARE(answer.value("version").toString(), QStringLiteral("2"));
    QCOMPARE(answer.value("current")["note"].toString(), QStringLiteral("vom Büro"));
    QCOMPARE(answer.value("current")["version"].toString(), QStringLiteral("2"));
    QCOMPARE(answer.value("current")["paid"].toString(), QStringLiteral("0"));
    QCOMPARE(m_school.counter(), before);
    // The paid mark in the database is still 0.
    QCOMPARE(column("SELECT paid FROM appointments WHERE id = " + id).toInt(), 0);

    // Version 2 is current, so the write goes through and the version becomes 3.
    const ApiReply current = write(m_jana, {{"id", id},
                                            {"write_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                            {"version", "2"},
                                            {"paid", "1"}});
    QVERIFY2(current.successful(), current.body.constData());
    QCOMPARE(current.object().value("appointment")["version"].toString(), QStringLiteral("3"));
    // The newest 'changed' history line (line DESC, first row) names jana.
    QCOMPARE(column("SELECT user_name FROM appointment_history WHERE appointment_id = " + id
                    + " AND action = 'changed' ORDER BY line DESC")
                 .toString(),
             QStringLiteral("jana"));
    // The history records the change under the desktop's field name activity_payment, like a
    // desktop change.
    QVERIFY(column("SELECT changes FROM appointment_history WHERE appointment_id = " + id + " ORDER BY line DESC")
                .toString()
                .contains(QLatin1String("activity_payment")));

    // Deleted since: the phone's list no longer has it, and a write finds it gone.
    QVERIFY(m_school.post(kDeleteEvent, {{"token", m_school.admin}, {"id", id}}).successful());
    // No version is sent; the row is gone, so the answer is "not found", not "stale".
    const ApiReply gone = write(
        m_jana, {{"id", id}, {"write_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"paid", "0"}});
    QCOMPARE(gone.object().value("error").toString(), QStringLiteral("not found"));
    // The deleted appointment is no longer in jana's list.
    for (const QJsonValue &row : list(m_jana).object().value("appointments").toArray())
        QVERIFY(row["id"].toString() != id);
}

void TestServerPhone::writeRefusals_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("error");
    // One write id for all rows; every row is refused.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Jana writing to tobias's appointment.
    QTest::newRow("another's appointment")
        << Fields{{"id", m_tobiasAppointment}, {"write_id", id}, {"paid", "1"}} << "not allowed";
    QTest::newRow("unknown appointment") << Fields{{"id", "999999"}, {"write_id", id}, {"paid", "1"}} << "not found";
    // Neither paid nor note: the error names paid.
    QTest::newRow("nothing to change") << Fields{{"id", m_janasAppointment}, {"write_id", id}} << "missing field paid";
    QTest::newRow("no write id") << Fields{{"id", m_janasAppointment}, {"paid", "1"}} << "missing field write_id";
    // "abc" is too short to be a write id.
    QTest::newRow("short write id") << Fields{{"id", m_janasAppointment}, {"write_id", "abc"}, {"paid", "1"}}
                                    << "malformed field write_id";
    // paid takes "0" or "1" (both used above); "yes" is malformed.
    QTest::newRow("bad paid") << Fields{{"id", m_janasAppointment}, {"write_id", id}, {"paid", "yes"}}
                              << "malformed field paid";
    QTest::newRow("bad version") << Fields{{"id", m_janasAppointment},
                                           {"write_id", id},
                                           {"version", "x"},
                                           {"paid", "1"}}
                                 << "malformed field version";
}

void TestServerPhone::writeRefusals()
{
    QFETCH(Fields, fields);
    QFETCH(QString, error);
    const QString before = m_school.counter();
    const ApiReply reply = write(m_jana, fields);
    // Each row has its own error text, matched exactly.
    QCOMPARE(reply.object().value("error").toString(), error);
    QCOMPARE(m_school.counter(), before);
    // Checked in every row, so none of them, above all the row naming tobias's appointment, sets
    // his paid mark.
    QCOMPARE(column("SELECT paid FROM appointments WHERE id = " + m_tobiasAppointment).toInt(), 0);
}

// --- the session's end ------------------------------------------------------------------------

void TestServerPhone::sessionEnds_data()
{
    // Four ways a session ends; every row checks the same 401 "signed out" at the end.
    QTest::addColumn<QString>("how");
    QTest::newRow("logout") << "logout";
    QTest::newRow("idle") << "idle";
    QTest::newRow("old") << "old";
    QTest::newRow("new password") << "password";
}

void TestServerPhone::sessionEnds()
{
    QFETCH(QString, how);
    // A fresh session for tobias in every row, so each row ends its own session and jana's stays
    // untouched.
    const QByteArray cookie = signIn(QStringLiteral("tobias"), QStringLiteral("tobias-secret"));
    QCOMPARE(list(cookie).status, 200);
    // Moves the given timestamp back by the given seconds in all of tobias's session rows, older
    // rows' included, so timestamps are kept in seconds.
    const auto age = [&](const char *which, qint64 seconds) {
        QSqlQuery q(QSqlDatabase::database(kSql));
        QVERIFY(q.exec(QStringLiteral("UPDATE phone_sessions SET %1 = %1 - %2 WHERE user_id = %3")
                           .arg(QLatin1String(which))
                           .arg(seconds)
                           .arg(m_school.tobiasId)));
    };
    if (how == "logout") {
        // Logout needs the view's header and the cookie like every other call.
        const ApiReply out = m_school.client->post(QStringLiteral("/m/api/logout"), {}, own(cookie));
        QVERIFY(out.successful());
        // Max-Age=0 tells the browser to drop the cookie at once.
        QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));
    } else if (how == "idle") {
        // A week unused ends it; a day less does not.
        age("last_used_at", 6 * 24 * 3600);
        // Still 200 after six days unused.
        QCOMPARE(list(cookie).status, 200);
        // Eight more days rather than one, so the session is past a week unused even if the list
        // just above refreshed last_used_at.
        age("last_used_at", 8 * 24 * 3600);
    } else if (how == "old") {
        // Thirty days after the login, however often it was used.
        age("created_at", 29 * 24 * 3600);
        // 29 days after the login it still works.
        QCOMPARE(list(cookie).status, 200);
        // Two more days makes 31 since created_at, which use does not refresh, so the session
        // ends.
        age("created_at", 2 * 24 * 3600);
    } else {
        // An administrator saving tobias through the desktop's user update, password field
        // included, ends his phone sessions.
        QVERIFY(m_school
                    .post(kUpdateUser, {{"token", m_school.admin},
                                        {"id", m_school.tobiasId},
                                        {"username", "tobias"},
                                        {"type", "2"},
                                        {"password", "tobias-secret"}})
                    .successful());
    }
    const ApiReply after = list(cookie);
    // Each of the four ways leaves the cookie refused with 401.
    QCOMPARE(after.status, 401);
    QCOMPARE(after.object().value("error").toString(), QStringLiteral("signed out"));
}

// Runs without a GUI application object, since nothing here is drawn.
QTEST_GUILESS_MAIN(TestServerPhone)
#include "tst_server_phone.moc"
