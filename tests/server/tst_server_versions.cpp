// Nothing a user does is lost: versions on appointments, students, users and
// plates (a write that names the version it saw is refused "stale" when the
// record changed since, and changes nothing), the history of every
// appointment, deleted appointments kept and restored with their id, removed
// after the kept days, and ids never given twice. CTest runs the class once
// per database engine (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace endpoint;

namespace {

// Every appointment here falls on this day, so eventById and snapshot need to look at only one
// calendar day.
const QString kDay = QStringLiteral("2030-09-10");

// One versioned write endpoint of the table below.
enum class Target { Appointment, Student, User, Plate };

} // namespace

// Registered so Target can be a column type in versionedWrites_data.
Q_DECLARE_METATYPE(Target)

class TestServerVersions final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void versionedWrites_data();
    void versionedWrites();
    void listsCarryTheVersion();
    void historyOfEachKindOfChange();
    void historyRights();
    void deletedAppointmentIsKeptAndRestoredWithItsId();
    void restoreRights();
    void recordWithOnlyDeletedAppointmentsMayBeDeleted();
    // Besides ids, this test stops and restarts the server, so the tests after it run against a
    // restarted one.
    void idsAreNeverGivenTwice();
    // Restarts the server with its clock moved: last.
    void removedAfterTheKeptDays();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }
    // A record of the target's kind at version 2 (made, then changed once by
    // the administrator); its id.
    QString recordAtVersion2(Target target);
    // What the school's reads show: the counter, the lists, jana's calendar.
    QByteArray snapshot() const;
    // The lines of an appointment's history, read with the given token. historyOfEachKindOfChange
    // shows they come newest first.
    QJsonArray history(const QString &token, const QString &id) const
    {
        return post(kEventHistory, {{"token", token}, {"id", id}}).array();
    }
    // Searches Jana's calendar on kDay as the administrator. It returns an empty object when the
    // appointment is deleted or belongs to another calendar.
    QJsonObject eventById(const QString &id) const;

    // One school serves every row and test. Each row of versionedWrites builds a record of its
    // own, so state left by earlier rows does not matter.
    School m_school;
};

