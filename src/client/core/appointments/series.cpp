/*
 * Plans a weekly series. weeklyDays lays out dates seven days apart, and check tests one planned
 * day against the instructor's appointments known for it, using schedule's ranges and practical
 * minutes. dayText turns that result into the line shown for the day.
 */
#include "series.h"

#include "rebooking.h"
#include "schedule.h"

#include <algorithm>

namespace series {

QList<QDate> weeklyDays(QDate first, int weeks)
{
    QList<QDate> days;
    if (!first.isValid())
        return days;
    // A count of 0 becomes 1 and 40 becomes 26.
    weeks = std::clamp(weeks, 1, maxWeeks);
    for (int week = 0; week < weeks; ++week)
        days.append(first.addDays(7 * week));
    return days;
}

DayCheck check(const QList<Event> &known, const Appointment &planned, const QString &activityType,
               const Config::Lists &lists)
{
    DayCheck result;
    const std::optional<int> minutes = schedule::minutesOf(planned.duration);
    if (!minutes)
        return result; // nothing to compare; the backend judges the values
    // With an unreadable start, overlap stays false, but the limit is still checked.
    if (const auto range = schedule::rangeOf(planned.day, appointment::startTimeOf(planned.startTime), *minutes))
        result.overlap = !schedule::overlapsWith(known, *range).isEmpty();
    // A type that is not practical never passes the limit; otherwise 450 known practical minutes
    // plus 60 planned give 510, which is over 495.
    result.overLimit = schedule::isPractical(activityType, lists)
                       && schedule::practicalMinutes(known, lists) + *minutes > schedule::dailyLimitMinutes;
    return result;
}

QString dayText(QDate day, const QString &startTime, const DayCheck &check)
{
    QString text = rebooking::placeText(day, startTime);
    if (check.overlap)
        text += QStringLiteral(" – überschneidet sich");
    if (check.overLimit)
        text += QStringLiteral(" – über dem Tageslimit");
    return text;
}

} // namespace series
