/*
 * Converts between server events, form drafts and appointment records. It also maps a draft's
 * names to ids through the lookup lists. A form opens with draftOf() and idsOf() from an event.
 * lookUp() fills ids from the names typed, keepUnchanged() restores the event's own ids for names
 * left as they were, and from() builds the record to send.
 */
#include "Appointment.h"

#include <QRegularExpression>

// An id still absent becomes an empty string in the record.
Appointment Appointment::from(const AppointmentDraft &draft, const AppointmentIds &ids, const QString &payment)
{
    Appointment a;
    a.studentId = ids.student.value_or(QString());
    a.day = draft.day;
    a.startTime = draft.startTime;
    a.duration = draft.duration;
    a.lessonTypeId = ids.lessonType.value_or(QString());
    a.activityTypeId = ids.activityType.value_or(QString());
    a.userId = ids.user.value_or(QString());
    a.meetingPlaceId = ids.meetingPlace.value_or(QString());
    a.note = draft.note;
    a.payment = payment;
    return a;
}

namespace appointment {

AppointmentDraft draftOf(const Event &event)
{
    AppointmentDraft draft;
    draft.studentName = event.student_name;
    // The first ten characters, the date part of a longer stamp, read as yyyy-MM-dd; when they do
    // not fit, the day is an invalid QDate.
    draft.day = QDate::fromString(event.activities_date.left(10), QStringLiteral("yyyy-MM-dd"));
    // "9:05" becomes 09:05:00, normalised to hours, minutes and seconds.
    const QTime start = startTimeOf(event.activities_hour);
    // Unreadable start times go back as they came rather than as midnight.
    draft.startTime = start.isValid() ? start.toString(QStringLiteral("HH:mm:ss")) : event.activities_hour;
    draft.duration = event.activities_time;
    draft.lessonType = event.lesson_type_name;
    draft.activityType = event.activity_type_name;
    draft.instructor = event.user_name;
    draft.meetingPlace = event.meeting_place_name;
    draft.note = event.info;
    return draft;
}

AppointmentIds idsOf(const Event &event)
{
    // An empty id from the event counts as unknown, so lookUp() may fill it.
    const auto known = [](const QString &id) { return id.isEmpty() ? std::nullopt : std::optional<QString>(id); };
    return {.student = known(event.students_id),
            .lessonType = known(event.lesson_type_id),
            .activityType = known(event.activity_type_id),
            .user = known(event.user_id),
            .meetingPlace = known(event.meeting_place_id)};
}

namespace {
// Scans every record and keeps the id of the last whose name equals the wanted text; nullopt when
// the list is absent or no name matches.
template <typename Record>
std::optional<QString> lastMatch(const std::optional<QList<Record>> &records, QString Record::*name,
                                 QString Record::*id, const QString &wanted)
{
    std::optional<QString> found;
    if (records)
        for (const Record &r : *records)
            if (r.*name == wanted)
                found = r.*id;
    return found;
}

// A name not found leaves the id as it was instead of clearing it.
void keep(std::optional<QString> &id, std::optional<QString> found)
{
    if (found)
        id = std::move(found);
}
} // namespace

std::optional<QString> studentId(const Config::Lists &lists, const QString &name)
{
    return lastMatch(lists.students, &Student::student_name, &Student::student_id, name);
}

void lookUp(const Config::Lists &lists, const AppointmentDraft &draft, bool withStudent, AppointmentIds &ids)
{
    // Without withStudent the student id stays as passed in.
    if (withStudent)
        keep(ids.student, studentId(lists, draft.studentName));
    keep(ids.lessonType,
         lastMatch(lists.lessonType, &LessonType::lesson_type_name, &LessonType::lesson_type_id, draft.lessonType));
    keep(ids.activityType, lastMatch(lists.activityType, &ActivityType::activity_type_name,
                                     &ActivityType::activity_type_id, draft.activityType));
    keep(ids.user, lastMatch(lists.users, &User::user_name, &User::user_id, draft.instructor));
    keep(ids.meetingPlace, lastMatch(lists.meetingPlace, &MeetingPlace::meeting_place_name,
                                     &MeetingPlace::meeting_place_id, draft.meetingPlace));
}

// For each field whose text still equals the opened one, the event's own non-empty id replaces the
// looked-up one. Two records sharing a name therefore do not switch an unchanged field to the last
// of them.
AppointmentIds keepUnchanged(const AppointmentDraft &opened, const AppointmentIds &own, const AppointmentDraft &draft,
                             AppointmentIds ids)
{
    const auto unchanged = [](std::optional<QString> &id, const std::optional<QString> &ownId, const QString &before,
                              const QString &now) {
        if (before == now && ownId && !ownId->isEmpty())
            id = ownId;
    };
    unchanged(ids.student, own.student, opened.studentName, draft.studentName);
    unchanged(ids.lessonType, own.lessonType, opened.lessonType, draft.lessonType);
    unchanged(ids.activityType, own.activityType, opened.activityType, draft.activityType);
    unchanged(ids.user, own.user, opened.instructor, draft.instructor);
    unchanged(ids.meetingPlace, own.meetingPlace, opened.meetingPlace, draft.meetingPlace);
    return ids;
}

// The last student's id plus one: "41" gives "42".
std::optional<QString> predictedStudentId(const Config::Lists &lists)
{
    if (!lists.students || lists.students->isEmpty())
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    const QString last = lists.students->last().student_id;
    bool ok = false;
    const qlonglong id = last.toLongLong(&ok, 10);
    // The pattern admits digits only, so a sign or spaces that toLongLong accepts give nullopt. A
    // value too large to read, or the largest qlonglong, which cannot take one more, also gives
    // nullopt.
    if (!decimal.match(last).hasMatch() || !ok || id == std::numeric_limits<qlonglong>::max())
        return std::nullopt;
    return QString::number(id + 1);
}

QTime startTimeOf(const QString &text)
{
    // Anchored only at the start, so text after the minutes is ignored; hours take one or two
    // digits.
    static const QRegularExpression hoursMinutes(QStringLiteral("^(\\d{1,2}):(\\d{2})"));
    const QRegularExpressionMatch m = hoursMinutes.match(text);
    if (!m.hasMatch())
        return {};
    // Out-of-range parts such as "25:00" give an invalid QTime.
    return QTime(m.captured(1).toInt(), m.captured(2).toInt());
}

} // namespace appointment
