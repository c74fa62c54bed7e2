// Calendar pages, the calendar state and the lookup lists, without a window.
#include "Endpoints.h"
#include "Wire.h"
#include "components/Theme.h"
#include "core/appointments/eventsReader.h"
#include "core/calendar/CalendarPage.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace endpoint;

namespace {
// Parses ISO text such as "2026-12-17" into a QDate; text that is not a valid ISO date gives an
// invalid QDate, which the tables below use to mean "no day".
QDate d(const char *text)
{
    return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// A clock that always answers 2026-12-17 09:30, so anything the calendar state works out from
// "now" comes out the same on every run.
class SetClock final : public Clock {
public:
    // Built without a time spec, so this is local time; the range tests below build the same value
    // for their "now".
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 17), QTime(9, 30)); }
};

// Builds the JSON text of one appointment. QString::arg fills the lowest number first, so id goes
// to %1, date to %2 and name to %3, even though %3 appears before %2 in the text. All other
// members are fixed, with activities_time "45" and payment "1".
QByteArray appointment(const char *id, const char *date, const char *name = "Max")
{
    return QStringLiteral(R"({"activities_id":"%1","students_id":"3","student_name":"%3","activities_date":"%2",)"
                          R"("activities_hour":"08:30:00","activities_time":"45","activity_type_id":"1",)"
                          R"("activity_type_name":"Fahrstunde","activity_type_color":"#FF0000","lesson_type_id":"1",)"
                          R"("lesson_type_name":"Übung","user_id":"7","user_name":"Anna","meeting_place_id":"1",)"
                          R"("meeting_place_name":"Schule","info":"","activity_payment":"1"})")
        .arg(QLatin1String(id), QLatin1String(date), QLatin1String(name))
        .toUtf8();
}

// Collects the ids in list order, so comparing against a QStringList checks both which
// appointments are held and their order.
QStringList ids(const QList<Event> &events)
{
    QStringList out;
    for (const Event &e : events)
        out << e.activities_id;
    return out;
}

// Loads a reply into a fresh calendar state; the spy counts notifications.
struct Loaded {
    // Gives the test its fake backend, the backend handle passed to getEvents, and the login state
    // that a reply can change.
    Wire wire;
    // Declared before calendar on purpose: members are built in declaration order, so the clock
    // exists when calendar takes it.
    SetClock clock;
    calendarOperations calendar{clock};
    // Declared after calendar for the same reason: the spy must connect to an object that is
    // already built.
    QSignalSpy changed{&calendar, &calendarOperations::changed};

    // Answers the next events request with body and status, starts a fetch, and waits for both the
    // request and the changed signal. The result of the signal wait is ignored, so a reply that
    // never notifies shows up in the caller's count check, not here.
    void load(const QByteArray &body, int status = 200)
    {
        // The answer is set before the call, so the first request already receives it; status
        // defaults to 200.
        wire.fake.setAnswer(kEvents, FakeBackend::json(body, status));
        // The counts are taken before the call so that a second load on the same fixture waits for
        // its own request and signal, not for those of the first load.
        const qsizetype before = wire.fake.requests().size();
        const qsizetype changesBefore = changed.count();
        // The token "tok", id "7" and day 2026-12-17 are what eventsRequest expects to see in the
        // form fields.
        calendar.getEvents(wire.backend, wire.state, "tok", "7", QDate(2026, 12, 17));
        QVERIFY(wire.fake.waitForRequests(int(before) + 1));
        // The reply is read on the event loop; on a busy machine that may take a while.
        QTest::qWaitFor([&] { return changed.count() > changesBefore; }, 1000);
        // Lets the event loop run a little longer, so work queued after the signal is done before
        // the caller checks anything.
        QTest::qWait(20);
    }
};
} // namespace

// The first group tests the page and date helpers as plain functions. The second feeds fake events
// replies into a calendar state. The third reads the lookup lists from a config reply.
class tst_calendar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageDays_data();
    void pageDays();
    void pageTurns_data();
    void pageTurns();
    void daysInRangeCountsWholeDays_data();
    void daysInRangeCountsWholeDays();
    void appointmentDays_data();
    void appointmentDays();
    void typeColours_data();
    void typeColours();

    void eventsReplies_data();
    void eventsReplies();
    void eventsRequest();
    void plainRepliesReadFromBytes_data();
    void plainRepliesReadFromBytes();
    void unreadableReplyKeepsTheSelection();
    void rangeSelection();
    void dayListIsTheStoredList();
    void clearKeepsSelectionAndNames();

    void configReplies_data();
    void configReplies();
    void configRoundTrip();
};

