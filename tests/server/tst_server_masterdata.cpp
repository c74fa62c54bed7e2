// The school's records over real HTTPS on loopback: the id a new student
// gets, and in tables over students, plates and users alike (each row names
// its action): the input that adding, changing and deleting refuse, with
// nothing written and the counter still; names already taken; and records
// still referenced by an appointment. (Appointment types: tst_server_settings
// and tst_server_activity_types.) CTest runs the class once per database
// engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace endpoint;

// Every slot runs against the one School opened in initTestCase, so records that one test adds
// stay for the tests after it; new names therefore go through unique(), and ids such as 999999 are
// taken to exist nowhere in it.
class TestServerMasterData final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void addStudentReturnsSequentialId();
    void badMasterDataInput_data();
    void badMasterDataInput();
    void duplicatesRefused_data();
    void duplicatesRefused();
    void referencedRecordsCannotBeDeleted();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }

    // Opened with default options; each data row of the table tests below reuses the same school
    // and server rather than starting its own.
    School m_school;
};

void TestServerMasterData::initTestCase()
{
    // If the school cannot be opened, the whole class stops here with the school's own error text.
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

// The client predicts a new student's id as the last listed id plus one.
void TestServerMasterData::addStudentReturnsSequentialId()
{
    // Ids arrive as JSON strings, hence toString().toLongLong(); the last entry of the students
    // list is taken as the highest id. For example, if the list ends with "41", the new student
    // must get "42".
    const QJsonArray students = post(kConfig, {{"token", m_school.jana}}).object()["students"].toArray();
    const qint64 last = students.last()["student_id"].toString().toLongLong();
    const ApiReply reply = post(kAddStudent, {{"token", m_school.jana}, {"studentname", unique("Neu")}});
    QVERIFY(reply.successful());
    QCOMPARE(reply.object()["student_id"].toString(), QString::number(last + 1));
    // A second config read must list the new student last, under the id that was predicted.
    QCOMPARE(post(kConfig, {{"token", m_school.jana}}).object()["students"].toArray().last()["student_id"].toString(),
             QString::number(last + 1));
}

void TestServerMasterData::badMasterDataInput_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Fields>("fields"); // "token" is added
    QTest::addRow("student without name") << kAddStudent << Fields{};
    QTest::addRow("student with empty name") << kAddStudent << Fields{{"studentname", ""}};
    // A name of one space is expected to be refused like an empty one.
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
    // Id 2 is used here as jana's row, so only the type is wrong.
    QTest::addRow("change user to unknown type")
        << kUpdateUser << Fields{{"username", "jana"}, {"type", "7"}, {"id", "2"}};
    QTest::addRow("change user to empty password")
        << kUpdateUser << Fields{{"username", "jana"}, {"type", "2"}, {"id", "2"}, {"password", ""}};
    QTest::addRow("delete unknown user") << kDeleteUser << Fields{{"id", "999999"}};
    // The config comparison below also shows the users table still stands and user 2 was not
    // deleted, so the id was neither run as SQL nor read as 2.
    QTest::addRow("delete user id with SQL") << kDeleteUser << Fields{{"id", "2; DROP TABLE users"}};
}

void TestServerMasterData::badMasterDataInput()
{
    QFETCH(QString, path);
    QFETCH(Fields, fields);
    // The full config body is compared byte for byte afterwards, so any visible change, even in
    // order, fails the row.
    const QByteArray configBefore = post(kConfig, {{"token", m_school.admin}}).body;
    // counter() must read the same after the refused request.
    const QString before = m_school.counter();
    // The admin token is prepended so that each data row lists only the fields under test, and a
    // refusal cannot come from missing rights.
    fields.prepend({"token", m_school.admin});
    const ApiReply reply = post(path, fields);
    // A refusal is not an HTTP error: status 200 with "successful" as the string "false".
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.object()["successful"], QJsonValue(QStringLiteral("false")));
    QCOMPARE(post(kConfig, {{"token", m_school.admin}}).body, configBefore);
    QCOMPARE(m_school.counter(), before);
}

