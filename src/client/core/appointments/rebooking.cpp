/*
 * Builds what moving a calendar appointment to another day needs, and the text and day totals
 * shown for the move. appointmentOf rebuilds a sendable Appointment from the event through the
 * appointment helpers. nextVersion predicts the record's version once the change is accepted, and
 * find locates an event by id across the day map. practicalMinutesWith hands a day, with the moved
 * event in place of any old copy, to schedule::practicalMinutes.
 */
#include "rebooking.h"

#include "schedule.h"

namespace rebooking {

std::optional<Appointment> appointmentOf(const Event &event, const Config::Lists &lists)
{
    // As the details screen saves it untouched: its own ids where the reply
    // carried them, the others looked up by name.
    const AppointmentDraft draft = appointment::draftOf(event);
    const AppointmentIds own = appointment::idsOf(event);
    AppointmentIds found;
    // The draft is given twice, as the values before and after, which matches a save where nothing
    // was edited.
    appointment::lookUp(lists, draft, true, found);
    const AppointmentIds ids = appointment::keepUnchanged(draft, own, draft, found);
    // Without an id there is no stored record to change; an unreadable date leaves the day
    // invalid.
    if (event.activities_id.isEmpty() || !draft.day.isValid() || !ids.complete())
        return std::nullopt;
    Appointment a = Appointment::from(draft, ids, event.activity_payment);
    // from is given neither id nor version, so both come from the event.
    a.id = event.activities_id;
    a.version = event.version;
    return a;
}

QString nextVersion(const QString &version)
{
    bool ok = false;
    const qlonglong n = version.toLongLong(&ok);
    // "7" gives "8"; "" and "v3" fail toLongLong and give "".
    return ok ? QString::number(n + 1) : QString();
}

const Event *find(const QMap<QDate, QList<Event>> &events, const QString &id)
{
    // Days are searched in ascending date order (QMap), then in day order; the first match wins,
    // and the pointer stays valid only while events is unchanged.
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
    static const char *const names[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
    const QTime start = appointment::startTimeOf(startTime);
    // A Tuesday with start "16:00:00" gives "Di, 16.12. 16:00"; with an unreadable start the time
    // is dropped.
    return QLatin1String(names[day.dayOfWeek() - 1]) + QStringLiteral(", ") + day.toString(QStringLiteral("dd.MM."))
           + (start.isValid() ? QLatin1Char(' ') + start.toString(QStringLiteral("HH:mm")) : QString());
}

int practicalMinutesWith(const QList<Event> &day, const Event &moved, const Config::Lists &lists)
{
    QList<Event> with;
    for (const Event &event : day) {
        // Comparing by id drops moved's old copy if it is already on that day, so it is counted
        // once.
        if (event.activities_id != moved.activities_id)
            with.append(event);
    }
    with.append(moved);
    return schedule::practicalMinutes(with, lists);
}

} // namespace rebooking