// December 2026 starts on a Tuesday and ends on a Thursday, so its month page runs from Sunday
// 2026-11-29 to Saturday 2027-01-02, which is 35 days. August 2026 starts on a Saturday, so its
// page needs six weeks: 2026-07-26 to 2026-09-05, which is 42 days.
void tst_calendar::pageDays_data()
{
    QTest::addColumn<QDate>("focused");
    QTest::addColumn<int>("format");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    using F = calendarOperations::Format;
    QTest::addRow("month starting on a Tuesday")
        << d("2026-12-17") << int(F::Month) << d("2026-11-29") << d("2027-01-02");
    QTest::addRow("month starting on a Sunday")
        << d("2026-02-10") << int(F::Month) << d("2026-02-01") << d("2026-02-28");
    QTest::addRow("month of six weeks") << d("2026-08-31") << int(F::Month) << d("2026-07-26") << d("2026-09-05");
    // A two-week page starts on the Sunday of the focused day's week: Wednesday the 16th gives the
    // 13th to the 26th.
    QTest::addRow("two weeks from a Wednesday")
        << d("2026-12-16") << int(F::TwoWeeks) << d("2026-12-13") << d("2026-12-26");
    QTest::addRow("week from a Sunday") << d("2026-12-13") << int(F::Week) << d("2026-12-13") << d("2026-12-19");
    QTest::addRow("week from a Saturday") << d("2026-12-19") << int(F::Week) << d("2026-12-13") << d("2026-12-19");
}

void tst_calendar::pageDays()
{
    QFETCH(QDate, focused);
    QFETCH(int, format);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    // The format travels through the table as an int and is cast back here, because the data
    // columns are declared as int.
    const QList<QDate> days = calendarPage::days(focused, calendarOperations::Format(format));
    QCOMPARE(days.first(), first);
    QCOMPARE(days.last(), last);
    // Every page is made of whole weeks, so the day count is always a multiple of 7.
    QCOMPARE(days.size() % 7, 0);
    QCOMPARE(days.first().dayOfWeek(), 7); // Sunday first
    // The list is exactly as long as the span: for 2026-11-29 to 2027-01-02 that is 34 days apart
    // plus one, so 35 entries.
    QCOMPARE(days.size(), first.daysTo(last) + 1);
}

// Month turns keep the day of the month and move it to the nearest end of the range when they
// overshoot. For example, 2026-10-05 back one month is 2026-09-05, which is before 2026-09-17, so
// the result is 2026-09-17. A target month that lies wholly outside the range gives an invalid
// date.
void tst_calendar::pageTurns_data()
{
    QTest::addColumn<QDate>("focused");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("step");
    QTest::addColumn<QDate>("expected"); // invalid: the page cannot be reached
    using F = calendarOperations::Format;
    // Today is 2026-12-17: the range runs from 2026-09-17 to 2027-03-17.
    QTest::addRow("next month") << d("2026-12-17") << int(F::Month) << 1 << d("2027-01-17");
    QTest::addRow("back to the first month, clamped") << d("2026-10-05") << int(F::Month) << -1 << d("2026-09-17");
    QTest::addRow("before the first month") << d("2026-09-20") << int(F::Month) << -1 << QDate();
    // 2027-03-10 plus one month is 2027-04-10, and all of April lies after 2027-03-17.
    QTest::addRow("after the last month") << d("2027-03-10") << int(F::Month) << 1 << QDate();
    QTest::addRow("last month, clamped") << d("2027-02-28") << int(F::Month) << 1 << d("2027-03-17");
    // Week-based turns move by 7 days per week of the format: the 16th plus two weeks is the 30th.
    QTest::addRow("two weeks on") << d("2026-12-16") << int(F::TwoWeeks) << 1 << d("2026-12-30");
    QTest::addRow("one week back") << d("2026-12-16") << int(F::Week) << -1 << d("2026-12-09");
    // 2027-03-16 plus 7 days is 2027-03-23, whose week begins on the 21st, after the last day, so
    // no page is returned.
    QTest::addRow("week past the end") << d("2027-03-16") << int(F::Week) << 1 << QDate();
}

