// The calendar subscription over real HTTPS on loopback: who may make, show,
// renew and revoke an instructor's feed secret, what the feed lists (read
// back by libical), and which secrets it refuses; and the health check, the
// other route that needs no token. CTest runs the class once per database
// engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "ReadICal.h"

using namespace endpoint;

namespace {

using readical::Component;
using readical::parse;

QString plainText(icalcomponent *event, icalproperty_kind kind)
{
    icalproperty *p = icalcomponent_get_first_property(event, kind);
    return p ? QString::fromUtf8(icalvalue_get_text(icalproperty_get_value(p))) : QString();
}

} // namespace

class TestServerFeed final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void whoManagesTheSecret_data();
    void whoManagesTheSecret();
    void feedListsTheInstructorsAppointmentsOnly();
    void feedRefuses_data();
    void feedRefuses();
    void secretNeverLogged();
    void healthCheck();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }
    ApiReply get(const QString &path) const { return m_school.get(path); }
    // Renews the feed of userId as the caller with token; the feed's path, or empty.
    QString renew(const QString &token, const QString &userId) const;
    QString addAppointment(const QString &forUser, const QDate &day, const QString &start, const QString &note) const;
    // A new instructor through the API: its id, and its token in *token.
    QString addInstructor(QString *token) const;
    void setFeedAge(const QString &userId, qint64 seconds) const;

    School m_school{{.student = QStringLiteral("Jürgen Weiß")}};
};

void TestServerFeed::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

// --- helpers -------------------------------------------------------------------

QString TestServerFeed::renew(const QString &token, const QString &userId) const
{
    const ApiReply reply = post(kCalendarFeed, {{"token", token}, {"id", userId}, {"action", "renew"}});
    return reply.successful() ? reply.object().value(QStringLiteral("path")).toString() : QString();
}

QString TestServerFeed::addAppointment(const QString &forUser, const QDate &day, const QString &start,
                                       const QString &note) const
{
    const Fields fields = m_school.appointment(m_school.admin, forUser, day.toString(Qt::ISODate));
    const ApiReply reply = post(kAddEvent, with(with(fields, "activities_hour", start), "info", note));
    return reply.successful() ? reply.object().value(QStringLiteral("activities_id")).toString() : QString();
}

QString TestServerFeed::addInstructor(QString *token) const
{
    const QString name = unique(QStringLiteral("feed"));
    const QString id = m_school.addUser(name);
    *token = m_school.client->login(name, QStringLiteral("pw-") + name);
    return id;
}

// Makes the user's feed look unused for the given time.
void TestServerFeed::setFeedAge(const QString &userId, qint64 seconds) const
{
    const QString connection = QStringLiteral("feed-age");
    {
        QVERIFY(m_school.server.openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        q.prepare(QStringLiteral("UPDATE feed_secrets SET last_used_at = ? WHERE user_id = ?"));
        q.addBindValue(QDateTime::currentSecsSinceEpoch() - seconds);
        q.addBindValue(userId.toLongLong());
        QVERIFY(q.exec());
        QCOMPARE(q.numRowsAffected(), 1);
    }
    QSqlDatabase::removeDatabase(connection);
}

// --- tests ---------------------------------------------------------------------

void TestServerFeed::whoManagesTheSecret_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<bool>("allowed");
    QTest::addRow("the instructor") << "jana" << true;
    QTest::addRow("an administrator") << "admin" << true;
    QTest::addRow("another instructor") << "tobias" << false;
}

