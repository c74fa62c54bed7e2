// Users over real HTTPS on loopback: the last administrator stays one, and
// what ends a user's token (time unused, a new password, the user deleted)
// and what does not (a new name). Input checks and unique names of users
// are in tst_server_masterdata's tables beside those of students and
// plates. CTest runs the class once per database engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace endpoint;

class TestServerUsers final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void lastAdministratorStays();
    void tokenEnds_data();
    void tokenEnds();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }
    void setTokenAge(const QString &userId, qint64 seconds) const;

    School m_school;
};

void TestServerUsers::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

// Makes every token of the user look unused for the given time, as if the
// clock had moved on.
void TestServerUsers::setTokenAge(const QString &userId, qint64 seconds) const
{
    const QString connection = QStringLiteral("token-age");
    {
        QVERIFY(m_school.server.openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        q.prepare(QStringLiteral("UPDATE tokens SET last_used_at = ? WHERE user_id = ?"));
        q.addBindValue(QDateTime::currentSecsSinceEpoch() - seconds);
        q.addBindValue(userId.toLongLong());
        QVERIFY(q.exec());
        QVERIFY(q.numRowsAffected() > 0);
    }
    QSqlDatabase::removeDatabase(connection);
}

void TestServerUsers::lastAdministratorStays()
{
    // Only "admin" is an administrator here.
    QCOMPARE(post(kDeleteUser, {{"id", m_school.adminId}, {"token", m_school.admin}}).successful(), false);
    QCOMPARE(
        post(kUpdateUser, {{"token", m_school.admin}, {"username", "admin"}, {"type", "2"}, {"id", m_school.adminId}})
            .successful(),
        false);
    QCOMPARE(m_school.client->login("admin", "admin-secret").isEmpty(), false);

    // With a second one, the first may step down, and be made one again.
    const QString chiefName = unique(QStringLiteral("chief"));
    const QString second = m_school.addUser(chiefName, true);
    QVERIFY(!second.isEmpty());
    QVERIFY(
        post(kUpdateUser, {{"token", m_school.admin}, {"username", "admin"}, {"type", "2"}, {"id", m_school.adminId}})
            .successful());
    QCOMPARE(post(kAddStudent, {{"token", m_school.admin}, {"studentname", unique("S")}}).successful(), true);
    QCOMPARE(post(kDeleteStudent, {{"id", m_school.addStudent()}, {"token", m_school.admin}}).successful(), false);
    const QString chief = m_school.client->login(chiefName, QStringLiteral("pw-") + chiefName);
    QVERIFY(!chief.isEmpty());
    QVERIFY(post(kUpdateUser, {{"token", chief}, {"username", "admin"}, {"type", "1"}, {"id", m_school.adminId}})
                .successful());
    QVERIFY(post(kDeleteUser, {{"id", second}, {"token", m_school.admin}}).successful());
}

void TestServerUsers::tokenEnds_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("valid");
    QTest::addRow("unused for 29 days") << "29 days" << true;
    QTest::addRow("unused for 31 days") << "31 days" << false;
    QTest::addRow("password changed") << "password" << false;
    QTest::addRow("name changed") << "name" << true;
    QTest::addRow("user deleted") << "deleted" << false;
}

void TestServerUsers::tokenEnds()
{
    QFETCH(QString, cause);
    QFETCH(bool, valid);
    const QString name = unique(QStringLiteral("token"));
    const QString id = m_school.addUser(name);
    const QString token = m_school.client->login(name, QStringLiteral("pw-") + name);
    QVERIFY(!token.isEmpty());
    QVERIFY(!post(kNotify, {{"token", token}}).invalidToken());

    if (cause == u"29 days")
        setTokenAge(id, 29LL * 24 * 3600);
    else if (cause == u"31 days")
        setTokenAge(id, 31LL * 24 * 3600);
    else if (cause == u"password")
        QVERIFY(post(kUpdateUser,
                     {{"token", m_school.admin}, {"username", name}, {"type", "2"}, {"id", id}, {"password", "new-pw"}})
                    .successful());
    else if (cause == u"name")
        QVERIFY(post(kUpdateUser, {{"token", m_school.admin}, {"username", name + u'2'}, {"type", "2"}, {"id", id}})
                    .successful());
    else if (cause == u"deleted")
        QVERIFY(post(kDeleteUser, {{"id", id}, {"token", m_school.admin}}).successful());

    QCOMPARE(post(kNotify, {{"token", token}}).invalidToken(), !valid);
    QCOMPARE(post(kEvents, {{"token", token}, {"id", id}, {"date", "2030-06-15"}}).invalidToken(), !valid);
    if (cause == u"password") {
        QVERIFY(m_school.client->login(name, QStringLiteral("pw-") + name).isEmpty());
        QVERIFY(!m_school.client->login(name, QStringLiteral("new-pw")).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestServerUsers)
#include "tst_server_users.moc"