void tst_calendar::pageTurns()
{
    QFETCH(QDate, focused);
    QFETCH(int, format);
    QFETCH(int, step);
    QFETCH(QDate, expected);
    // Uses the same today as SetClock, so firstDay and lastDay are also checked here through the
    // expected clamped dates.
    const QDate today = d("2026-12-17");
    QCOMPARE(calendarPage::turn(focused, calendarOperations::Format(format), step, calendarPage::firstDay(today),
                                calendarPage::lastDay(today)),
             expected);
}

// Both ends are UTC midnights, and the result holds one entry per whole day from first to last,
// inclusive.
void tst_calendar::daysInRangeCountsWholeDays_data()
{
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("last");
    QTest::addColumn<QList<QDate>>("days");
    const QDateTime third(d("2026-12-03"), QTime(0, 0), Qt::UTC), fifth(d("2026-12-05"), QTime(0, 0), Qt::UTC);
    QTest::addRow("three tapped days") << third << fifth
                                       << QList<QDate>{d("2026-12-03"), d("2026-12-04"), d("2026-12-05")};
    QTest::addRow("one day") << third << third << QList<QDate>{d("2026-12-03")};
    // When the end comes before the start, the result is empty, not reversed.
    QTest::addRow("end before start") << fifth << third << QList<QDate>{};
    // From 10:00 on the 3rd to 09:00 on the 5th is 47 hours, so only the 3rd and the 4th count as
    // whole days.
    QTest::addRow("part of a day is not counted")
        << QDateTime(d("2026-12-03"), QTime(10, 0), Qt::UTC) << QDateTime(d("2026-12-05"), QTime(9, 0), Qt::UTC)
        << QList<QDate>{d("2026-12-03"), d("2026-12-04")};
}

void tst_calendar::daysInRangeCountsWholeDays()
{
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, last);
    QFETCH(QList<QDate>, days);
    QList<QDate> got;
    // Whatever the input times are, each returned day must be a UTC midnight; only the date is
    // collected for the comparison.
    for (const QDateTime &day : daysInRange(first, last)) {
        QCOMPARE(day.timeSpec(), Qt::UTC);
        QCOMPARE(day.time(), QTime(0, 0));
        got << day.date();
    }
    QCOMPARE(got, days);
}

// Only the leading yyyy-MM-dd counts. A time or a UTC mark after it is ignored, so 23:30Z stays on
// the 3rd and is not moved to another day by zone conversion. Impossible dates, other orders,
// unpadded parts, a sign and empty text all give an invalid day.
void tst_calendar::appointmentDays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("day");
    QTest::addRow("plain") << "2026-12-03" << d("2026-12-03");
    QTest::addRow("with a time") << "2026-12-03 08:30:00" << d("2026-12-03");
    QTest::addRow("with a UTC mark") << "2026-12-03T23:30:00Z" << d("2026-12-03");
    QTest::addRow("leap day") << "2028-02-29" << d("2028-02-29");
    QTest::addRow("no leap day") << "2027-02-29" << QDate();
    QTest::addRow("month 13") << "2026-13-01" << QDate();
    QTest::addRow("German order") << "03.12.2026" << QDate();
    QTest::addRow("short") << "2026-12-3" << QDate();
    QTest::addRow("sign") << "+026-12-03" << QDate();
    QTest::addRow("empty") << "" << QDate();
}

void tst_calendar::appointmentDays()
{
    QFETCH(QString, text);
    QFETCH(QDate, day);
    // The same parseDay is used later as the reference for the day each reply reader assigns.
    QCOMPARE(Event::parseDay(text), day);
}

// A readable colour comes back as opaque #ffRRGGBB. The leading hash may be missing or repeated.
// Eight digits with alpha, five digits and colour names are refused.
void tst_calendar::typeColours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour"); // "" when it cannot be read
    QTest::addRow("six digits") << "#FF8800"
                                << "#ffff8800";
    QTest::addRow("lower case") << "#1a2b3c"
                                << "#ff1a2b3c";
    QTest::addRow("repeated hash") << "##00FF00"
                                   << "#ff00ff00";
    QTest::addRow("without hash") << "0000FF"
                                  << "#ff0000ff";
    QTest::addRow("five digits") << "#12345"
                                 << "";
    QTest::addRow("a name") << "red"
                            << "";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("with alpha") << "#80FF0000"
                                << "";
}