void TestServerVersions::initTestCase()
{
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

// Each case creates a record, which is version 1, and changes it once as the administrator, which
// makes version 2. The stale reply later names "admin" and "2" for exactly this reason. A refused
// change yields an empty id.
QString TestServerVersions::recordAtVersion2(Target target)
{
    const QString admin = m_school.admin;
    switch (target) {
    case Target::Appointment: {
        const QString id = m_school.addAppointment(m_school.janaId, kDay);
        // The appointment's info becomes "erste Änderung". The stale checks expect to find this
        // value in the reply's current record.
        if (!post(kUpdateEvent, with(with(m_school.appointment(admin, m_school.janaId, kDay), "activities_id", id),
                                     "info", "erste Änderung"))
                 .successful())
            return {};
        return id;
    }
    case Target::Student: {
        const QString id = m_school.addStudent();
        return post(kUpdateStudent, {{"token", admin}, {"id", id}, {"studentname", unique("Umbenannt")}}).successful()
                   ? id
                   : QString();
    }
    case Target::User: {
        const QString id = m_school.addUser(unique("user"));
        return post(kUpdateUser, {{"token", admin}, {"id", id}, {"username", unique("renamed")}, {"type", "2"}})
                       .successful()
                   ? id
                   : QString();
    }
    case Target::Plate: {
        // A plate's id comes from the add reply's "id" member, since the school has no plate
        // helper.
        const ApiReply added = post(kAddPlate, {{"token", admin}, {"plate", unique("B-KL")}});
        const QString id = added.object()["id"].toString();
        return post(kUpdatePlate, {{"token", admin}, {"id", id}, {"plate", unique("B-XY")}}).successful() ? id
                                                                                                          : QString();
    }
    }
    // Reached only for a value outside the enum.
    return {};
}

QByteArray TestServerVersions::snapshot() const
{
    // Joins, as raw bytes, the counter, the administrator's configuration lists and Jana's
    // calendar on kDay. Any visible change to a student, user, plate or appointment therefore
    // makes two snapshots differ.
    return m_school.counter().toUtf8() + '\n' + post(kConfig, {{"token", m_school.admin}}).body + '\n'
           + post(kEvents, {{"token", m_school.admin}, {"id", m_school.janaId}, {"date", kDay}}).body;
}

QJsonObject TestServerVersions::eventById(const QString &id) const
{
    // The loop uses School::events rather than the raw post.
    for (const QJsonValue &event : m_school.events(m_school.admin, m_school.janaId, kDay)) {
        if (event["activities_id"].toString() == id)
            return event.toObject();
    }
    return {};
}

void TestServerVersions::versionedWrites_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("version"); // "-": no field
    // "ok", "stale", or the refusal
    QTest::addColumn<QString>("expected");
    // The members the stale reply's current record carries.
    QTest::addColumn<QStringList>("members");

    // One versioned write endpoint: the row name, which record it needs, its path, and the members
    // of the stale reply's current record. The first member is always the id member.
    struct Endpoint {
        const char *name;
        Target target;
        const char *path;
        QStringList members;
    };
    const QStringList appointment = {
        "activities_id",       "students_id",      "student_name",       "activities_date",
        "activities_hour",     "activities_time",  "activity_type_id",   "activity_type_name",
        "activity_type_color", "lesson_type_id",   "lesson_type_name",   "user_id",
        "user_name",           "meeting_place_id", "meeting_place_name", "info",
        "activity_payment",    "version"};
    const QStringList student = {"student_id", "student_name", "version"};
    const QStringList user = {"user_id", "user_name", "user_type_id", "version"};
    const QStringList plate = {"id", "plate", "version"};
    // There are 8 endpoints with 6 rows each, so 48 rows.
    const Endpoint endpoints[] = {
        {"updateevent", Target::Appointment, kUpdateEvent, appointment},
        {"deleteevent", Target::Appointment, kDeleteEvent, appointment},
        {"updatestudent", Target::Student, kUpdateStudent, student},
        {"deletestudent", Target::Student, kDeleteStudent, student},
        {"updateuser", Target::User, kUpdateUser, user},
        {"deleteuser", Target::User, kDeleteUser, user},
        {"updateplate", Target::Plate, kUpdatePlate, plate},
        {"deleteplate", Target::Plate, kDeletePlate, plate},
    };
    for (const Endpoint &e : endpoints) {
        const QString path = QLatin1String(e.path);
        // The record is at version 2. "1" is the version seen before the last change and "7" is
        // one the record never had, and both are stale. "2" matches. Omitting the field or sending
        // it empty writes unconditionally. "zwei" is not a number.
        QTest::addRow("%s stale", e.name) << e.target << path << "1"
                                          << "stale" << e.members;
        QTest::addRow("%s current", e.name) << e.target << path << "2"
                                            << "ok" << e.members;
        QTest::addRow("%s absent", e.name) << e.target << path << "-"
                                           << "ok" << e.members;
        QTest::addRow("%s empty", e.name) << e.target << path << ""
                                          << "ok" << e.members;
        QTest::addRow("%s ahead", e.name) << e.target << path << "7"
                                          << "stale" << e.members;
        QTest::addRow("%s malformed", e.name) << e.target << path << "zwei"
                                              << "malformed field version" << e.members;
    }
}

