/*
 * Helpers for moving an existing calendar event. They turn an Event back into a complete
 * Appointment with its ids, find an event by id across all days, build a short German day-and-time
 * label, and compute a day's practical minutes as they would be with a moved event in place.
 */
#include "rebooking.h"

#include "schedule.h"

namespace rebooking {

std::optional<Appointment> appointmentOf(const Event &event, const Config::Lists &lists)
{
    // As the details screen saves it untouched: its own ids where the reply
    // carried them, the others looked up by name; the start time in the
    // form "HH:mm:ss" (unreadable ones go back as they came).
    AppointmentDraft draft;
    draft.studentName = event.student_name;
    draft.day = QDate::fromString(event.activities_date.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime start = appointment::startTimeOf(event.activities_hour);
    draft.startTime = start.isValid() ? start.toString(QStringLiteral("HH:mm:ss")) : event.activities_hour;
    draft.duration = event.activities_time;
    draft.lessonType = event.lesson_type_name;
    draft.activityType = event.activity_type_name;
    draft.instructor = event.user_name;
    draft.meetingPlace = event.meeting_place_name;
    draft.note = event.info;
    // An empty id from the reply counts as unknown, which leaves it to the name lookup in found.
    const auto known = [](const QString &id) { return id.isEmpty() ? std::nullopt : std::optional<QString>(id); };
    const AppointmentIds own = {.student = known(event.students_id),
                                .lessonType = known(event.lesson_type_id),
                                .activityType = known(event.activity_type_id),
                                .user = known(event.user_id),
                                .meetingPlace = known(event.meeting_place_id)};
    AppointmentIds found;
    appointment::lookUp(lists, draft, true, found);
    const AppointmentIds ids = appointment::keepUnchanged(draft, own, draft, found);
    // There is no appointment without an event id, a parseable day (the first ten characters as
    // yyyy-MM-dd) and a complete set of ids after lookup; callers get nullopt in that case.
    if (event.activities_id.isEmpty() || !draft.day.isValid() || !ids.complete())
        return std::nullopt;
    Appointment a = Appointment::from(draft, ids, event.activity_payment);
    a.id = event.activities_id;
    return a;
}

const Event *find(const QMap<QDate, QList<Event>> &events, const QString &id)
{
    // The search is linear over all days. The returned pointer points into the map's list, so it
    // stays valid only while events is unchanged.
    for (const QList<Event> &day : events) {
        for (const Event &event : day) {
            if (event.activities_id == id)
                return &event;
        }
    }
    return nullptr;
}

QString placeText(QDate day, const QString &startTime)
{
    // The array is indexed by dayOfWeek() - 1, since Qt numbers Monday 1 through Sunday 7. A
    // Tuesday at "09:30:00" gives "Di, " followed by the dd.MM. day and " 09:30", and an
    // unreadable start time drops the time part.
    static const char *const names[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
    const QTime start = appointment::startTimeOf(startTime);
    return QLatin1String(names[day.dayOfWeek() - 1]) + QStringLiteral(", ") + day.toString(QStringLiteral("dd.MM."))
           + (start.isValid() ? QLatin1Char(' ') + start.toString(QStringLiteral("HH:mm")) : QString());
}

int practicalMinutesWith(const QList<Event> &day, const Event &moved, const Config::Lists &lists)
{
    QList<Event> with;
    for (const Event &event : day) {
        // The event's old copy is dropped by id so it is not counted twice. The moved version is
        // then appended whichever day it came from.
        if (event.activities_id != moved.activities_id)
            with.append(event);
    }
    with.append(moved);
    return schedule::practicalMinutes(with, lists);
}

} // namespace rebooking
