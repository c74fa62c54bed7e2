// Appointments over real HTTPS on loopback: one booked, listed with every
// member, changed and deleted, each step moving the change counter; and the
// input that booking and changing refuse, leaving the calendar and the
// counter as they were. (A series: tst_server_series; who may book what:
// tst_server_routes.) CTest runs the class once per database engine
// (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace endpoint;

// Every slot shares the one m_school, so each slot deletes the appointments it books and leaves
// the calendar as it found it for the next slot or data row.
class TestServerAppointments final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void appointmentLifecycle();
    void badAppointmentInput_data();
    void badAppointmentInput();

private:
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }

    // Opened once in initTestCase and kept for all slots, so the change counter and bookings carry
    // over from one slot to the next.
    School m_school;
};

void TestServerAppointments::initTestCase()
{
    // A failure in initTestCase aborts the whole run with the server's error text, instead of
    // letting every slot fail on its own.
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
}

void TestServerAppointments::appointmentLifecycle()
{
    // The counter is a string and is only checked for change, never for order or size.
    const QString before = m_school.counter();
    const QString id = m_school.addAppointment(m_school.janaId, QStringLiteral("2030-06-15"));
    QVERIFY(!id.isEmpty());
    QVERIFY(m_school.counter() != before);

    // The listing may hold other appointments too, so the loop keeps the one whose activities_id
    // matches; if none matches, event stays empty and the next check fails.
    QJsonArray list = m_school.events(m_school.jana, m_school.janaId, QStringLiteral("2030-06-15 00:00:00.000"));
    QJsonObject event;
    for (const QJsonValue &e : list) {
        if (e["activities_id"].toString() == id)
            event = e.toObject();
    }
    QVERIFY(!event.isEmpty());
    // Every expected value is a string, so numeric fields must come back as JSON strings:
    // activities_time must be "45", and the number 45 would not compare equal.
    const QHash<QString, QString> expected = {
        {"activities_id", id},
        {"students_id", m_school.student},
        {"student_name", "Anna Schmidt"},
        {"activities_date", "2030-06-15"},
        {"activities_hour", "08:30:00"},
        {"activities_time", "45"},
        {"activity_type_id", m_school.activityType},
        {"activity_type_name", "Autobahnfahrten"},
        {"lesson_type_id", m_school.lessonType},
        {"lesson_type_name", "Fahrstunde"},
        {"user_id", m_school.janaId},
        {"user_name", "jana"},
        {"meeting_place_id", m_school.meetingPlace},
        {"meeting_place_name", "Schule"},
        {"info", "Brille nicht vergessen"},
        {"activity_payment", "0"},
    };
    // QCOMPARE returns from the slot at the first field that differs, so later fields are not
    // checked in that run.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(event.value(it.key()), QJsonValue(it.value()));
    // The colour is checked by shape only: a "#" and six hex digits, such as "#1a2B3c", in either
    // case.
    QVERIFY(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(event["activity_type_color"].toString()).hasMatch());

    const QString afterAdd = m_school.counter();
    // The change starts from a full appointment on 2030-06-16 with payment set to 1, and
    // activities_id is inserted at index 1, right after the first field.
    Fields change = with(m_school.appointment(m_school.jana, m_school.janaId, "2030-06-16"), "activity_payment", "1");
    change.insert(1, {"activities_id", id});
    // The note mixes quotes, an ampersand, a newline, a backslash, a tab and a non-ASCII mark, and
    // it must come back byte for byte in the listing below.
    change = with(with(change, "info", QString::fromUtf8("Prüfung \"B\" & mehr:\n1+1=2 \\ Ende\t✓")), "activities_hour",
                  "17:45:00");
    QVERIFY(post(kUpdateEvent, change).successful());
    QVERIFY(m_school.counter() != afterAdd);
    // The listing starts at 2030-06-15 without a time part, and it must still hold the appointment
    // that was moved to the 16th.
    list = m_school.events(m_school.jana, m_school.janaId, "2030-06-15");
    // find captures list by reference, so it always searches the latest listing assigned to list;
    // it returns an empty object when the id is absent.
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

    const QString afterUpdate = m_school.counter();
    // Deleting takes the appointment's id under the key "id", not "activities_id".
    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_school.jana}}).successful());
    QVERIFY(m_school.counter() != afterUpdate);
    list = m_school.events(m_school.jana, m_school.janaId, "2030-06-15");
    // list was fetched again after the delete, so find searches the new listing.
    QVERIFY(find(id).isEmpty());
    // A second delete finds nothing.
    QVERIFY(!post(kDeleteEvent, {{"id", id}, {"token", m_school.jana}}).successful());

    // An empty note is a note.
    const ApiReply noNote = post(kAddEvent, with(m_school.appointment(m_school.jana, m_school.janaId), "info", ""));
    // On failure, the reply body is printed to show why the server refused.
    QVERIFY2(noNote.successful(), noNote.body.constData());
    // The appointment booked without a note is deleted again, so later slots see the calendar
    // unchanged.
    QVERIFY(post(kDeleteEvent, {{"id", noNote.object()["activities_id"].toString()}, {"token", m_school.jana}})
                .successful());
}