void TestServerMasterData::duplicatesRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("student") << "student";
    QTest::addRow("student, renamed onto another") << "student rename";
    QTest::addRow("student, name with surrounding spaces") << "student spaces";
    QTest::addRow("plate") << "plate";
    QTest::addRow("plate, changed onto another") << "plate change";
    QTest::addRow("user") << "user";
    QTest::addRow("user, renamed onto another") << "user rename";
}

void TestServerMasterData::duplicatesRefused()
{
    QFETCH(QString, kind);
    // A fresh name per row: on the shared school a fixed name would already be taken by the
    // previous row's first record.
    const QString name = unique(QStringLiteral("Dup"));
    ApiReply second;
    // Each kind first creates a record under name; the second request must then collide with it.
    if (kind.startsWith(u"student")) {
        const QString first = m_school.addStudent(name);
        QVERIFY(!first.isEmpty());
        // A second, freshly added student is renamed onto the taken name.
        if (kind == u"student rename")
            second = post(kUpdateStudent,
                          {{"token", m_school.admin}, {"studentname", name}, {"id", m_school.addStudent()}});
        else
            second = post(kAddStudent, {{"token", m_school.admin},
                                        {"studentname", kind == u"student" ? name : u"  " + name + u' '}});
    } else if (kind.startsWith(u"plate")) {
        // Plates are added with the instructor's token, students and users with the admin's.
        QVERIFY(post(kAddPlate, {{"token", m_school.jana}, {"plate", name}}).successful());
        if (kind == u"plate change") {
            // The other plate's id comes from its add reply.
            const QString other =
                post(kAddPlate, {{"token", m_school.jana}, {"plate", unique("Other")}}).object()["id"].toString();
            second = post(kUpdatePlate, {{"token", m_school.jana}, {"plate", name}, {"id", other}});
        } else {
            second = post(kAddPlate, {{"token", m_school.jana}, {"plate", name}});
        }
    } else {
        QVERIFY(!m_school.addUser(name).isEmpty());
        if (kind == u"user rename")
            second = post(kUpdateUser, {{"token", m_school.admin},
                                        {"username", name},
                                        {"type", "2"},
                                        {"id", m_school.addUser(unique("other"))}});
        else
            second = post(kAddUser, {{"token", m_school.admin}, {"username", name}, {"type", "2"}, {"password", "pw"}});
    }
    // Both fields are checked, so another kind of refusal does not pass as a duplicate.
    QCOMPARE(second.object()["successful"], QJsonValue(QStringLiteral("false")));
    QCOMPARE(second.object()["error"], QJsonValue(QStringLiteral("name already taken")));
}

void TestServerMasterData::referencedRecordsCannotBeDeleted()
{
    const QString student = m_school.addStudent();
    const QString user = m_school.addUser(unique("busy"));
    QVERIFY(!student.isEmpty() && !user.isEmpty());
    // One appointment references both the new student and the new user.
    Fields f = with(m_school.appointment(m_school.admin, user), "student_id", student);
    const ApiReply added = post(kAddEvent, f);
    QVERIFY(added.successful());
    const QString appointment = added.object()["activities_id"].toString();

    // Both deletions must be refused while that appointment exists.
    QCOMPARE(post(kDeleteStudent, {{"id", student}, {"token", m_school.admin}}).object()["error"],
             QJsonValue("still has appointments"));
    QCOMPARE(post(kDeleteUser, {{"id", user}, {"token", m_school.admin}}).object()["error"],
             QJsonValue("still has appointments"));
    // The refused deletions left the appointment in place.
    QCOMPARE(m_school.events(m_school.admin, user, "2030-06-15").size(), 1);

    // The appointment must go first; after that both deletions succeed, and the shared school is
    // left without the test's records.
    QVERIFY(post(kDeleteEvent, {{"id", appointment}, {"token", m_school.admin}}).successful());
    QVERIFY(post(kDeleteStudent, {{"id", student}, {"token", m_school.admin}}).successful());
    QVERIFY(post(kDeleteUser, {{"id", user}, {"token", m_school.admin}}).successful());
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerMasterData)
#include "tst_server_masterdata.moc"
