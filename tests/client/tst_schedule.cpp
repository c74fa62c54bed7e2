// The day rules behind the calendar (overlaps, practical minutes and the
// daily limit) and the calendar export, without a window.
#include "core/appointments/schedule.h"
#include "core/calendar/calendarExport.h"
#include "core/calendar/calendarOperations.h"
#include "core/printing/WorkingTimeRecord.h"

#include <QTest>

namespace {
// Builds an appointment from the text fields the server sends. The student's name is fixed, and
// the instructor and type have defaults.
Event booking(const QString &id, const QString &day, const QString &hour, const QString &minutes,
              const QString &instructor = QStringLiteral("Anna"), const QString &type = QStringLiteral("Uebungsfahrt"))
{
    Event e;
    e.activities_id = id;
    e.student_name = QStringLiteral("Jürgen Weiß");
    e.activities_date = day;
    e.activities_hour = hour;
    e.activities_time = minutes;
    e.activity_type_name = type;
    e.user_name = instructor;
    return e;
}

// Uebungsfahrt has an empty practical field and Theorie has "0". As the day totals below show,
// only "0" keeps a type out of the practical minutes.
Config::Lists typesWithTheory()
{
    Config::Lists lists;
    lists.activityType = QList<ActivityType>{
        {QStringLiteral("1"), QStringLiteral("Uebungsfahrt"), QStringLiteral("#43A047"), {}, {}},
        {QStringLiteral("2"), QStringLiteral("Theorie"), QStringLiteral("#9E9E9E"), {}, QStringLiteral("0")},
    };
    return lists;
}

// Appointments of one day whose durations add up to the given minutes.
QList<Event> dayOf(const QList<int> &durations, const QString &type = QStringLiteral("Uebungsfahrt"))
{
    QList<Event> out;
    int start = 7 * 60;
    for (int minutes : durations) {
        out << booking(QString::number(out.size() + 1), QStringLiteral("2026-12-17"),
                       QTime(start / 60, start % 60).toString(u"HH:mm:ss"), QString::number(minutes),
                       QStringLiteral("Anna"), type);
        start += minutes;
    }
    return out;
}
} // namespace

class tst_schedule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void overlaps_data();
    void overlaps();
    void plannedOverlapLeavesOutItself();
    void dayTotal_data();
    void dayTotal();
    void workingTimeRowsOverLimit();
    void exportRangeAndFile();
};

void tst_schedule::overlaps_data()
{
    // Each row gives two appointments and whether they overlap.
    QTest::addColumn<Event>("a");
    QTest::addColumn<Event>("b");
    QTest::addColumn<bool>("expected");
    const QString day = QStringLiteral("2026-12-17");
    const QString anna = QStringLiteral("Anna"), bernd = QStringLiteral("Bernd");
    QTest::newRow("same instructor, overlapping")
        << booking("1", day, "10:00:00", "45") << booking("2", day, "10:30:00", "45") << true;
    QTest::newRow("one inside the other")
        << booking("1", day, "10:00:00", "90") << booking("2", day, "10:15:00", "15") << true;
    QTest::newRow("same start") << booking("1", day, "10:00:00", "45") << booking("2", day, "10:00:00", "45") << true;
    // The times are half-open: one ending at 10:45 does not overlap one starting at 10:45, in
    // either order.
    QTest::newRow("touching") << booking("1", day, "10:00:00", "45") << booking("2", day, "10:45:00", "45") << false;
    QTest::newRow("touching, listed the other way")
        << booking("2", day, "10:45:00", "45") << booking("1", day, "10:00:00", "45") << false;
    // Overlaps count only between appointments of the same instructor.
    QTest::newRow("other instructor") << booking("1", day, "10:00:00", "45", anna)
                                      << booking("2", day, "10:30:00", "45", bernd) << false;
    QTest::newRow("other day") << booking("1", day, "10:00:00", "45")
                               << booking("2", QStringLiteral("2026-12-18"), "10:00:00", "45") << false;
    // A late appointment counts on its own day; it does not reach into the next one.
    QTest::newRow("late evening and next morning")
        << booking("1", day, "23:30:00", "90") << booking("2", QStringLiteral("2026-12-18"), "00:15:00", "45") << false;
    // An empty duration gives no range, so the appointment overlaps nothing.
    QTest::newRow("unreadable duration") << booking("1", day, "10:00:00", "") << booking("2", day, "10:00:00", "45")
                                         << false;
}

