// Api: booking, changing and deleting appointments, one or a weekly series.

#include "Api.h"
#include "FieldReader.h"
#include "Replies.h"
#include "store/Store.h"

using namespace replies;

namespace {

// The fields of one appointment; nullopt when a field read so far is bad
// (read says which).
std::optional<Appointment> readAppointment(FieldReader &read)
{
    const auto studentId = read("student_id", parseId);
    const auto day = read("activities_date", parseAppointmentDay);
    const auto start = read("activities_hour", parseTime);
    const auto minutes = read("activities_time", parseMinutes);
    const auto activityTypeId = read("activity_type_id", parseId);
    const auto lessonTypeId = read("lesson_type_id", parseId);
    const auto userId = read("user_id", parseId);
    const auto meetingPlaceId = read("meeting_place_id", parseId);
    const auto note = read("info", parseNote);
    const auto paid = read("activity_payment", parseFlag);
    if (!read.ok())
        return std::nullopt;
    return Appointment{*studentId,      *day,    *start,          *minutes, *lessonTypeId,
                       *activityTypeId, *userId, *meetingPlaceId, *note,    *paid};
}

// The days of a series: "yyyy-MM-dd" appointment days, comma-separated,
// at least one and at most kMaxSeriesDays, none twice.
constexpr int kMaxSeriesDays = 26;

std::optional<QList<QDate>> parseSeriesDays(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() > kMaxSeriesDays)
        return std::nullopt;
    QList<QDate> days;
    for (const QString &part : parts) {
        const std::optional<QDate> day = parseAppointmentDay(part);
        if (!day || days.contains(*day))
            return std::nullopt;
        days.append(*day);
    }
    return days;
}

// An instructor books in their own calendar only; answers the refusal
// otherwise.
bool mayBook(const Appointment &appointment, const Caller &caller, const HttpReply &reply)
{
    if (caller.admin || appointment.userId == caller.userId)
        return true;
    refuse(reply, kForbidden);
    return false;
}

} // namespace

void Api::addEvent(const Call &call)
{
    FieldReader read(call.form);
    const auto appointment = readAppointment(read);
    if (read.refused(call.reply) || !mayBook(*appointment, call.caller, call.reply))
        return;
    writeWhenFree(call, [this, reply = call.reply, appointment = *appointment] {
        const auto [outcome, id] = m_store.addAppointment(appointment);
        return answer(reply, outcome, {{QStringLiteral("activities_id"), QString::number(id)}});
    });
}

void Api::addEvents(const Call &call)
{
    FieldReader readSeries(call.form);
    const auto days = readSeries("dates", parseSeriesDays);
    if (readSeries.refused(call.reply))
        return;
    // The fields of one appointment; its day is the first of the series.
    Form single = call.form;
    single.set(QStringLiteral("activities_date"), days->first().toString(Qt::ISODate));
    FieldReader read(single);
    const auto appointment = readAppointment(read);
    // Every date is booked for the same instructor: one check covers them all.
    if (read.refused(call.reply) || !mayBook(*appointment, call.caller, call.reply))
        return;
    writeWhenFree(call, [this, reply = call.reply, appointment = *appointment, days = *days] {
        const auto [outcome, ids] = m_store.addAppointments(appointment, days);
        QStringList texts;
        for (const qint64 id : ids)
            texts.append(QString::number(id));
        return answer(reply, outcome, {{QStringLiteral("activities_ids"), texts.join(u',')}});
    });
}

void Api::updateEvent(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("activities_id", parseId);
    const auto appointment = readAppointment(read);
    if (read.refused(call.reply))
        return;
    // An instructor may hand an own appointment over to a colleague, after
    // which it is the colleague's. Whose it is the store checks in the write.
    writeWhenFree(call, [this, reply = call.reply, id = *id, appointment = *appointment, caller = call.caller] {
        return answer(reply, m_store.updateAppointment(id, appointment, caller));
    });
}

void Api::deleteEvent(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    writeWhenFree(call, [this, reply = call.reply, id = *id, caller = call.caller] {
        return answer(reply, m_store.deleteAppointment(id, caller));
    });
}