void TestServerFeed::whoManagesTheSecret()
{
    QFETCH(QString, caller);
    QFETCH(bool, allowed);
    const QString token = caller == u"jana" ? m_school.jana : caller == u"admin" ? m_school.admin : m_school.tobias;
    const QString mine = renew(m_school.jana, m_school.janaId);
    QVERIFY(!mine.isEmpty());
    auto ask = [&](const char *action) {
        return post(kCalendarFeed, {{"token", token}, {"id", m_school.janaId}, {"action", action}});
    };
    auto hasFeed = [this] {
        return post(kCalendarFeed, {{"token", m_school.jana}, {"id", m_school.janaId}})
            .object()
            .value(QStringLiteral("feed"))
            .toString();
    };

    const ApiReply shown = ask("show");
    const ApiReply renewed = ask("renew");
    if (!allowed) {
        for (const ApiReply &reply : {shown, renewed, ask("revoke")}) {
            QVERIFY(!reply.successful());
            QCOMPARE(reply.object().value(QStringLiteral("error")).toString(), QStringLiteral("not allowed"));
        }
        QCOMPARE(get(mine).status, 200);
        QCOMPARE(hasFeed(), QStringLiteral("true"));
        return;
    }
    // Shown later, a feed says that it exists, never its secret.
    QVERIFY(shown.successful());
    QCOMPARE(shown.object().value(QStringLiteral("feed")).toString(), QStringLiteral("true"));
    QVERIFY(!shown.body.contains(mine.mid(6, 64).toUtf8()));
    QVERIFY(!shown.body.contains("/ical/"));

    const QString renewedPath = renewed.object().value(QStringLiteral("path")).toString();
    QVERIFY(renewed.successful());
    QVERIFY(!renewedPath.isEmpty() && renewedPath != mine);
    QCOMPARE(get(mine).status, 404);
    QCOMPARE(get(renewedPath).status, 200);

    QVERIFY(ask("revoke").successful());
    QCOMPARE(get(renewedPath).status, 404);
    QCOMPARE(hasFeed(), QStringLiteral("false"));

    QVERIFY(post(kCalendarFeed, {{"token", QString(64, u'0')}, {"id", m_school.janaId}}).invalidToken());
    QCOMPARE(post(kCalendarFeed, {{"token", m_school.admin}, {"id", "999999"}})
                 .object()
                 .value(QStringLiteral("error"))
                 .toString(),
             QStringLiteral("unknown user"));
    QCOMPARE(post(kCalendarFeed, {{"token", m_school.jana}, {"id", m_school.janaId}, {"action", "steal"}})
                 .object()
                 .value(QStringLiteral("error"))
                 .toString(),
             QStringLiteral("malformed field action"));
}

void TestServerFeed::feedListsTheInstructorsAppointmentsOnly()
{
    QString token;
    const QString owner = addInstructor(&token);
    QString otherToken;
    const QString other = addInstructor(&otherToken);
    QVERIFY(!owner.isEmpty() && !other.isEmpty());
    const QDate today = QDate::currentDate();
    const QString note = QStringLiteral("Brille, Führerschein; Sehtest\nmitbringen");
    const QStringList listed = {
        addAppointment(owner, today.addDays(-20), QStringLiteral("08:30:00"), note),
        addAppointment(owner, today, QStringLiteral("10:00:00"), QString()),
        addAppointment(owner, today.addMonths(5), QStringLiteral("17:15:00"), QString()),
    };
    const QString tooOld = addAppointment(owner, today.addDays(-60), QStringLiteral("09:00:00"), QString());
    const QString tooFar = addAppointment(owner, today.addMonths(8), QStringLiteral("09:00:00"), QString());
    const QString colleagues = addAppointment(other, today, QStringLiteral("10:00:00"), QString());
    QVERIFY(!listed.contains(QString()) && !tooOld.isEmpty() && !tooFar.isEmpty() && !colleagues.isEmpty());
    QVERIFY(!renew(otherToken, other).isEmpty());

    const QString path = renew(token, owner);
    QVERIFY(QRegularExpression(QStringLiteral("^/ical/[0-9a-f]{64}\\.ics$")).match(path).hasMatch());
    const ApiReply reply = get(path);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, QByteArray("text/calendar; charset=utf-8"));
    QCOMPARE(reply.cacheControl, QByteArray("private, no-cache")); // in place of the API's no-store
    const Component calendar = parse(reply.body);
    QVERIFY(calendar);
    QVERIFY(icalcomponent_get_first_component(calendar.get(), ICAL_VTIMEZONE_COMPONENT));

    QStringList uids;
    for (icalcomponent *e : readical::events(calendar.get())) {
        uids << QString::fromUtf8(icalcomponent_get_uid(e));
        QCOMPARE(plainText(e, ICAL_SUMMARY_PROPERTY), QStringLiteral("Jürgen Weiß – Autobahnfahrten"));
        QCOMPARE(plainText(e, ICAL_LOCATION_PROPERTY), QStringLiteral("Schule"));
        const icaltimetype start = icalcomponent_get_dtstart(e);
        QVERIFY(start.zone);
        QCOMPARE(QString::fromUtf8(icaltimezone_get_tzid(const_cast<icaltimezone *>(start.zone))),
                 QStringLiteral("Europe/Berlin"));
        if (uids.last() == QStringLiteral("termin-%1@localhost").arg(listed.first())) {
            QCOMPARE(plainText(e, ICAL_DESCRIPTION_PROPERTY), note);
            QCOMPARE(start.hour, 8);
            QCOMPARE(start.minute, 30);
            QCOMPARE(icalcomponent_get_dtend(e).minute, 15);
        }
    }
    QStringList expected;
    for (const QString &id : listed)
        expected << QStringLiteral("termin-%1@localhost").arg(id);
    QCOMPARE(uids, expected);
}