void tst_calendar::typeColours()
{
    QFETCH(QString, text);
    QFETCH(QString, colour);
    const std::optional<QColor> got = theme::getColor(text);
    // A nullopt result maps to an empty string, so "" in the table means the text could not be
    // read.
    QCOMPARE(got ? got->name(QColor::HexArgb) : QString(), colour);
}

// Each row is loaded over an earlier reply that holds "old" on the 4th. A reply that is read in
// full replaces all days, so "old" disappears. The invalid-token reply also empties the days and
// ends the login. Status 500 keeps "old" and the login.
void tst_calendar::eventsReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("onThe3rd");
    QTest::addColumn<QStringList>("onThe4th");
    QTest::addColumn<bool>("loginAfter");
    QTest::addRow("two days") << 200
                              << "[" + appointment("1", "2026-12-03") + "," + appointment("2", "2026-12-04") + "]"
                              << QStringList{"1"} << QStringList{"2"} << true;
    QTest::addRow("reply order kept") << 200
                                      << "[" + appointment("9", "2026-12-03") + "," + appointment("2", "2026-12-03")
                                             + "," + appointment("5", "2026-12-03") + "]"
                                      << QStringList{"9", "2", "5"} << QStringList{} << true;
    // The names tell the two entries apart, so the test can confirm that the first one with a
    // given id on a day is kept.
    QTest::addRow("repeated id on one day keeps the first")
        << 200 << "[" + appointment("1", "2026-12-03", "Erster") + "," + appointment("1", "2026-12-03", "Zweiter") + "]"
        << QStringList{"1"} << QStringList{} << true;
    // An id is unique only within a day: the same id on two days is kept on both.
    QTest::addRow("same id on two days") << 200
                                         << "[" + appointment("1", "2026-12-03") + "," + appointment("1", "2026-12-04")
                                                + "]"
                                         << QStringList{"1"} << QStringList{"1"} << true;
    QTest::addRow("date with a time") << 200 << "[" + appointment("1", "2026-12-03 00:00:00") + "]" << QStringList{"1"}
                                      << QStringList{} << true;
    QTest::addRow("empty") << 200 << QByteArray("[]") << QStringList{} << QStringList{} << true;
    QTest::addRow("invalid token") << 200 << QByteArray(R"([{"error":"invalid token"}])") << QStringList{}
                                   << QStringList{} << false;
    QTest::addRow("status 500 keeps what was held")
        << 500 << "[" + appointment("1", "2026-12-03") + "]" << QStringList{} << QStringList{"old"} << true;
}

void tst_calendar::eventsReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, onThe3rd);
    QFETCH(QStringList, onThe4th);
    QFETCH(bool, loginAfter);
    Loaded t;
    // Starts signed in, so a row with loginAfter false shows that the reply signed the user out.
    t.wire.state.signIn(true, 7, "Anna");
    t.load("[" + appointment("old", "2026-12-04") + "]"); // held before; replaced by a reply read whole
    // Only the notifications of the second load are counted.
    t.changed.clear();
    t.load(body, status);
    // Every reply, good or failed, notifies exactly once.
    QCOMPARE(t.changed.count(), 1);
    // The calendar is marked stale exactly when the status is not 200, including when a 500 reply
    // has a readable body.
    QCOMPARE(t.calendar.stale, status != 200);
    // In these rows, loadedAt is left unset only by the invalid-token reply, which is also the
    // only row that ends the login.
    QCOMPARE(t.calendar.loadedAt.has_value(), loginAfter);
    QCOMPARE(ids(t.calendar.events.value(d("2026-12-03"))), onThe3rd);
    QCOMPARE(ids(t.calendar.events.value(d("2026-12-04"))), onThe4th);
    QCOMPARE(t.wire.state.login(), loginAfter);
    // Only the repeated-id row contains "Erster", so this checks which of the two duplicates was
    // kept.
    if (onThe3rd.size() == 1 && body.contains("Erster"))
        QCOMPARE(t.calendar.events.value(d("2026-12-03")).first().student_name, QStringLiteral("Erster"));
}