// Every versioned write with the version it saw, the current one, none, and
// a bad one; a refused write changes nothing anything reads.
void TestServerVersions::versionedWrites()
{
    QFETCH(Target, target);
    QFETCH(QString, path);
    QFETCH(QString, version);
    QFETCH(QString, expected);
    QFETCH(QStringList, members);

    // Each row makes a fresh record at version 2, so no row sees another row's write.
    const QString id = recordAtVersion2(target);
    QVERIFY(!id.isEmpty());
    const QString admin = m_school.admin;
    Fields fields;
    // Update or delete is decided from the path alone.
    const bool deletes = path.contains(QLatin1String("delete"));
    switch (target) {
    case Target::Appointment:
        // Deletions send only token and id. Updates send values that differ from version 2, so an
        // accepted write always changes the snapshot.
        fields = deletes ? Fields{{"token", admin}, {"id", id}}
                         : with(with(m_school.appointment(admin, m_school.janaId, kDay), "activities_id", id), "info",
                                "zweite Änderung");
        break;
    case Target::Student:
        fields = deletes ? Fields{{"token", admin}, {"id", id}}
                         : Fields{{"token", admin}, {"id", id}, {"studentname", unique("Dritter Name")}};
        break;
    case Target::User:
        fields = deletes ? Fields{{"token", admin}, {"id", id}}
                         : Fields{{"token", admin}, {"id", id}, {"username", unique("third")}, {"type", "2"}};
        break;
    case Target::Plate:
        fields = deletes ? Fields{{"token", admin}, {"id", id}}
                         : Fields{{"token", admin}, {"id", id}, {"plate", unique("M-AB")}};
        break;
    }
    // Only "-" leaves the field out. The empty string is still sent as an empty version.
    if (version != QLatin1String("-"))
        fields.append({"version", version});

    const QByteArray before = snapshot();
    const QJsonArray historyBefore = target == Target::Appointment ? history(admin, id) : QJsonArray();
    // The send time bounds changed_at below. It is in seconds since the epoch, like the server's
    // value.
    const qint64 sent = QDateTime::currentSecsSinceEpoch();
    const ApiReply reply = post(path, fields);
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = reply.object();

    if (expected == QLatin1String("ok")) {
        QVERIFY2(reply.successful(), reply.body.constData());
        // An accepted write must show in at least one of the three reads. A deletion shows as the
        // record missing from its list or calendar.
        QVERIFY(snapshot() != before);
        return;
    }
    // Refused: nothing anybody reads changed, the history neither.
    QCOMPARE(snapshot(), before);
    if (target == Target::Appointment)
        QCOMPARE(history(admin, id), historyBefore);
    if (expected != QLatin1String("stale")) {
        // Non-stale refusals are compared as the whole body, so the reply holds nothing but error
        // and successful, in that order.
        QCOMPARE(reply.body, QByteArray(R"({"error":")" + expected.toUtf8() + R"(","successful":"false"})"));
        return;
    }
    QCOMPARE(answer["successful"].toString(), QStringLiteral("false"));
    QCOMPARE(answer["error"].toString(), QStringLiteral("stale"));
    // The stale reply names the record's current version, the user who made it and when. These are
    // the change recordAtVersion2 made as "admin".
    QCOMPARE(answer["version"].toString(), QStringLiteral("2"));
    QCOMPARE(answer["changed_by"].toString(), QStringLiteral("admin"));
    const qint64 changedAt = answer["changed_at"].toString().toLongLong();
    // The version-2 change happened just before the write was sent, so the window runs from 120
    // seconds before sending to 5 seconds after.
    QVERIFY(changedAt > sent - 120 && changedAt <= sent + 5);
    const QJsonObject current = answer["current"].toObject();
    // The sorted key lists must match, so current carries exactly the listed members, no more and
    // no fewer.
    QStringList keys = current.keys();
    QStringList wanted = members;
    keys.sort();
    wanted.sort();
    QCOMPARE(keys, wanted);
    QCOMPARE(current["version"].toString(), QStringLiteral("2"));
    // The first listed member is the id member. For example, for plates it is "id" and holds the
    // plate's id.
    QCOMPARE(current[members.first()].toString(), id);
    // Every member is a JSON string, numbers such as version and ids included.
    for (const QString &member : std::as_const(members))
        QVERIFY(current[member].isString());
    if (target == Target::Appointment) {
        // The refused update left the first change's info in place, and current equals the
        // appointment's row in the calendar.
        QCOMPARE(current["info"].toString(), QStringLiteral("erste Änderung"));
        QCOMPARE(QJsonValue(current), QJsonValue(eventById(id)));
    }
}