void TestServerFeed::feedRefuses_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("status");
    QTest::addRow("the secret as made") << "none" << 200;
    QTest::addRow("unused for 29 days") << "29 days" << 200;
    QTest::addRow("name changed") << "name" << 200;
    QTest::addRow("a wrong secret") << "wrong" << 404;
    QTest::addRow("without .ics") << "suffix" << 404;
    QTest::addRow("renewed") << "renewed" << 404;
    QTest::addRow("revoked") << "revoked" << 404;
    QTest::addRow("unused for 31 days") << "31 days" << 404;
    QTest::addRow("password changed") << "password" << 404;
    QTest::addRow("user deleted") << "deleted" << 404;
    QTest::addRow("not a GET") << "post" << 405;
}

void TestServerFeed::feedRefuses()
{
    QFETCH(QString, cause);
    QFETCH(int, status);
    QString token;
    const QString id = addInstructor(&token);
    QString path = renew(token, id);
    QVERIFY(!path.isEmpty());
    const QString name = unique(QStringLiteral("renamed"));

    if (cause == u"29 days")
        setFeedAge(id, 29LL * 24 * 3600);
    else if (cause == u"31 days")
        setFeedAge(id, 31LL * 24 * 3600);
    else if (cause == u"name")
        QVERIFY(
            post(kUpdateUser, {{"token", m_school.admin}, {"username", name}, {"type", "2"}, {"id", id}}).successful());
    else if (cause == u"password")
        QVERIFY(post(kUpdateUser,
                     {{"token", m_school.admin}, {"username", name}, {"type", "2"}, {"id", id}, {"password", "new-pw"}})
                    .successful());
    else if (cause == u"deleted")
        QVERIFY(post(kDeleteUser, {{"id", id}, {"token", m_school.admin}}).successful());
    else if (cause == u"wrong")
        path = QStringLiteral("/ical/%1.ics").arg(QString::fromLatin1(QByteArray(32, '\x5a').toHex()));
    else if (cause == u"suffix")
        path.chop(4);
    else if (cause == u"renewed")
        QVERIFY(!renew(token, id).isEmpty());
    else if (cause == u"revoked")
        QVERIFY(post(kCalendarFeed, {{"token", token}, {"id", id}, {"action", "revoke"}}).successful());

    const ApiReply reply = cause == u"post" ? m_school.client->send("POST", path, {}) : get(path);
    QCOMPARE(reply.status, status);
    if (status == 200)
        QVERIFY(reply.body.startsWith("BEGIN:VCALENDAR\r\n"));
    else
        QVERIFY(!reply.body.contains("VCALENDAR"));
    if (cause == u"post")
        return;
    // HEAD answers as GET does, without the body.
    const QByteArray head = m_school.client->raw("HEAD " + path.toLatin1()
                                                 + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QVERIFY2(head.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + ' ')), head.constData());
    QVERIFY2(head.endsWith("\r\n\r\n") && head.count("\r\n\r\n") == 1, head.constData());
    QVERIFY2(head.contains(QByteArray("\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n")),
             head.constData());
}

void TestServerFeed::secretNeverLogged()
{
    const QString path = renew(m_school.jana, m_school.janaId);
    QCOMPARE(get(path).status, 200);
    QCOMPARE(get(QStringLiteral("/ical/%1.ics").arg(QString(64, u'a'))).status, 404);
    const QByteArray secret = path.mid(6, 64).toLatin1();
    QTRY_VERIFY(m_school.server.log().contains("GET /ical/"));
    QVERIFY(!m_school.server.log().contains(secret));
    QVERIFY(!m_school.server.log().contains(QByteArray(64, 'a')));
}

// For load balancers: no token, plain "ok" while the database answers.
void TestServerFeed::healthCheck()
{
    const ApiReply up = m_school.client->send("GET", kHealth, {});
    QCOMPARE(up.status, 200);
    QCOMPARE(up.body, QByteArray("ok"));
    QCOMPARE(m_school.client->send("POST", kHealth, {}).status, 405);
    QCOMPARE(m_school.client->send("GET", "/health/", {}).status, 404);
}

QTEST_GUILESS_MAIN(TestServerFeed)
#include "tst_server_feed.moc"
