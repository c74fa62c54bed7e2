/*
 * Turns the calendar's appointments into an iCalendar export. firstDay and lastDay bound a
 * three-month window that starts at the focused month, and between collects the appointments of
 * those days from the day-keyed map. calendarFile converts each readable appointment to an
 * ical::Appointment for ical::calendar, and fileName builds the download name from the instructor
 * and the first day.
 */
#include "calendarExport.h"

#include "calendarOperations.h"
#include "core/appointments/Appointment.h"
#include "ical/Calendar.h"

namespace calendarExport {

QDate firstDay(QDate focused)
{
    return QDate(focused.year(), focused.month(), 1);
}

QDate lastDay(QDate focused)
{
    // For focused 2026-11-17, the first day is 2026-11-01; three months on is 2027-02-01, and one
    // day back gives 2027-01-31.
    return firstDay(focused).addMonths(3).addDays(-1);
}

QList<Event> between(const QMap<QDate, QList<Event>> &events, QDate first, QDate last)
{
    QList<Event> out;
    // lowerBound starts at the first stored day on or after first, and the map's date order lets
    // the loop stop at the first day past last; days with no entry add nothing.
    for (auto it = events.lowerBound(first); it != events.cend() && it.key() <= last; ++it)
        out += it.value();
    return out;
}

QByteArray calendarFile(const QList<Event> &events, const QString &host, const QDateTime &stamp,
                        const QString &instructor)
{
    QList<ical::Appointment> appointments;
    appointments.reserve(events.size());
    for (const Event &e : events) {
        bool ok = false;
        // Trimmed and read in base 10, so " 45 " gives 45; a non-number or a negative duration
        // skips the appointment.
        const int minutes = e.activities_time.trimmed().toInt(&ok, 10);
        const QDate day = Event::parseDay(e.activities_date);
        const QTime start = appointment::startTimeOf(e.activities_hour);
        if (!ok || minutes < 0 || !day.isValid() || !start.isValid())
            continue;
        appointments.append(
            {e.activities_id, day, start, minutes, e.student_name, e.activity_type_name, e.meeting_place_name, e.info});
    }
    return ical::calendar(appointments, host, stamp, QStringLiteral("Termine ") + instructor);
}

QString fileName(const QString &instructor, QDate first)
{
    QString name;
    // Each run of dropped characters becomes one "_", and leading ones are never added: " Anna
    // Schäfer. " gives "Anna_Schäfer_" before the chop below.
    for (const QChar c : instructor.trimmed()) {
        const bool kept = c.isLetterOrNumber() || c == u'-';
        if (kept)
            name += c;
        else if (!name.isEmpty() && !name.endsWith(u'_'))
            name += u'_';
    }
    while (name.endsWith(u'_'))
        name.chop(1);
    const QString date = first.toString(QStringLiteral("yyyy-MM-dd"));
    // An empty name gives "Termine_2026-12-01.ics", with no double underscore.
    if (!name.isEmpty())
        name += u'_';
    return QStringLiteral("Termine_") + name + date + QStringLiteral(".ics");
}

} // namespace calendarExport