void TestServerVersions::listsCarryTheVersion()
{
    const QString student = recordAtVersion2(Target::Student);
    const QJsonObject config = post(kConfig, {{"token", m_school.jana}}).object();
    const auto versionIn = [&](const char *list, const char *idMember, const QString &id) {
        for (const QJsonValue &row : config[QLatin1String(list)].toArray()) {
            if (row[QLatin1String(idMember)].toString() == id)
                return row["version"].toString();
        }
        return QStringLiteral("none");
    };
    QCOMPARE(versionIn("students", "student_id", student), QStringLiteral("2"));
    // Jana's user row reads version 1, the version of a user no test here changes.
    QCOMPARE(versionIn("users", "user_id", m_school.janaId), QStringLiteral("1"));
    const QString plate =
        post(kAddPlate, {{"token", m_school.jana}, {"plate", unique("K-LN")}}).object()["id"].toString();
    // The plate was added after config was read, so the earlier reply cannot hold it.
    QCOMPARE(versionIn("plates", "id", plate), QStringLiteral("none")); // read before it was added
    const QJsonObject again = post(kConfig, {{"token", m_school.jana}}).object();
    bool seen = false;
    // A fresh configuration read shows the new plate at version 1.
    for (const QJsonValue &row : again["plates"].toArray())
        seen = seen || (row["id"].toString() == plate && row["version"].toString() == QLatin1String("1"));
    QVERIFY(seen);

    // The events reply and the student's record: 1 when made, 2 after a move.
    const QString id = m_school.addAppointment(m_school.janaId, kDay);
    QCOMPARE(eventById(id)["version"].toString(), QStringLiteral("1"));
    // Moving the appointment to 10:00 as Jana is a change, so its version goes from 1 to 2.
    QVERIFY(
        post(kUpdateEvent, with(with(m_school.appointment(m_school.jana, m_school.janaId, kDay), "activities_id", id),
                                "activities_hour", "10:00:00"))
            .successful());
    QCOMPARE(eventById(id)["version"].toString(), QStringLiteral("2"));
    bool inRecord = false;
    // The student's record shows the same version as the events reply.
    for (const QJsonValue &row :
         post(kStudentRecord, {{"token", m_school.admin}, {"student_id", m_school.student}}).array())
        inRecord = inRecord
                   || (row["activities_id"].toString() == id && row["version"].toString() == QLatin1String("2"));
    QVERIFY(inRecord);
    // A save that changes nothing is no change.
    QVERIFY(
        post(kUpdateEvent, with(with(m_school.appointment(m_school.jana, m_school.janaId, kDay), "activities_id", id),
                                "activities_hour", "10:00:00"))
            .successful());
    // The same hour saved again changes no value, so the version stays at 2.
    QCOMPARE(eventById(id)["version"].toString(), QStringLiteral("2"));
}