void tst_calendar::eventsRequest()
{
    Loaded t;
    t.load("[]");
    const FakeBackend::Request r = t.wire.fake.requestsTo(kEvents).at(0);
    // The form holds exactly these three fields, in this order.
    QCOMPARE(r.fieldNames(), QStringList({"token", "id", "date"}));
    // The focused day passed to load is sent as midnight with milliseconds, not as a plain date.
    QCOMPARE(r.field("date"), QStringLiteral("2026-12-17 00:00:00.000"));
}

// Both readers go by one list of members and one rule for null: the byte
// reader reads exactly what the general reader reads, or leaves the reply to it.
void tst_calendar::plainRepliesReadFromBytes_data()
{
    // plain is true when readPlainEvents returns a value. general is true when the parsed document
    // is an array that readEvents accepts. Where the byte reader declines but the general reader
    // accepts, as with the nested unknown member, the reply is still read through the general
    // path.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("plain"); // the byte reader takes it
    QTest::addColumn<bool>("general"); // the general reader reads it whole
    QTest::addRow("empty") << QByteArray(" [ ] ") << true << true;
    QTest::addRow("two") << "[" + appointment("1", "2026-12-03") + ",\n " + appointment("2", "2026-12-04") + "]" << true
                         << true;
    QTest::addRow("escapes") << QByteArray(
        R"([{"activities_id":"1","activities_date":"2026-12-03","info":"a\"b\\c\/d\n\tE \u00fc \ud83d\ude97"}])")
                             << true << true;
    QTest::addRow("umlauts raw") << QByteArray(
        R"([{"activities_id":"1","activities_date":"2026-12-03","student_name":"Jürgen Groß"}])")
                                 << true << true;
    QTest::addRow("members in another order") << QByteArray(
        R"([{"info":"i","user_name":"U","activities_date":"2026-12-03","activities_id":"1","student_name":"S"}])")
                                              << true << true;
    QTest::addRow("null members") << QByteArray(
        R"([{"activities_id":null,"activities_date":"2026-12-03","info":null,"user_id":null}])")
                                  << true << true;
    // The reply repeats a member; the member-by-member comparison below requires that both readers
    // end up with the same value for it.
    QTest::addRow("null after a value") << QByteArray(
        R"([{"activities_id":"1","activities_date":"2026-12-03","info":"x","info":null}])")
                                        << true << true;
    QTest::addRow("date after a null date")
        << QByteArray(R"([{"activities_date":null,"activities_id":"1","activities_date":"2026-12-03"}])") << true
        << true;
    QTest::addRow("unknown text member") << QByteArray(
        R"([{"x":"y","activities_id":"1","activities_date":"2026-12-03"}])")
                                         << true << true;
    QTest::addRow("error reply") << QByteArray(R"([{"error":"invalid token"}])") << false << false;
    // A number where text is expected is refused by both readers, not converted.
    QTest::addRow("number member") << QByteArray(R"([{"activities_id":1,"activities_date":"2026-12-03"}])") << false
                                   << false;
    QTest::addRow("nested unknown member")
        << QByteArray(R"([{"x":{},"activities_id":"1","activities_date":"2026-12-03"}])") << false << true;
    QTest::addRow("null date") << QByteArray(R"([{"activities_id":"1","activities_date":null}])") << false << false;
    QTest::addRow("null date after a date")
        << QByteArray(R"([{"activities_id":"1","activities_date":"2026-12-03","activities_date":null}])") << false
        << false;
    // February 30th does not exist, so the whole reply is refused, not only that entry.
    QTest::addRow("bad date") << QByteArray(R"([{"activities_id":"1","activities_date":"2026-02-30"}])") << false
                              << false;
    QTest::addRow("trailing garbage") << "[" + appointment("1", "2026-12-03") + "]x" << false << false;
    QTest::addRow("trailing comma") << "[" + appointment("1", "2026-12-03") + ",]" << false << false;
    QTest::addRow("cut short") << QByteArray(R"([{"activities_id":"1","activities_date":"2026-12-03")") << false
                               << false;
    // The lone byte \xfc is not valid UTF-8, and both readers refuse the reply.
    QTest::addRow("not UTF-8") << QByteArray("[{\"activities_date\":\"2026-12-03\",\"info\":\"\xfc\"}]") << false
                               << false;
    QTest::addRow("an object") << QByteArray(R"({"activities_date":"2026-12-03"})") << false << false;
}

