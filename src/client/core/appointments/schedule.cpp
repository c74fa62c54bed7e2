/*
 * Computes an instructor's day figures from the text fields of Event. minutesOf and rangeOf turn
 * duration, date and start into a TimeRange in minutes after midnight; overlap, overlapping and
 * overlapsWith compare those ranges. isPractical and practicalMinutes sum the durations of
 * practical types, which the texts and marksOf weigh against dailyLimitMinutes.
 */
#include "schedule.h"

#include "Appointment.h"

#include <algorithm>

namespace schedule {

std::optional<int> minutesOf(const QString &text)
{
    bool ok = false;
    // Base 10 after trimming: " 45 " gives 45, while "45min", "4.5" and "" fail.
    const int minutes = text.trimmed().toInt(&ok, 10);
    if (!ok || minutes < 0)
        return std::nullopt;
    return minutes;
}

namespace {
QString clock(int minutes)
{
    // An end past midnight wraps: 1500 gives 60, shown as "01:00".
    minutes %= 24 * 60;
    return QTime(minutes / 60, minutes % 60).toString(QStringLiteral("HH:mm"));
}
} // namespace

std::optional<TimeRange> rangeOf(QDate day, QTime start, int minutes)
{
    // A duration of 0 gives no range, so such an appointment never overlaps anything.
    if (!day.isValid() || !start.isValid() || minutes <= 0)
        return std::nullopt;
    const int from = start.hour() * 60 + start.minute();
    // A 09:30 start for 45 minutes gives start 570 and end 615.
    return TimeRange{day, from, from + minutes};
}

std::optional<TimeRange> rangeOf(const Event &event)
{
    const std::optional<int> minutes = minutesOf(event.activities_time);
    if (!minutes)
        return std::nullopt;
    return rangeOf(Event::parseDay(event.activities_date), appointment::startTimeOf(event.activities_hour), *minutes);
}

bool overlap(const TimeRange &a, const TimeRange &b)
{
    // Half-open ranges: 600–645 and 645–690 fail 645 < 645, so they do not overlap.
    return a.day == b.day && a.start < b.end && b.start < a.end;
}

QList<bool> overlapping(const QList<Event> &events)
{
    QList<bool> out(events.size(), false);
    struct Entry {
        TimeRange range;
        qsizetype index;
    };
    QList<Entry> entries;
    entries.reserve(events.size());
    // Events without a readable range stay false in out.
    for (qsizetype i = 0; i < events.size(); ++i)
        if (const auto range = rangeOf(events.at(i)))
            entries.append({*range, i});
    // In order of day and start, an appointment can only overlap those that
    // start before the end of it on its day.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.range.day != b.range.day ? a.range.day < b.range.day : a.range.start < b.range.start;
    });
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &a = entries.at(i);
        // The loop stops at the first entry that does not overlap a: since entries are sorted,
        // every later one starts at or after a's end or on a later day. Overlaps between different
        // instructors are passed over without ending the loop.
        for (qsizetype j = i + 1; j < entries.size() && overlap(a.range, entries.at(j).range); ++j) {
            if (events.at(a.index).user_name != events.at(entries.at(j).index).user_name)
                continue;
            out[a.index] = true;
            out[entries.at(j).index] = true;
        }
    }
    return out;
}

QList<Event> overlapsWith(const QList<Event> &known, const TimeRange &planned, const QString &exclude)
{
    QList<Event> out;
    for (const Event &e : known) {
        // With an empty exclude no id is compared, so events without an id are kept.
        if (!exclude.isEmpty() && e.activities_id == exclude)
            continue;
        const auto range = rangeOf(e);
        if (range && overlap(*range, planned))
            out.append(e);
    }
    return out;
}

QString overlapText(const Event &other)
{
    const auto range = rangeOf(other);
    // Without a range, the first five characters of the start, as in "10:00", stand in for the
    // time range.
    const QString times = range ? clock(range->start) + u'–' + clock(range->end) : other.activities_hour.left(5);
    return QStringLiteral("Überschneidung mit ") + times + u' ' + other.student_name;
}

bool isPractical(const QString &activityType, const Config::Lists &lists)
{
    // With no list, or a type missing from it, the appointment counts as practical; any value
    // other than "0" does too.
    bool practical = true;
    if (lists.activityType)
        for (const ActivityType &type : *lists.activityType)
            if (type.activity_type_name == activityType)
                practical = type.activity_type_practical != QLatin1String("0"); // the last of that name wins
    return practical;
}

int practicalMinutes(const QList<Event> &events, const Config::Lists &lists)
{
    int total = 0;
    for (const Event &e : events)
        if (const auto minutes = minutesOf(e.activities_time); minutes && isPractical(e.activity_type_name, lists))
            total += *minutes;
    return total;
}

QString durationText(int minutes)
{
    // 135 gives "2 h 15 min", 45 gives "45 min", 180 gives "3 h", and 0 gives "0 min".
    const int hours = minutes / 60, rest = minutes % 60;
    if (hours == 0)
        return QStringLiteral("%1 min").arg(rest);
    if (rest == 0)
        return QStringLiteral("%1 h").arg(hours);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(rest);
}

QString totalText(const QList<Event> &events, const Config::Lists &lists, bool withLimit)
{
    const qsizetype count = events.size();
    const int minutes = practicalMinutes(events, lists);
    QString text = (count == 1 ? QStringLiteral("1 Termin") : QStringLiteral("%1 Termine").arg(count))
                   + QStringLiteral(" · ") + durationText(minutes) + QStringLiteral(" praktische Ausbildung");
    // Strictly greater: exactly 495 minutes adds no warning.
    if (withLimit && minutes > dailyLimitMinutes)
        text += QStringLiteral(" – über %1 Minuten").arg(dailyLimitMinutes);
    return text;
}

DayMarks marksOf(const QList<Event> &day, const Config::Lists &lists)
{
    const QList<bool> flags = overlapping(day);
    // A day counts as overlapping as soon as any of its appointments is flagged.
    return DayMarks{flags.contains(true), practicalMinutes(day, lists) > dailyLimitMinutes};
}

} // namespace schedule