void TestServerVersions::historyOfEachKindOfChange()
{
    const QString other = m_school.addStudent(unique("Zweite"));
    // Jana creates the appointment, the administrator changes and deletes it, and Tobias restores
    // it. This gives four lines by three users.
    const QString id = m_school.addAppointment(m_school.janaId, kDay, m_school.jana);
    QVERIFY(!id.isEmpty());
    // The change moves the appointment to Tobias' calendar with the other student, payment 1 and a
    // new info. The day stays kDay.
    Fields changed = with(m_school.appointment(m_school.admin, m_school.tobiasId, kDay), "activities_id", id);
    changed = with(with(with(changed, "student_id", other), "activity_payment", "1"), "info", "Neue Notiz");
    QVERIFY(post(kUpdateEvent, changed).successful());
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", id}}).successful());
    QVERIFY(post(kRestoreEvent, {{"token", m_school.tobias}, {"id", id}}).successful());

    const QJsonArray lines = history(m_school.admin, id);
    QCOMPARE(lines.size(), 4);
    QStringList actions, users;
    for (const QJsonValue &line : lines) {
        actions << line["action"].toString();
        users << line["user"].toString();
        // at is a time in seconds since the epoch. The check only asks for a plausible lower
        // bound.
        QVERIFY(line["at"].toString().toLongLong() > 1'700'000'000);
    }
    // Newest first.
    QCOMPARE(actions, QStringList({"restored", "deleted", "changed", "created"}));
    QCOMPARE(users, QStringList({"tobias", "admin", "admin", "jana"}));
    // A deletion line lists no field changes.
    QCOMPARE(lines[1]["changes"].toArray(), QJsonArray());

    // The change: each field that changed, names for ids, from and to.
    QHash<QString, std::pair<QString, QString>> changes;
    // Changes are keyed by field. from and to are names rather than ids, so user_id reads jana to
    // tobias.
    for (const QJsonValue &c : lines[2]["changes"].toArray())
        changes.insert(c["field"].toString(), {c["from"].toString(), c["to"].toString()});
    const QString firstStudent = QStringLiteral("Anna Schmidt");
    // Exactly four fields changed. Unchanged ones, such as the date and the hour, are left out.
    QCOMPARE(changes.size(), 4);
    QCOMPARE(changes.value("user_id"), std::make_pair(QStringLiteral("jana"), QStringLiteral("tobias")));
    QCOMPARE(changes.value("student_id").first, firstStudent);
    // The new student's name was made by unique(), so only its prefix is known.
    QVERIFY(changes.value("student_id").second.startsWith(QLatin1String("Zweite ")));
    QCOMPARE(changes.value("activity_payment"), std::make_pair(QStringLiteral("0"), QStringLiteral("1")));
    QCOMPARE(changes.value("info"),
             std::make_pair(QStringLiteral("Brille nicht vergessen"), QStringLiteral("Neue Notiz")));

    // The creation lists every initial value, from nothing.
    QHash<QString, QString> created;
    // Every field of a creation line starts from the empty string. Ids appear as names, such as
    // the activity type, lesson type and meeting place.
    for (const QJsonValue &c : lines[3]["changes"].toArray()) {
        QCOMPARE(c["from"].toString(), QString());
        created.insert(c["field"].toString(), c["to"].toString());
    }
    QCOMPARE(created.value("student_id"), firstStudent);
    QCOMPARE(created.value("activities_date"), kDay);
    QCOMPARE(created.value("activities_hour"), QStringLiteral("08:30:00"));
    QCOMPARE(created.value("activities_time"), QStringLiteral("45"));
    QCOMPARE(created.value("activity_type_id"), QStringLiteral("Autobahnfahrten"));
    QCOMPARE(created.value("lesson_type_id"), QStringLiteral("Fahrstunde"));
    QCOMPARE(created.value("user_id"), QStringLiteral("jana"));
    QCOMPARE(created.value("meeting_place_id"), QStringLiteral("Schule"));
    QCOMPARE(created.value("info"), QStringLiteral("Brille nicht vergessen"));
    QCOMPARE(created.value("activity_payment"), QStringLiteral("0"));

    // A series writes one "created" line per day.
    const ApiReply series = post(kAddEvents,
                                 with(without(m_school.appointment(m_school.admin, m_school.janaId), "activities_date"),
                                      "dates", "2030-10-01,2030-10-08"));
    QVERIFY(series.successful());
    for (const QString &each : series.object()["activities_ids"].toString().split(u',')) {
        const QJsonArray one = history(m_school.admin, each);
        QCOMPARE(one.size(), 1);
        QCOMPARE(one[0]["action"].toString(), QStringLiteral("created"));
    }
}

void TestServerVersions::historyRights()
{
    const QString id = m_school.addAppointment(m_school.janaId, kDay);
    // The owner and an administrator each see the single "created" line. Tobias, with no part in
    // it, is refused with the exact body.
    QCOMPARE(history(m_school.jana, id).size(), 1);
    QCOMPARE(history(m_school.admin, id).size(), 1);
    QCOMPARE(post(kEventHistory, {{"token", m_school.tobias}, {"id", id}}).body,
             QByteArray(R"({"error":"not allowed","successful":"false"})"));
    // Handed over: the colleague's now.
    QVERIFY(
        post(kUpdateEvent, with(with(m_school.appointment(m_school.jana, m_school.tobiasId, kDay), "activities_id", id),
                                "activities_hour", "12:00:00"))
            .successful());
    QCOMPARE(history(m_school.tobias, id).size(), 2);
    QCOMPARE(post(kEventHistory, {{"token", m_school.jana}, {"id", id}}).object()["error"].toString(),
             QStringLiteral("not allowed"));
    // Deleted: still its last owner's, and the administrators'.
    QVERIFY(post(kDeleteEvent, {{"token", m_school.tobias}, {"id", id}}).successful());
    // After deletion the last owner and the administrators still see all three lines: created,
    // changed, deleted.
    QCOMPARE(history(m_school.tobias, id).size(), 3);
    QCOMPARE(history(m_school.admin, id).size(), 3);
    QCOMPARE(post(kEventHistory, {{"token", m_school.jana}, {"id", id}}).object()["error"].toString(),
             QStringLiteral("not allowed"));
    // Never seen; bad input; no token.
    QCOMPARE(post(kEventHistory, {{"token", m_school.admin}, {"id", "999999"}}).body,
             QByteArray(R"({"error":"not found","successful":"false"})"));
    QCOMPARE(post(kEventHistory, {{"token", m_school.admin}, {"id", "x"}}).object()["error"].toString(),
             QStringLiteral("malformed field id"));
    // A token of 64 'a' characters was never issued.
    QVERIFY(post(kEventHistory, {{"token", QString(64, u'a')}, {"id", id}}).invalidToken());
}

void TestServerVersions::deletedAppointmentIsKeptAndRestoredWithItsId()
{
    const QString id = m_school.addAppointment(m_school.janaId, kDay);
    const QJsonObject live = eventById(id);
    QCOMPARE(live["version"].toString(), QStringLiteral("1"));
    const QString counter = m_school.counter();
    QVERIFY(post(kDeleteEvent, {{"token", m_school.jana}, {"id", id}}).successful());
    // The counter changes with a deletion, as with any other write.
    QVERIFY(m_school.counter() != counter);

    // Invisible everywhere but in the administrators' list of deleted ones.
    QVERIFY(eventById(id).isEmpty());
    for (const QJsonValue &row :
         post(kStudentRecord, {{"token", m_school.admin}, {"student_id", m_school.student}}).array())
        QVERIFY(row["activities_id"].toString() != id);
    // Updating or deleting it again is answered "not found", as for an id that never existed.
    QCOMPARE(post(kUpdateEvent, with(m_school.appointment(m_school.admin, m_school.janaId, kDay), "activities_id", id))
                 .object()["error"]
                 .toString(),
             QStringLiteral("not found"));
    QCOMPARE(post(kDeleteEvent, {{"token", m_school.admin}, {"id", id}}).object()["error"].toString(),
             QStringLiteral("not found"));
    // Only the administrators' list of deleted appointments still holds it, together with who
    // deleted it, when, and the names it had.
    const ApiReply deleted = post(kDeletedEvents, {{"token", m_school.admin}});
    QJsonObject kept;
    for (const QJsonValue &row : deleted.array()) {
        if (row["activities_id"].toString() == id)
            kept = row.toObject();
    }
    QCOMPARE(kept["deleted_by"].toString(), QStringLiteral("jana"));
    QVERIFY(kept["deleted_at"].toString().toLongLong() > 1'700'000'000);
    QCOMPARE(kept["student_name"].toString(), live["student_name"].toString());
    QCOMPARE(kept["user_name"].toString(), QStringLiteral("jana"));
    // The deletion itself counts as a change, so the kept row is at version 2.
    QCOMPARE(kept["version"].toString(), QStringLiteral("2"));
    // Newest deletion first.
    const QString later = m_school.addAppointment(m_school.janaId, kDay);
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", later}}).successful());
    // The list runs newest deletion first, so the later deletion leads it.
    QCOMPARE(post(kDeletedEvents, {{"token", m_school.admin}}).array().first()["activities_id"].toString(), later);

    // Back with its id and values, one version on.
    const QString beforeRestore = m_school.counter();
    QCOMPARE(post(kRestoreEvent, {{"token", m_school.jana}, {"id", id}}).body, QByteArray(R"({"successful":"true"})"));
    QVERIFY(m_school.counter() != beforeRestore);
    QJsonObject back = eventById(id);
    // The restore is one more version, 3. Apart from the version, the row equals the one read
    // before the deletion, id included.
    QCOMPARE(back["version"].toString(), QStringLiteral("3"));
    back.remove("version");
    QJsonObject wasLive = live;
    wasLive.remove("version");
    QCOMPARE(back, wasLive);
    // A second restore is refused as "not deleted", an unknown id as "not found", and the id
    // leaves the deleted list.
    QCOMPARE(post(kRestoreEvent, {{"token", m_school.jana}, {"id", id}}).object()["error"].toString(),
             QStringLiteral("not deleted"));
    QCOMPARE(post(kRestoreEvent, {{"token", m_school.admin}, {"id", "999999"}}).object()["error"].toString(),
             QStringLiteral("not found"));
    for (const QJsonValue &row : post(kDeletedEvents, {{"token", m_school.admin}}).array())
        QVERIFY(row["activities_id"].toString() != id);
}

void TestServerVersions::restoreRights()
{
    const QString id = m_school.addAppointment(m_school.janaId, kDay);
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", id}}).successful());
    // Only administrators may list deleted appointments. Restoring is open to the owner, Jana, but
    // not to Tobias.
    QCOMPARE(post(kDeletedEvents, {{"token", m_school.jana}}).object()["error"].toString(),
             QStringLiteral("not allowed"));
    QCOMPARE(post(kRestoreEvent, {{"token", m_school.tobias}, {"id", id}}).object()["error"].toString(),
             QStringLiteral("not allowed"));
    QVERIFY(eventById(id).isEmpty());
    QVERIFY(post(kRestoreEvent, {{"token", m_school.jana}, {"id", id}}).successful());
    QCOMPARE(eventById(id)["activities_id"].toString(), id);
}

void TestServerVersions::recordWithOnlyDeletedAppointmentsMayBeDeleted()
{
    const QString student = m_school.addStudent();
    const QString user = m_school.addUser(unique("leaving"));
    // The appointment belongs to a fresh student and a fresh user, so each of them can be deleted
    // later without touching other tests.
    Fields fields = with(m_school.appointment(m_school.admin, user, kDay), "student_id", student);
    const QString id = post(kAddEvent, fields).object()["activities_id"].toString();
    QVERIFY(!id.isEmpty());
    // A student with a live appointment cannot be deleted. Once that appointment is only kept as
    // deleted, the student can.
    QCOMPARE(post(kDeleteStudent, {{"token", m_school.admin}, {"id", student}}).object()["error"].toString(),
             QStringLiteral("still has appointments"));
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", id}}).successful());
    QVERIFY(post(kDeleteStudent, {{"token", m_school.admin}, {"id", student}}).successful());
    // Removed with the student, its history kept.
    QCOMPARE(post(kRestoreEvent, {{"token", m_school.admin}, {"id", id}}).object()["error"].toString(),
             QStringLiteral("not found"));
    const QJsonArray lines = history(m_school.admin, id);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0]["action"].toString(), QStringLiteral("removed"));
    QCOMPARE(lines[0]["user"].toString(), QStringLiteral("admin"));
    // The same for a user.
    const QString second =
        post(kAddEvent, fields = with(fields, "student_id", m_school.student)).object()["activities_id"].toString();
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", second}}).successful());
    QVERIFY(post(kDeleteUser, {{"token", m_school.admin}, {"id", user}}).successful());
    QCOMPARE(history(m_school.admin, second).first()["action"].toString(), QStringLiteral("removed"));
}

