// A student's record over real HTTPS on loopback: one student's appointments
// over all time and every instructor, in the events reply's shape, and who
// sees which of them. CTest runs the class once per database engine
// (KELVRA_TEST_ENGINE).

#include "School.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

using namespace endpoint;

namespace {

// Collects each row's activities_id and sorts the result, so comparisons ignore the reply's row
// order. A row without the member adds an empty string.
QStringList ids(const QJsonArray &list)
{
    QStringList out;
    for (const QJsonValue &row : list)
        out.append(row[QLatin1String("activities_id")].toString());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// All slots share one School. The ids booked in initTestCase are what whoSeesWhich and
// rowsAreThoseOfTheEventsReply expect. The last two tests book for students of their own, so their
// counts never mix with the three fixed appointments of m_student.
class TestServerStudentRecord final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void whoSeesWhich_data();
    void whoSeesWhich();
    void rowsAreThoseOfTheEventsReply();
    void longRecordTravelsCompressedWhenAccepted();
    void recordsReadWhileBooking();

private:
    // Forwards to the school's client, so every call goes over the same HTTPS connection setup.
    ApiReply post(const QString &path, const Fields &fields) const { return m_school.post(path, fields); }
    // Books one appointment as the administrator and returns its activities_id, or an empty string
    // when the server refuses.
    QString addAppointment(const QString &student, const QString &instructor, const QDate &day) const;

    // The student's name is given here because rowsAreThoseOfTheEventsReply compares student_name
    // with it, character for character.
    School m_school{{.student = QStringLiteral("Zoë Łukasiewicz")}};
    QString m_student, m_otherStudent;
    // The student's appointments in Jana's and in Tobias' calendar, and the
    // other student's in Jana's.
    QStringList m_janasOfStudent, m_tobiasOfStudent, m_janasOfOther;
};

void TestServerStudentRecord::initTestCase()
{
    // A failed QVERIFY2 returns from initTestCase, and QtTest then skips every test of the class.
    QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
    m_student = m_school.student;
    // The second student has one appointment, in Jana's calendar, so Tobias has no appointment of
    // theirs to see.
    m_otherStudent = m_school.addStudent(QStringLiteral("Jürgen Weiß"));
    QVERIFY(!m_otherStudent.isEmpty());

    // Far apart on purpose: the record is not limited to the calendar's months.
    m_janasOfStudent = {addAppointment(m_student, m_school.janaId, QDate(1990, 3, 1)),
                        addAppointment(m_student, m_school.janaId, QDate(2090, 7, 9))};
    // This is the same day as the other student's booking in Jana's calendar. Only calendar and
    // student tell the two apart in the record.
    m_tobiasOfStudent = {addAppointment(m_student, m_school.tobiasId, QDate(2026, 12, 17))};
    m_janasOfOther = {addAppointment(m_otherStudent, m_school.janaId, QDate(2026, 12, 17))};
    // An empty id means addAppointment was refused. Checking all three lists stops the class here
    // rather than in a later comparison.
    for (const QStringList *list : {&m_janasOfStudent, &m_tobiasOfStudent, &m_janasOfOther})
        QVERIFY(!list->contains(QString()));
}

// --- helpers -------------------------------------------------------------------

QString TestServerStudentRecord::addAppointment(const QString &student, const QString &instructor,
                                                const QDate &day) const
{
    // Starts from the school's default appointment fields, sent with the administrator's token,
    // and then overrides single members with `with`.
    Fields fields = m_school.appointment(m_school.admin, instructor, day.toString(Qt::ISODate));
    // Booking 09:30 for 90 minutes keeps every booking of a student on one day each, with no
    // overlap.
    fields = with(with(fields, "student_id", student), "activities_hour", "09:30:00");
    // The info text holds double quotes, so the rows compared as JSON later must carry it back
    // unchanged.
    fields = with(with(fields, "activities_time", "90"), "info", "Treffpunkt \"Tor 2\"");
    const ApiReply reply = post(kAddEvent, with(fields, "activity_payment", "1"));
    // Reads the new id from the reply object only on success. Callers treat the empty string as a
    // refused booking.
    return reply.successful() ? reply.object().value(QStringLiteral("activities_id")).toString() : QString();
}

// --- tests ---------------------------------------------------------------------

enum class Caller { Admin, Jana, Tobias, MalformedToken, UnknownToken };
// Missing leaves student_id out of the form. Malformed sends text that is not a number, so the
// server must refuse it as "malformed field student_id".
enum class Student { TheStudent, OtherStudent, Unknown, Missing, Malformed };

void TestServerStudentRecord::whoSeesWhich_data()
{
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<Student>("student");
    // The appointments seen, by whose calendar they are in; or the refusal.
    QTest::addColumn<QStringList>("calendars");
    QTest::addColumn<QString>("error");

    // An empty list stands both for a success with no rows and for every refusal row.
    const QStringList none;
    // The administrator sees all three of the student's appointments, both of Jana's and Tobias'
    // one.
    QTest::newRow("administrator: every instructor's")
        << Caller::Admin << Student::TheStudent << QStringList{"jana", "tobias"} << QString();
    QTest::newRow("instructor: own calendar only")
        << Caller::Jana << Student::TheStudent << QStringList{"jana"} << QString();
    QTest::newRow("other instructor: own calendar only")
        << Caller::Tobias << Student::TheStudent << QStringList{"tobias"} << QString();
    // An instructor asking for a student with nothing in their calendar gets an empty array, not
    // an error.
    QTest::newRow("instructor without the student's appointments: none")
        << Caller::Tobias << Student::OtherStudent << none << QString();
    // The id 999999 is assumed not to exist. Administrator and instructor get the same refusal.
    QTest::newRow("administrator, unknown student")
        << Caller::Admin << Student::Unknown << none << QStringLiteral("unknown student");
    QTest::newRow("instructor, unknown student")
        << Caller::Jana << Student::Unknown << none << QStringLiteral("unknown student");
    QTest::newRow("no student") << Caller::Admin << Student::Missing << none
                                << QStringLiteral("missing field student_id");
    QTest::newRow("not an id") << Caller::Admin << Student::Malformed << none
                               << QStringLiteral("malformed field student_id");
    QTest::newRow("malformed token") << Caller::MalformedToken << Student::TheStudent << none
                                     << QStringLiteral("invalid token");
    // 64 'a' characters make a token the server never issued. It must be refused like the
    // malformed one.
    QTest::newRow("unknown token") << Caller::UnknownToken << Student::TheStudent << none
                                   << QStringLiteral("invalid token");
}

void TestServerStudentRecord::whoSeesWhich()
{
    QFETCH(Caller, caller);
    QFETCH(Student, student);
    QFETCH(QStringList, calendars);
    QFETCH(QString, error);

    const QString token = caller == Caller::Admin            ? m_school.admin
                          : caller == Caller::Jana           ? m_school.jana
                          : caller == Caller::Tobias         ? m_school.tobias
                          : caller == Caller::MalformedToken ? QStringLiteral("not-a-token")
                                                             : QString(64, u'a');
    const QString studentId = student == Student::TheStudent     ? m_student
                              : student == Student::OtherStudent ? m_otherStudent
                              : student == Student::Unknown      ? QStringLiteral("999999")
                                                                 : QStringLiteral("12; DROP TABLE students");
    Fields fields = {{"token", token}};
    if (student != Student::Missing)
        fields.append({QStringLiteral("student_id"), studentId});
    const ApiReply reply = post(kStudentRecord, fields);
    // Refusals also come back with HTTP status 200. The error is carried only in the body.
    QCOMPARE(reply.status, 200);

    // Token refusals are checked through invalidToken() rather than the error member, since that
    // helper recognises the server's token reply.
    if (error == QLatin1String("invalid token")) {
        QVERIFY2(reply.invalidToken(), reply.body.constData());
        return;
    }
    if (!error.isEmpty()) {
        // The successful member is the string "false", not a JSON boolean.
        QCOMPARE(reply.object().value(QStringLiteral("successful")).toString(), QStringLiteral("false"));
        QCOMPARE(reply.object().value(QStringLiteral("error")).toString(), error);
        return;
    }
    // A successful record is a bare JSON array of rows, not an object.
    QVERIFY2(reply.json.isArray(), reply.body.constData());
    QStringList expected;
    // Rows are expected only for TheStudent. For example, Jana's row gives the two ids of
    // m_janasOfStudent, and OtherStudent gives none.
    if (student == Student::TheStudent) {
        if (calendars.contains(QLatin1String("jana")))
            expected += m_janasOfStudent;
        if (calendars.contains(QLatin1String("tobias")))
            expected += m_tobiasOfStudent;
    }
    // Both sides are sorted because row order is tested in rowsAreThoseOfTheEventsReply.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(ids(reply.array()), expected);
}

// Each row is the events reply's row of the same appointment, member for
// member (the instructor's name included), and the rows run by day.
void TestServerStudentRecord::rowsAreThoseOfTheEventsReply()
{
    const QJsonArray record = post(kStudentRecord, {{"token", m_school.admin}, {"student_id", m_student}}).array();
    // The count is 3 because no other test books for m_student.
    QCOMPARE(record.size(), 3);
    QStringList days;
    for (const QJsonValue &row : record)
        days.append(row[QLatin1String("activities_date")].toString());
    // The rows were booked as 1990, 2090 and then 2026, but they come back by day. So record.at(1)
    // is Tobias' appointment.
    QCOMPARE(days, (QStringList{"1990-03-01", "2026-12-17", "2090-07-09"}));

    // Fetches Tobias' calendar for the same day, so the same appointment can be compared in both
    // replies.
    const QJsonArray calendar =
        post(kEvents, {{"token", m_school.admin}, {"id", m_school.tobiasId}, {"date", "2026-12-17"}}).array();
    const auto inCalendar = std::find_if(calendar.begin(), calendar.end(), [this](const QJsonValue &row) {
        return row[QLatin1String("activities_id")].toString() == m_tobiasOfStudent.first();
    });
    QVERIFY(inCalendar != calendar.end());
    // The whole object is compared, so the record's row has exactly the members and values of the
    // events row.
    QCOMPARE(record.at(1).toObject(), inCalendar->toObject());
    // user_name is the instructor's login name, the same value the events reply gives.
    QCOMPARE(record.at(1)[QLatin1String("user_name")].toString(), QStringLiteral("tobias"));
    QCOMPARE(record.at(1)[QLatin1String("student_name")].toString(), QStringLiteral("Zoë Łukasiewicz"));
}

// A long record goes gzip-compressed to a client that accepts it, plain to
// one that does not say so, and unpacks to the same JSON.
void TestServerStudentRecord::longRecordTravelsCompressedWhenAccepted()
{
    // A fresh student with 12 weekly appointments, 2031-01-06 plus 0 to 77 days, makes a body long
    // enough for compression to pay.
    const QString student = m_school.addStudent();
    QVERIFY(!student.isEmpty());
    for (int i = 0; i < 12; ++i)
        QVERIFY(!addAppointment(student, m_school.janaId, QDate(2031, 1, 6).addDays(7 * i)).isEmpty());
    // The form is encoded once, so both raw requests send the same body.
    const QByteArray form = ApiClient::encode({{"token", m_school.admin}, {"student_id", student}});
    const auto fetch = [&](const QByteArray &extraHeader) {
        // The request is written by hand so that only the extra header differs. Connection: close
        // ends the reply, so the whole response is read.
        const QByteArray reply = m_school.client->raw(
            "POST " + QByteArray(kStudentRecord)
            + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(form.size()) + "\r\n" + extraHeader + "\r\n" + form);
        // Splits at the blank line. The header keeps its last CRLF, so a Content-Encoding line
        // matches even when it comes last. With no blank line, end is -1, the header is one byte
        // and the body is empty, and both checks below then fail.
        const qsizetype end = reply.indexOf("\r\n\r\n");
        return std::pair{reply.left(end + 2), end < 0 ? QByteArray() : reply.mid(end + 4)};
    };
    const auto [plainHeader, plain] = fetch({});
    const auto [packedHeader, packed] = fetch("Accept-Encoding: gzip, deflate\r\n");
    QVERIFY2(plainHeader.startsWith("HTTP/1.1 200") && !plainHeader.contains("Content-Encoding"),
             plainHeader.constData());
    // The plain body must be the whole record, all 12 rows.
    QCOMPARE(QJsonDocument::fromJson(plain).array().size(), 12);
    QVERIFY2(packedHeader.contains("Content-Encoding: gzip\r\n") && packed.startsWith("\x1f\x8b"),
             packedHeader.constData());
    // Rows repeat most of their members, so gzip should reach less than half the size. For
    // example, a plain body of 4000 bytes must pack below 2000.
    QVERIFY(packed.size() < plain.size() / 2);
    // The client's HTTP stack asks for gzip and unpacks it.
    const ApiReply unpacked = post(kStudentRecord, {{"token", m_school.admin}, {"student_id", student}});
    // The client unpacks the compressed reply to exactly the plain bytes, which proves both
    // encodings carry the same JSON.
    QCOMPARE(unpacked.body, plain);
}

// Records read at once by several clients, while appointments of the
// student are booked: every reply is whole, and a booking once answered is
// in every record read after it.
void TestServerStudentRecord::recordsReadWhileBooking()
{
    // A fresh student makes the record start empty, so after the i-th booking it holds exactly i
    // ids.
    const QString student = m_school.addStudent();
    QVERIFY(!student.isEmpty());
    const Fields form = {{"token", m_school.admin}, {"student_id", student}};
    // The flag and counters are atomic because four reader threads and the test thread use them at
    // once.
    std::atomic<bool> stop = false;
    std::atomic<int> bad = 0, read = 0;
    std::vector<std::unique_ptr<QThread>> readers;
    for (int i = 0; i < 4; ++i) {
        // Each thread builds its own ApiClient inside its lambda. It takes the base URL by value
        // and form, stop, bad and read by reference, so the threads must end before this function
        // returns.
        readers.emplace_back(QThread::create([&, base = m_school.server.baseUrl()] {
            const ApiClient client(base, ServerProcess::caFile());
            while (!stop) {
                const ApiReply reply = client.post(kStudentRecord, form);
                // Any non-200 status or non-array body counts as a broken reply.
                if (reply.status != 200 || !reply.json.isArray())
                    ++bad;
                ++read;
            }
        }));
        readers.back()->start();
    }
    // Stopping and waiting is called explicitly below and again by the scope guard. The guard
    // covers a failing QVERIFY or QCOMPARE that returns early, so no thread keeps using the
    // locals. The second call finds the threads already finished.
    const auto finish = [&] {
        stop = true;
        for (auto &reader : readers)
            reader->wait();
    };
    const auto join = qScopeGuard(finish);
    QStringList booked;
    for (int i = 0; i < 12; ++i) {
        // Bookings run on 12 consecutive days from 2032-03-01. After each answer, a read on this
        // thread must already list every booking so far.
        booked << addAppointment(student, m_school.janaId, QDate(2032, 3, 1).addDays(i));
        QVERIFY(!booked.last().isEmpty());
        QStringList expected = booked;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(ids(post(kStudentRecord, form).array()), expected);
    }
    finish();
    // Checked only after all threads are joined, so every reply counted. read > 0 shows the
    // readers really ran during the bookings.
    QCOMPARE(bad.load(), 0);
    QVERIFY(read > 0);
}

QTEST_GUILESS_MAIN(TestServerStudentRecord)
#include "tst_server_student_record.moc"