void tst_calendar::plainRepliesReadFromBytes()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, plain);
    QFETCH(bool, general);
    const auto fast = eventsReader::readPlainEvents(body);
    QCOMPARE(fast.has_value(), plain);
    eventsReader::DatedEvents read;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Both conditions are needed: readEvents is reached only for an array, so an object body
    // counts as unread.
    QCOMPARE(doc.isArray() && eventsReader::readEvents(doc.array(), &read), general);
    // When the byte reader declines there is nothing to compare; the general column alone was the
    // check.
    if (!plain)
        return;
    // Each entry pairs a day with an Event. Every member listed in eventMembers that has a field
    // pointer is compared through that pointer to member, so a member added to the list is checked
    // here without changes to this test.
    QCOMPARE(fast->size(), read.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        QCOMPARE(fast->at(i).first, read.at(i).first);
        for (const EventMember &member : eventMembers)
            if (member.field)
                QCOMPARE(fast->at(i).second.*member.field, read.at(i).second.*member.field);
    }
    // What both read, member by member, as the parsed reply has it (null as "").
    const QJsonArray items = doc.array();
    // Indexes line up only because readEvents keeps reply order and yields one entry per element.
    // QJsonValue::toString gives "" for null and for missing members, which is the reading the
    // readers must match.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject o = items.at(i).toObject();
        const Event &e = read.at(i).second;
        QCOMPARE(read.at(i).first, Event::parseDay(o.value("activities_date").toString()));
        QCOMPARE(e.activities_id, o.value("activities_id").toString());
        QCOMPARE(e.student_name, o.value("student_name").toString());
        QCOMPARE(e.info, o.value("info").toString());
        QCOMPARE(e.user_name, o.value("user_name").toString());
        QCOMPARE(e.activity_payment, o.value("activity_payment").toString());
        QCOMPARE(e.meeting_place_name, o.value("meeting_place_name").toString());
    }
}

// A reply that cannot be read is not taken at all: what was held stays, the
// selection is not replaced, and the calendar is marked as not current.
void tst_calendar::unreadableReplyKeepsTheSelection()
{
    // Each body fails as a whole. In "no date" and the following cases, a good first entry does
    // not save the reply, so one bad element drops every element.
    const QList<std::pair<const char *, QByteArray>> cases{
        {"not JSON", "<html>"},
        {"an object", R"({"activities_date":"2026-12-03"})"},
        {"no date", "[" + appointment("1", "2026-12-03") + R"(,{"activities_id":"2"}])"},
        {"date not a date", "[" + appointment("1", "2026-12-03") + "," + appointment("2", "3.12.2026") + "]"},
        {"date a number", "[" + appointment("1", "2026-12-03") + R"(,{"activities_date":20261203}])"},
    };
    // A fresh fixture per case, so no state or spy count leaks from one case into the next.
    for (const auto &[name, body] : cases) {
        Loaded t;
        t.load("[" + appointment("old", "2026-12-03") + "]");
        // The address of the selected list is kept to prove that the same object stays selected,
        // not just an equal copy.
        EventList *before = &t.calendar.selectedEvents();
        t.changed.clear();
        t.load(body);
        QVERIFY2(t.changed.count() == 1, name); // the mark is to be drawn
        QCOMPARE(&t.calendar.selectedEvents(), before);
        // The appointment from the earlier reply is still held on its day.
        QVERIFY2(ids(t.calendar.events.value(d("2026-12-03"))) == QStringList{"old"}, name);
        QVERIFY2(t.calendar.stale, name);
        // The next reply read whole clears the mark.
        t.load("[" + appointment("1", "2026-12-03") + "]");
        QVERIFY2(ids(t.calendar.events.value(d("2026-12-03"))) == QStringList{"1"}, name);
        QVERIFY2(!t.calendar.stale, name);
    }
}

