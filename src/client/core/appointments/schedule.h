#pragma once

#include "Event.h"
#include "core/config/Config.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>
#include <optional>

// What an instructor's day holds beyond its single appointments: time
// ranges that overlap, the minutes of practical instruction and the daily
// limit on them. Times are minutes after the day's midnight; a range holds
// its start and ends just before its end, so 10:00–10:45 and 10:45–11:30
// only touch.
namespace schedule {

// The most practical instruction an instructor may give in one day.
inline constexpr int dailyLimitMinutes = 495;

struct TimeRange {
    QDate day;
    int start = 0; // minutes after midnight
    int end = 0; // may pass midnight (1440) for a late appointment
};

// A decimal count of minutes (blanks around it allowed), nullopt for
// anything else and for a negative count.
std::optional<int> minutesOf(const QString &text);

// The range of an appointment; nullopt when its day, start or duration
// cannot be read or it lasts no time at all.
std::optional<TimeRange> rangeOf(const Event &event);
// A planned appointment's range, likewise.
std::optional<TimeRange> rangeOf(QDate day, QTime start, int minutes);

// Both on the same day and sharing at least one minute.
bool overlap(const TimeRange &a, const TimeRange &b);

// For each appointment of events (in their order): whether it overlaps
// another of the same instructor on the same day.
QList<bool> overlapping(const QList<Event> &events);

// The appointments of known (one instructor's) that a planned appointment
// would overlap, in the order of known; the appointment with the id exclude
// (the one being changed) is left out.
QList<Event> overlapsWith(const QList<Event> &known, const TimeRange &planned, const QString &exclude = {});

// "Überschneidung mit 10:00–10:45 Jürgen Weiß": the other appointment's
// time range and student.
QString overlapText(const Event &other);

// Whether an appointment type counts as practical instruction: every type
// does unless the school's lookup list marks it otherwise
// ("activity_type_practical" "0", for instance for theory lessons).
bool isPractical(const QString &activityType, const Config::Lists &lists);

// The minutes of practical instruction of the appointments (unreadable
// durations count nothing).
int practicalMinutes(const QList<Event> &events, const Config::Lists &lists);

// "2 h 15 min", "45 min", "3 h".
QString durationText(int minutes);

// The line above a day's cards, the minutes named for what they count:
// "3 Termine · 2 h 15 min praktische Ausbildung", and past the daily limit
// "10 Termine · 8 h 30 min praktische Ausbildung – über 495 Minuten".
// withLimit false (a range of days) leaves the limit out.
QString totalText(const QList<Event> &events, const Config::Lists &lists, bool withLimit = true);

// What marks a day of the month view.
struct DayMarks {
    bool overlap = false;
    bool overLimit = false;
};
DayMarks marksOf(const QList<Event> &day, const Config::Lists &lists);

} // namespace schedule