void tst_schedule::overlaps()
{
    QFETCH(Event, a);
    QFETCH(Event, b);
    QFETCH(bool, expected);
    // Placed between a and b, this appointment must stay false in every row. The flags of a and b
    // must both equal expected.
    const Event other = booking("3", QStringLiteral("2026-12-17"), "07:00:00", "45"); // overlaps nothing
    QCOMPARE(schedule::overlapping({a, other, b}), (QList<bool>{expected, false, expected}));

    // The warning before saving b sees the same among the appointments of b's instructor.
    const auto planned = schedule::rangeOf(Event::parseDay(b.activities_date),
                                           QTime::fromString(b.activities_hour, u"HH:mm:ss"),
                                           b.activities_time.toInt());
    // The list passed in is taken to be b's instructor's own, so rows with two instructors skip
    // this check.
    if (planned && a.user_name == b.user_name)
        QCOMPARE(schedule::overlapsWith({a, other}, *planned).size(), expected ? 1 : 0);
}

void tst_schedule::plannedOverlapLeavesOutItself()
{
    const QList<Event> known{booking("7", "2026-12-17", "10:00:00", "45"),
                             booking("8", "2026-12-17", "11:00:00", "45")};
    // Appointment 7 moves to 10:15–11:15.
    const auto moved = schedule::rangeOf(QDate(2026, 12, 17), QTime(10, 15), 60);
    QVERIFY(moved);
    // Appointment 7 moved by a quarter of an hour overlaps 8, not its old self.
    const QList<Event> found = schedule::overlapsWith(known, *moved, QStringLiteral("7"));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().activities_id, QStringLiteral("8"));
    // The text shows the start and end of the clashing appointment and the student's name.
    QCOMPARE(schedule::overlapText(known.first()), QStringLiteral("Überschneidung mit 10:00–10:45 Jürgen Weiß"));
}

void tst_schedule::dayTotal_data()
{
    // Each row gives one day's appointments, the expected total text, and whether the day is over
    // the limit.
    QTest::addColumn<QList<Event>>("day");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("overLimit");
    // 3 × 45 = 135 minutes, shown as 2 h 15 min.
    QTest::newRow("three") << dayOf({45, 45, 45}) << "3 Termine · 2 h 15 min praktische Ausbildung" << false;
    // One appointment takes the singular "Termin".
    QTest::newRow("one") << dayOf({45}) << "1 Termin · 45 min praktische Ausbildung" << false;
    QTest::newRow("none") << QList<Event>() << "0 Termine · 0 min praktische Ausbildung" << false;
    // 180 minutes is a whole number of hours, so it is shown as "3 h" with no "0 min".
    QTest::newRow("whole hours") << dayOf({60, 120}) << "2 Termine · 3 h praktische Ausbildung" << false;
    // 5 × 90 + 45 = 495 minutes, which is exactly the limit and not over it.
    QTest::newRow("495, the limit") << dayOf({90, 90, 90, 90, 90, 45}) << "6 Termine · 8 h 15 min praktische Ausbildung"
                                    << false;
    // One more minute makes 496, and only then does the day count as over the limit.
    QTest::newRow("496") << dayOf({90, 90, 90, 90, 90, 45, 1})
                         << "7 Termine · 8 h 16 min praktische Ausbildung – über 495 Minuten" << true;
    // 5 × 90 + 60 = 510 minutes.
    QTest::newRow("8 h 30 min") << dayOf({90, 90, 90, 90, 90, 60})
                                << "6 Termine · 8 h 30 min praktische Ausbildung – über 495 Minuten" << true;
    // Theory is no practical instruction in these lists: counted, not timed.
    QTest::newRow("theory on top") << dayOf({90, 90, 90, 90, 90, 45}) + dayOf({90}, QStringLiteral("Theorie"))
                                   << "7 Termine · 8 h 15 min praktische Ausbildung" << false;
    // Three hours of theory alone: the minutes say that they count none of it.
    QTest::newRow("theory alone") << dayOf({120, 120, 120}, QStringLiteral("Theorie"))
                                  << "3 Termine · 0 min praktische Ausbildung" << false;
}

// The first two checks use the lists with marks, and the third uses empty lists.
void tst_schedule::dayTotal()
{
    QFETCH(QList<Event>, day);
    QFETCH(QString, total);
    QFETCH(bool, overLimit);
    const Config::Lists lists = typesWithTheory();
    QCOMPARE(schedule::totalText(day, lists), total);
    QCOMPARE(schedule::marksOf(day, lists).overLimit, overLimit);
    // Without the school's marks every type counts.
    const int minutes = schedule::practicalMinutes(day, Config::Lists{});
    QCOMPARE(schedule::marksOf(day, Config::Lists{}).overLimit, minutes > schedule::dailyLimitMinutes);
}