void tst_calendar::rangeSelection()
{
    Loaded t;
    // The reply is out of date order, so the selection below must come out in day order: 3, 4, 5.
    t.load("[" + appointment("4", "2026-12-04") + "," + appointment("3", "2026-12-03") + ","
           + appointment("5", "2026-12-05") + "," + appointment("6", "2026-12-06") + "]");
    const QDateTime third(d("2026-12-03"), QTime(0, 0), Qt::UTC), fifth(d("2026-12-05"), QTime(0, 0), Qt::UTC);
    // The same local time that SetClock reports.
    const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(9, 30));
    // A range selection collects the days from start to end inclusive and clears any single
    // selected day.
    t.calendar.onRangeSelected(third, fifth, now);
    QCOMPARE(ids(t.calendar.selectedEvents().value()), QStringList({"3", "4", "5"}));
    QVERIFY(!t.calendar.selectedDay);
    // With no end chosen, only the start day is selected.
    t.calendar.onRangeSelected(fifth, std::nullopt, now); // end not chosen yet
    QCOMPARE(ids(t.calendar.selectedEvents().value()), QStringList({"5"}));
    // Choosing a single day clears both ends of the range.
    t.calendar.onDaySelected(third, now);
    QCOMPARE(ids(t.calendar.selectedEvents().value()), QStringList({"3"}));
    QVERIFY(!t.calendar.rangeStart && !t.calendar.rangeEnd);
    QCOMPARE(t.calendar.focusedDay, now); // selecting never moves the page
}

void tst_calendar::dayListIsTheStoredList()
{
    Loaded t;
    t.load("[" + appointment("1", "2026-12-03") + "," + appointment("2", "2026-12-03") + "]");
    // Only the date matters: 23:59 in local time and UTC midnight on the 3rd return a reference to
    // the same stored list.
    QList<Event> &late = t.calendar.getEventsForDay(QDateTime(d("2026-12-03"), QTime(23, 59)));
    QList<Event> &early = t.calendar.getEventsForDay(QDateTime(d("2026-12-03"), QTime(0, 0), Qt::UTC));
    QCOMPARE(&late, &early);
    std::reverse(late.begin(), late.end()); // reordering reorders the stored list
    QCOMPARE(ids(t.calendar.events.value(d("2026-12-03"))), QStringList({"2", "1"}));
    // A day with no appointments gives an empty list.
    QVERIFY(t.calendar.getEventsForDay(QDateTime(d("2026-12-09"), QTime(8, 0))).isEmpty());
}

void tst_calendar::clearKeepsSelectionAndNames()
{
    Loaded t;
    t.load("[" + appointment("1", "2026-12-03") + "]");
    // Each of these is set to a value other than what clearOperations leaves, so the checks below
    // show which ones are reset and which are kept.
    t.calendar.needsReload = false;
    t.calendar.calendarFormat = calendarOperations::Format::Week;
    t.calendar.currentUser = "Anna";
    t.calendar.selectedDay = QDateTime(d("2026-12-03"), QTime(0, 0), Qt::UTC);
    t.changed.clear();
    // Resets the format to Month, empties the events and asks for a reload. The user and the
    // selected day are kept, and no changed signal is sent.
    t.calendar.clearOperations();
    QVERIFY(t.calendar.needsReload);
    QCOMPARE(t.calendar.calendarFormat, calendarOperations::Format::Month);
    QVERIFY(t.calendar.events.isEmpty());
    QCOMPARE(t.calendar.currentUser, std::optional<QString>("Anna"));
    QVERIFY(t.calendar.selectedDay);
    QCOMPARE(t.changed.count(), 0);
}

namespace {
// The default users include two different users called "Anna", to show that names are kept in
// order with their duplicates. A caller can pass another users array; every other list stays the
// same. Icons appear as empty text, as "x" and as null.
QByteArray configBody(const QByteArray &users = R"([{"user_id":"1","user_name":"Anna","user_type_id":"1"},)"
                                                R"({"user_id":"2","user_name":"Ben","user_type_id":"2"},)"
                                                R"({"user_id":"3","user_name":"Anna","user_type_id":"2"}])")
{
    return R"({"activity_time":[{"activities_time_id":"1","time":"45"}],)"
           R"("activity_type":[{"activity_type_id":"1","activity_type_name":"Pruefungsfahrt","activity_type_color":"#FF0000","activity_type_icon":""}],)"
           R"("lesson_type":[{"lesson_type_id":"1","lesson_type_name":"Fahrstunde","lesson_type_icon":"x"}],)"
           R"("meeting_place":[{"meeting_place_id":"1","meeting_place_name":"Schule","meeting_place_icon":null}],)"
           R"("students":[{"student_id":"5","student_name":"Jürgen Groß"}],)"
           R"("plates":[{"id":"1","plate":"M-AB 123"}],)"
           R"("users":)"
           + users
           + R"(,)"
             R"("user_type":[{"user_type_id":"1","user_type_name":"Admin"},{"user_type_id":"2","user_type_name":"Fahrlehrer"}]})";
}
} // namespace

