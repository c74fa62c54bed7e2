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
    // The optionals are dereferenced only after read.ok(), so every field of the appointment must
    // be read here, before that check.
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
    // Appointment's member order puts lessonTypeId before activityTypeId, the reverse of the read
    // order above; keep this list in Appointment's order.
    return Appointment{*studentId,      *day,    *start,          *minutes, *lessonTypeId,
                       *activityTypeId, *userId, *meetingPlaceId, *note,    *paid};
}

// The days of a series: "yyyy-MM-dd" appointment days, comma-separated,
// at least one and at most kMaxSeriesDays, none twice.
constexpr int kMaxSeriesDays = 26;

std::optional<QList<QDate>> parseSeriesDays(const QString &text)
{
    const QStringList parts = text.split(u',');
    // The count is checked before any day is parsed, so a list of 27 parts is refused without
    // parsing one.
    if (parts.size() > kMaxSeriesDays)
        return std::nullopt;
    QList<QDate> days;
    for (const QString &part : parts) {
        const std::optional<QDate> day = parseAppointmentDay(part);
        // A repeated day refuses the whole list rather than being dropped: "d1,d2,d1" gives
        // nullopt.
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
    // Administrators may book into any calendar; everybody else only where userId is their own.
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
    // || short-circuits, so mayBook dereferences appointment only once refused() has reported no
    // bad field.
    if (read.refused(call.reply) || !mayBook(*appointment, call.caller, call.reply))
        return;
    // The lambda holds copies, not the Call, because a retry may run from the event loop after
    // this handler returned; now() is taken on each try.
    writeWhenFree(call, [this, reply = call.reply, appointment = *appointment, author = call.caller.userId] {
        const auto [outcome, id] = m_store.addAppointment(appointment, Edit{author, now(), std::nullopt});
        return answer(reply, outcome, {{QStringLiteral("activities_id"), QString::number(id)}});
    });
}

void Api::addEvents(const Call &call)
{
    FieldReader readSeries(call.form);
    // split() always yields at least one part, so a list that parsed has at least one day and
    // first() below has an element.
    const auto days = readSeries("dates", parseSeriesDays);
    if (readSeries.refused(call.reply))
        return;
    // The fields of one appointment; its day is the first of the series.
    Form single = call.form;
    // Putting the series' first day in a copy of the form lets readAppointment check the single
    // fields unchanged; any activities_date the client sent is replaced.
    single.set(QStringLiteral("activities_date"), days->first().toString(Qt::ISODate));
    FieldReader read(single);
    const auto appointment = readAppointment(read);
    // Every date is booked for the same instructor: one check covers them all.
    if (read.refused(call.reply) || !mayBook(*appointment, call.caller, call.reply))
        return;
    writeWhenFree(
        call, [this, reply = call.reply, appointment = *appointment, days = *days, author = call.caller.userId] {
            // Each day's id is listed in order and joined: ids 7, 8 and 9 answer "7,8,9".
            const auto [outcome, ids] = m_store.addAppointments(appointment, days, Edit{author, now(), std::nullopt});
            QStringList texts;
            for (const qint64 id : ids)
                texts.append(QString::number(id));
            return answer(reply, outcome, {{QStringLiteral("activities_ids"), texts.join(u',')}});
        });
}

void Api::updateEvent(const Call &call)
{
    FieldReader read(call.form);
    // The id and the appointment share one reader, so a single refusal names whichever field is
    // bad.
    const auto id = read("activities_id", parseId);
    const auto appointment = readAppointment(read);
    if (read.refused(call.reply))
        return;
    // readVersion runs only after the other fields passed, and on nullopt it has already answered.
    const auto write = readVersion(call, Versioned::Appointments, *id);
    if (!write)
        return;
    // An instructor may hand an own appointment over to a colleague, after
    // which it is the colleague's. Whose it is the store checks in the write.
    writeWhenFree(
        call, [this, reply = call.reply, id = *id, appointment = *appointment, caller = call.caller, write = *write] {
            // On Busy answerVersioned returns false, which makes writeWhenFree try again with the
            // version it noted in *write.
            return answerVersioned(reply, m_store.updateAppointment(id, appointment, caller, editOf(*write)), *write);
        });
}

void Api::deleteEvent(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    const auto write = readVersion(call, Versioned::Appointments, *id);
    if (!write)
        return;
    writeWhenFree(call, [this, reply = call.reply, id = *id, caller = call.caller, write = *write] {
        // The same shared write holds the version across the retries of a delete.
        return answerVersioned(reply, m_store.deleteAppointment(id, caller, editOf(*write)), *write);
    });
}

void Api::restoreEvent(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    writeWhenFree(call, [this, reply = call.reply, id = *id, caller = call.caller] {
        // A restore names no version, so its Edit carries none.
        return answer(reply, m_store.restoreAppointment(id, caller, Edit{caller.userId, now(), std::nullopt}));
    });
}

void Api::eventHistory(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    // A read, not retried: Busy here is answered as an internal failure.
    const auto [outcome, json] = m_store.appointmentHistoryJson(*id, call.caller);
    if (outcome == Outcome::Ok)
        call.reply.send(200, kJson, json);
    else if (outcome == Outcome::Busy)
        failInternally(call.reply);
    else
        answer(call.reply, outcome);
}

void Api::deletedEvents(const Call &call)
{
    // nullopt is a failed read, answered as an internal failure.
    if (const std::optional<QByteArray> json = m_store.deletedAppointmentsJson())
        call.reply.send(200, kJson, *json);
    else
        failInternally(call.reply);
}

void Api::removeOldDeletedAppointments()
{
    const qint64 at = now();
    // Not now when another writer holds the database: the next hour's turn.
    m_store.removeDeletedAppointments(at - qint64(m_keepDeletedDays) * 24 * 60 * 60, at);
}

void Api::keepDeletedAppointments(int days)
{
    m_keepDeletedDays = days;
    // Runs once at once, then hourly; Qt::UniqueConnection keeps a second call from connecting
    // twice, so it only changes the days and restarts the timer.
    removeOldDeletedAppointments();
    m_removals.setInterval(std::chrono::hours(1));
    connect(&m_removals, &QTimer::timeout, this, &Api::removeOldDeletedAppointments, Qt::UniqueConnection);
    m_removals.start();
}

std::optional<std::shared_ptr<Api::VersionedWrite>> Api::readVersion(const Call &call, Versioned table, qint64 id)
{
    // Shared so that every try of one request sees the version the first Busy try noted.
    auto write = std::make_shared<VersionedWrite>(VersionedWrite{table, id, call.caller.userId, std::nullopt, false});
    const std::optional<QString> given = call.form.value(QStringLiteral("version"));
    // An absent or empty version field means the write checks no version.
    if (!given || given->isEmpty())
        return write;
    FieldReader read(call.form);
    write->version = read("version", parseId);
    if (read.refused(call.reply))
        return std::nullopt;
    write->named = true;
    return write;
}

Edit Api::editOf(const VersionedWrite &write) const
{
    return Edit{write.userId, now(), write.version};
}

bool Api::answerVersioned(const HttpReply &reply, Outcome outcome, VersionedWrite &write, QJsonObject extra)
{
    if (outcome == Outcome::Busy) {
        // The version as the first try found it holds the retries.
        if (!write.named && !write.version) {
            if (const std::optional<CurrentRecord> current = m_store.currentRecord(write.table, write.id))
                write.version = current->version;
        }
        return false;
    }
    // Stale is answered with the record as it is now, so the client can see what changed.
    if (outcome == Outcome::Stale) {
        // Gone since: answered as an unknown id.
        if (const std::optional<CurrentRecord> current = m_store.currentRecord(write.table, write.id))
            answerStale(reply, *current);
        else
            answer(reply, Outcome::NotFound);
        return true;
    }
    // Every other outcome is answered as answer() does, with extra added to the reply.
    return answer(reply, outcome, std::move(extra));
}