void TestServerVersions::idsAreNeverGivenTwice()
{
    // The newest row of each table deleted: the next one gets a new id.
    const QString student = m_school.addStudent();
    // Each table's newest row is deleted before the next insert, so a reused id would equal the
    // deleted one.
    QVERIFY(post(kDeleteStudent, {{"token", m_school.admin}, {"id", student}}).successful());
    QVERIFY(m_school.addStudent().toLongLong() > student.toLongLong());
    const QString user = m_school.addUser(unique("brief"));
    QVERIFY(post(kDeleteUser, {{"token", m_school.admin}, {"id", user}}).successful());
    QVERIFY(m_school.addUser(unique("next")).toLongLong() > user.toLongLong());
    const QString plate =
        post(kAddPlate, {{"token", m_school.admin}, {"plate", unique("HH")}}).object()["id"].toString();
    QVERIFY(post(kDeletePlate, {{"token", m_school.admin}, {"id", plate}}).successful());
    QVERIFY(post(kAddPlate, {{"token", m_school.admin}, {"plate", unique("HH")}}).object()["id"].toString().toLongLong()
            > plate.toLongLong());
    // An appointment removed with its student.
    const QString gone = m_school.addStudent();
    const QString id = post(kAddEvent,
                            with(m_school.appointment(m_school.admin, m_school.janaId, kDay), "student_id", gone))
                           .object()["activities_id"]
                           .toString();
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", id}}).successful());
    QVERIFY(post(kDeleteStudent, {{"token", m_school.admin}, {"id", gone}}).successful());
    // The appointment removed with its student also leaves its id unused.
    QVERIFY(m_school.addAppointment(m_school.janaId, kDay).toLongLong() > id.toLongLong());
    // Also after a restart.
    QVERIFY(m_school.server.stop());
    QVERIFY(m_school.start());
    // Two more students were added after `student`. For example, if `student` is 40, those got at
    // least 41 and 42, so an id after the restart must exceed 41.
    QVERIFY(m_school.addStudent().toLongLong() > student.toLongLong() + 1);
}