// told records whether Config::changed fired. A 500 reply notifies but leaves the lists as they
// were. A reply that cannot be read, including one with a single list renamed or a number where
// text is expected, changes nothing and does not notify.
void tst_calendar::configReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("told");
    QTest::addColumn<QStringList>("users"); // publicusers afterwards
    const QStringList old{"Alt"};
    QTest::addRow("lists") << 200 << configBody() << true << QStringList{"Anna", "Ben", "Anna"};
    QTest::addRow("empty lists") << 200 << configBody("[]") << true << QStringList{};
    QTest::addRow("status 500") << 500 << configBody() << true << old;
    QTest::addRow("not JSON") << 200 << QByteArray("oops") << false << old;
    QTest::addRow("invalid token") << 200 << QByteArray(R"([{"error":"invalid token"}])") << false << old;
    // Renaming one list makes the whole reply unreadable, so every list is required.
    QTest::addRow("member missing") << 200 << QByteArray(configBody()).replace("\"plates\"", "\"plate\"") << false
                                    << old;
    QTest::addRow("element not an object") << 200 << configBody(R"(["Anna"])") << false << old;
    QTest::addRow("id as number") << 200 << configBody(R"([{"user_id":1,"user_name":"Anna","user_type_id":"1"}])")
                                  << false << old;
}

void tst_calendar::configReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, told);
    QFETCH(QStringList, users);
    // Starts from known lists, one user called "Alt", so a reply that is not taken shows up as
    // "Alt" still being there.
    config::replaceDefault(Config::Lists{.users = QList<User>{{"9", "Alt", "2"}}});
    Wire wire;
    Config holder;
    QSignalSpy changed(&holder, &Config::changed);
    wire.fake.setAnswer(kConfig, FakeBackend::json(body, status));
    config::getConfig(wire.backend, "tok", holder);
    QVERIFY(wire.fake.waitForRequests(1));
    // A fixed wait, because the rows that expect no signal have nothing to wait for.
    QTest::qWait(100);
    QCOMPARE(changed.count(), told ? 1 : 0);
    QCOMPARE(config::publicusers, users);
    QCOMPARE(wire.fake.requests().at(0).fieldNames(), QStringList({"token"}));
    // Only the full "lists" row ends with three users, so the remaining public lists are checked
    // just for that row.
    if (users.size() == 3) {
        QCOMPARE(config::publicStudents, QStringList({"Jürgen Groß"}));
        QCOMPARE(config::publicPlates, QStringList({"M-AB 123"}));
        QCOMPARE(config::publicactivityTime, QStringList({"45"}));
        QCOMPARE(config::publiclessonType, QStringList({"Fahrstunde"}));
        QCOMPARE(config::publicactivityType, QStringList({"Pruefungsfahrt"}));
        QCOMPARE(config::publicuserType, QStringList({"Admin", "Fahrlehrer"}));
        QCOMPARE(config::publicmeetingPlace, QStringList({"Schule"}));
        // The third user, the second "Anna", keeps id "3" and its place in the list.
        QCOMPARE(config::defaultConfig.users->at(2).user_id, QStringLiteral("3"));
    }
}

void tst_calendar::configRoundTrip()
{
    // The expected object is the input itself, apart from the null icon.
    const QJsonObject json = QJsonDocument::fromJson(configBody()).object();
    const std::optional<Config::Lists> lists = Config::fromJson(json);
    QVERIFY(lists);
    QJsonObject expected = json;
    // A null icon is read as empty text.
    QJsonArray places = expected.value("meeting_place").toArray();
    QJsonObject place = places.at(0).toObject();
    place.insert("meeting_place_icon", "");
    places.replace(0, place);
    expected.insert("meeting_place", places);
    // fromJson followed by toJson gives back the same object.
    QCOMPARE(Config::toJson(*lists), expected);
}

// Creates the application object and runs every private slot in declaration order, with each data
// function feeding its test.
QTEST_MAIN(tst_calendar)
#include "tst_calendar.moc"