void tst_schedule::workingTimeRowsOverLimit()
{
    // Builds one row of the working-time record. Its day comes from the start timestamp, and its
    // minutes and activity are text.
    const auto row = [](const char *start, const char *minutes, const char *activity = "Uebungsfahrt") {
        PrintingOptions r;
        r.startTime = QString::fromLatin1(start);
        r.workMinutes = QString::fromLatin1(minutes);
        r.activityName = QString::fromLatin1(activity);
        return r;
    };
    // Day 17 has 240 + 255 = 495 minutes. Day 18 has 400 minutes plus 120 minutes of Theorie,
    // which the marks leave out.
    QList<PrintingOptions> rows{row("2026-12-17 07:00:00.000", "240"), row("2026-12-17 12:00:00.000", "255"),
                                row("2026-12-18 07:00:00.000", "400"),
                                row("2026-12-18 12:00:00.000", "120", "Theorie")};
    const Config::Lists lists = typesWithTheory();
    QVERIFY(WorkingTimeRecord::daysOverLimit(rows, lists).isEmpty()); // 495 and 400 (+ theory)
    rows << row("2026-12-17 17:00:00.000", "1");
    // The one extra minute on day 17 makes 496. The result pairs that day with its minutes.
    QCOMPARE(WorkingTimeRecord::daysOverLimit(rows, lists), (QList<std::pair<QDate, int>>{{QDate(2026, 12, 17), 496}}));
    // Theory counts where the school does not mark it.
    QCOMPARE(WorkingTimeRecord::daysOverLimit(rows, Config::Lists{}).size(), 2);
}

void tst_schedule::exportRangeAndFile()
{
    // The range starts on the first of the given month and ends on the last day of the month two
    // months later. Dec 17 gives Dec 1 to Feb 28, and Nov 30 gives Nov 1 to Jan 31.
    QCOMPARE(calendarExport::firstDay(QDate(2026, 12, 17)), QDate(2026, 12, 1));
    QCOMPARE(calendarExport::lastDay(QDate(2026, 12, 17)), QDate(2027, 2, 28));
    QCOMPARE(calendarExport::lastDay(QDate(2026, 11, 30)), QDate(2027, 1, 31));

    QMap<QDate, QList<Event>> held;
    for (const char *day : {"2026-11-30", "2026-12-01", "2027-02-28", "2027-03-01"})
        held[Event::parseDay(QString::fromLatin1(day))] << booking(QString::fromLatin1(day), day, "10:00:00", "45");
    // Both ends are included. Dec 1 and Feb 28 stay, while Nov 30 and Mar 1 fall outside.
    const QList<Event> shown = calendarExport::between(held, QDate(2026, 12, 1), QDate(2027, 2, 28));
    QCOMPARE(shown.size(), 2);

    // Unreadable appointments are left out; the others become one event each.
    QList<Event> all = shown;
    // An empty start time makes this appointment unreadable.
    all << booking("broken", "2026-12-05", "", "45");
    const QByteArray file = calendarExport::calendarFile(all, QStringLiteral("termine.example.de"),
                                                         QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC),
                                                         QStringLiteral("Anna"));
    QCOMPARE(file.count("BEGIN:VEVENT"), 2);
    // The UID is "termin-", the id, "@" and the host given. Each line ends with CRLF.
    QVERIFY(file.contains("UID:termin-2026-12-01@termine.example.de\r\n"));
    QVERIFY(file.contains("SUMMARY:Jürgen Weiß – Uebungsfahrt\r\n"));

    // Spaces become underscores and umlauts stay.
    QCOMPARE(calendarExport::fileName(QStringLiteral("Anna Schäfer"), QDate(2026, 12, 1)),
             QStringLiteral("Termine_Anna_Schäfer_2026-12-01.ics"));
    // A name never leads into another folder.
    QCOMPARE(calendarExport::fileName(QStringLiteral("../../etc/x.y"), QDate(2026, 12, 1)),
             QStringLiteral("Termine_etc_x_y_2026-12-01.ics"));
    // With no name, no name part and no double underscore appear.
    QCOMPARE(calendarExport::fileName(QString(), QDate(2026, 12, 1)), QStringLiteral("Termine_2026-12-01.ics"));
}

QTEST_GUILESS_MAIN(tst_schedule)
#include "tst_schedule.moc"
