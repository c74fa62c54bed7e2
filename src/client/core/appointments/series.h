#pragma once

#include "Appointment.h"
#include "Event.h"

#include <QDate>
#include <QList>
#include <QString>

// A lesson repeated weekly: its days and what each day would meet in the
// instructor's known appointments.
namespace series {

inline constexpr int maxWeeks = 26;

// first and the same weekday of the following weeks, weeks days in all
// (1 to maxWeeks; outside that range it is clamped).
QList<QDate> weeklyDays(QDate first, int weeks);

// What a planned day of the series would meet.
struct DayCheck {
    bool overlap = false; // shares time with a known appointment of the instructor
    bool overLimit = false; // the day's practical instruction would pass the daily limit
};

// Checks planned (its day, start, duration and type) against known, the
// instructor's known appointments of that day.
DayCheck check(const QList<Event> &known, const Appointment &planned, const QString &activityType,
               const Config::Lists &lists);

// "Do, 24.12. 09:30" and, where they apply, " – überschneidet sich" and
// " – über dem Tageslimit".
QString dayText(QDate day, const QString &startTime, const DayCheck &check);

} // namespace series