void TestServerAppointments::badAppointmentInput_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value"); // "<missing>" leaves the field out
    // One "missing" row per field, ten in all. Leaving info out is refused, while an empty info is
    // accepted in appointmentLifecycle.
    for (const char *field : {"student_id", "activities_date", "activities_hour", "activities_time", "activity_type_id",
                              "lesson_type_id", "user_id", "meeting_place_id", "info", "activity_payment"}) {
        QTest::addRow("missing %s", field) << QString::fromLatin1(field) << "<missing>";
    }
    QTest::addRow("student id not decimal") << "student_id"
                                            << "abc";
    QTest::addRow("student id with SQL") << "student_id"
                                         << "1 OR 1=1";
    // 2030-02-30 has the right format, but February has no 30th, so a format check alone would let
    // it through.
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
    // The value is split into two literals because "\x07b" would be read as the single hex escape
    // \x07b; the result is 'a', BEL, 'b'.
    QTest::addRow("note with control characters") << "info"
                                                  << "a\x07"
                                                     "b";
    // These rows give well-formed ids that no row in the database holds.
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

void TestServerAppointments::badAppointmentInput()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    const QString before = m_school.counter();
    // The number of admin appointments from 2030-06-15 on, taken before anything is booked here;
    // later the count must be exactly this plus one, and then this again.
    const int listed = m_school.events(m_school.admin, m_school.adminId, "2030-06-15").size();
    // "<missing>" removes the field from the request; any other value replaces the field's value.
    auto adjust = [&](Fields f) { return value == u"<missing>" ? without(f, field) : with(f, field, value); };

    const ApiReply added = post(kAddEvent, adjust(m_school.appointment(m_school.admin, m_school.adminId)));
    // A refusal still answers HTTP 200, with "successful" set to the string "false" rather than a
    // JSON boolean.
    QCOMPARE(added.status, 200);
    QCOMPARE(added.object()["successful"], QJsonValue(QStringLiteral("false")));
    QVERIFY(added.object()["error"].isString());

    // A valid appointment is booked so that the faulty update below has something to change.
    const QString id = m_school.addAppointment(m_school.adminId);
    QVERIFY(!id.isEmpty());
    // Counter after the valid booking; the refused update must leave it exactly here.
    const QString withOne = m_school.counter();
    Fields change = adjust(m_school.appointment(m_school.admin, m_school.adminId, "2030-06-20"));
    change.insert(1, {"activities_id", id});
    QCOMPARE(post(kUpdateEvent, change).object()["successful"], QJsonValue(QStringLiteral("false")));
    QCOMPARE(m_school.counter(), withOne);
    // The refused update neither removed the booked appointment nor added one.
    QCOMPARE(m_school.events(m_school.admin, m_school.adminId, "2030-06-15").size(), listed + 1);

    QVERIFY(post(kDeleteEvent, {{"id", id}, {"token", m_school.admin}}).successful());
    QCOMPARE(m_school.events(m_school.admin, m_school.adminId, "2030-06-15").size(), listed);
    // Booking and deleting each move the counter, so it does not return to its old value even
    // though the calendar does.
    QVERIFY(m_school.counter() != before);
}

QTEST_GUILESS_MAIN(TestServerAppointments)
#include "tst_server_appointments.moc"
