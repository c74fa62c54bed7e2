// The school's settings through the API: an administrator sets whether an
// appointment type counts as practical instruction
// (/api/updateactivitytype/index.php); the config reply carries it, and the
// change counter moves so that clients reload. CTest runs the class once per
// database engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QTest>

using namespace endpoint;

namespace { } // namespace

class TestServerSettings final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void rights_data();
    void rights();
    void counterMovesWithAChange();

private:
    // Each appointment type's id and practical flag as the config reply sends them.
    QHash<QString, QString> practicalFlags() const;
    QString typeId(const QString &name) const;

    School m_school;
};

void TestServerSettings::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

// Every type practical again before each test.
void TestServerSettings::init()
{
    const QHash<QString, QString> flags = practicalFlags();
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        if (it.value() != u"1") {
            QVERIFY(m_school
                        .post(kUpdateActivityType,
                              {{"token", m_school.admin}, {"id", typeId(it.key())}, {"activity_type_practical", "1"}})
                        .successful());
        }
    }
}

QHash<QString, QString> TestServerSettings::practicalFlags() const
{
    QHash<QString, QString> flags;
    const QJsonObject config = m_school.post(kConfig, {{"token", m_school.admin}}).object();
    for (const QJsonValue &type : config["activity_type"].toArray())
        flags.insert(type["activity_type_name"].toString(), type["activity_type_practical"].toString("missing"));
    return flags;
}

QString TestServerSettings::typeId(const QString &name) const
{
    const QJsonObject config = m_school.post(kConfig, {{"token", m_school.admin}}).object();
    for (const QJsonValue &type : config["activity_type"].toArray()) {
        if (type["activity_type_name"].toString() == name)
            return type["activity_type_id"].toString();
    }
    return {};
}

void TestServerSettings::rights_data()
{
    QTest::addColumn<QString>("who"); // admin, instructor, or a token as sent
    QTest::addColumn<QString>("id"); // "Nachtfahrt" for that type's id, else as sent
    QTest::addColumn<QString>("value"); // absent: the field is left out
    QTest::addColumn<QString>("error"); // empty: done; "invalid token": the token's error array
    QTest::addRow("administrator") << "admin"
                                   << "Nachtfahrt"
                                   << "0"
                                   << "";
    QTest::addRow("instructor") << "instructor"
                                << "Nachtfahrt"
                                << "0"
                                << "not allowed";
    QTest::addRow("invalid token") << QString(64, u'a') << "Nachtfahrt"
                                   << "0"
                                   << "invalid token";
    QTest::addRow("no token") << ""
                              << "Nachtfahrt"
                              << "0"
                              << "invalid token";
    QTest::addRow("unknown type") << "admin"
                                  << "99999"
                                  << "0"
                                  << "not found";
    QTest::addRow("malformed id") << "admin"
                                  << "x1"
                                  << "0"
                                  << "malformed field id";
    QTest::addRow("missing id") << "admin"
                                << "absent"
                                << "0"
                                << "missing field id";
    QTest::addRow("bad value") << "admin"
                               << "Nachtfahrt"
                               << "nein"
                               << "malformed field activity_type_practical";
    QTest::addRow("value true") << "admin"
                                << "Nachtfahrt"
                                << "true"
                                << "malformed field activity_type_practical";
    QTest::addRow("missing value") << "admin"
                                   << "Nachtfahrt"
                                   << "absent"
                                   << "missing field activity_type_practical";
}

// Administrators alone set it; a refused request changes nothing and leaves
// the counter where it was.
void TestServerSettings::rights()
{
    QFETCH(QString, who);
    QFETCH(QString, id);
    QFETCH(QString, value);
    QFETCH(QString, error);
    const QString token = who == u"admin" ? m_school.admin : who == u"instructor" ? m_school.jana : who;
    Fields fields{{"token", token}};
    if (id != u"absent")
        fields.append({"id", id == u"Nachtfahrt" ? typeId(id) : id});
    if (value != u"absent")
        fields.append({"activity_type_practical", value});
    const QHash<QString, QString> before = practicalFlags();
    const QString counterBefore = m_school.counter();

    const ApiReply reply = m_school.post(kUpdateActivityType, fields);
    QCOMPARE(reply.status, 200);
    if (error.isEmpty()) {
        QCOMPARE(reply.object().value("successful").toString(), QStringLiteral("true"));
        QCOMPARE(reply.object().value("activity_type_id").toString(), typeId(QStringLiteral("Nachtfahrt")));
        QCOMPARE(reply.object().value("activity_type_practical").toString(), QStringLiteral("0"));
        QHash<QString, QString> expected = before;
        expected["Nachtfahrt"] = QStringLiteral("0");
        QCOMPARE(practicalFlags(), expected);
        return;
    }
    if (error == u"invalid token") {
        QVERIFY2(reply.invalidToken(), reply.body.constData());
    } else {
        QCOMPARE(reply.object().value("successful").toString(), QStringLiteral("false"));
        QCOMPARE(reply.object().value("error").toString(), error);
    }
    QCOMPARE(practicalFlags(), before);
    QCOMPARE(m_school.counter(), counterBefore);
}

// A change moves the counter once (clients reload and fetch the lists); the
// same value again is answered alike and moves nothing.
void TestServerSettings::counterMovesWithAChange()
{
    const QString id = typeId(QStringLiteral("Nachtfahrt"));
    const qint64 start = m_school.counter().toLongLong();
    const Fields off{{"token", m_school.admin}, {"id", id}, {"activity_type_practical", "0"}};
    QVERIFY(m_school.post(kUpdateActivityType, off).successful());
    QCOMPARE(m_school.counter().toLongLong(), start + 1);
    QVERIFY(m_school.post(kUpdateActivityType, off).successful());
    QCOMPARE(m_school.counter().toLongLong(), start + 1);
    QCOMPARE(practicalFlags().value("Nachtfahrt"), QStringLiteral("0"));

    QVERIFY(
        m_school.post(kUpdateActivityType, {{"token", m_school.admin}, {"id", id}, {"activity_type_practical", "1"}})
            .successful());
    QCOMPARE(m_school.counter().toLongLong(), start + 2);
    QCOMPARE(practicalFlags().value("Nachtfahrt"), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_server_settings.moc"