void TestServerVersions::removedAfterTheKeptDays()
{
    const QString kept = m_school.addAppointment(m_school.janaId, kDay);
    QVERIFY(post(kDeleteEvent, {{"token", m_school.admin}, {"id", kept}}).successful());
    // Restarts the server with its clock moved by whole days. For example, 29 days gives an offset
    // of 2,505,600 seconds.
    const auto restartIn = [&](qint64 days, const QStringList &more) {
        m_school.server.stop();
        // Each restart sets the full argument list. The last restart drops --keep-deleted-days, so
        // the server falls back to its default.
        m_school.server.setServeArguments(QStringList{"--clock-offset", QString::number(days * 24 * 60 * 60)} + more);
        if (!m_school.start())
            return false;
        // The tokens went idle for as long as the clock moved.
        m_school.admin = m_school.client->login("admin", "admin-secret");
        return !m_school.admin.isEmpty();
    };
    // Tells whether the kept appointment is still in the list of deleted ones.
    const auto isDeleted = [&] {
        for (const QJsonValue &row : post(kDeletedEvents, {{"token", m_school.admin}}).array()) {
            if (row["activities_id"].toString() == kept)
                return true;
        }
        return false;
    };
    // Day 29: kept.
    QVERIFY(restartIn(29, {}));
    QVERIFY(isDeleted());
    // Day 31, the setting at 40: kept.
    QVERIFY(restartIn(31, {"--keep-deleted-days", "40"}));
    QVERIFY(isDeleted());
    // Day 31, by default: removed at the start, a line in its history.
    QVERIFY(restartIn(31, {}));
    QVERIFY(!isDeleted());
    QCOMPARE(post(kRestoreEvent, {{"token", m_school.admin}, {"id", kept}}).object()["error"].toString(),
             QStringLiteral("not found"));
    const QJsonArray lines = history(m_school.admin, kept);
    QCOMPARE(lines.first()["action"].toString(), QStringLiteral("removed"));
    // The server removed it on its own, so the removal line names no user.
    QCOMPARE(lines.first()["user"].toString(), QString());
    // The line's time comes from the moved clock. 31 days is 2,678,400 seconds, more than the
    // 2,592,000 seconds of 30 days.
    QVERIFY(lines.first()["at"].toString().toLongLong() > QDateTime::currentSecsSinceEpoch() + 30 * 24 * 60 * 60);
}

QTEST_GUILESS_MAIN(TestServerVersions)
#include "tst_server_versions.moc"
