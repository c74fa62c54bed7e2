// Appointments: reading them as the events reply, a student's record and a
// calendar feed show them, and booking, changing and deleting them.

#include "Queries.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QSqlDatabase>

#include <cstdio>

using namespace store;

namespace {

// Every read of appointments as they are shown: the given columns of the
// appointments (a) and of their student (s), appointment type (at), lesson
// type (lt), instructor (u) and meeting place (mp), of the appointments that
// pass where, by day and start. columns and where are always our own
// literal text, never input.
QString shownAppointmentsSql(QLatin1String columns, QLatin1String where)
{
    return QStringLiteral("SELECT %1 FROM appointments a"
                          " JOIN students s ON s.id = a.student_id"
                          " JOIN activity_types at ON at.id = a.activity_type_id"
                          " JOIN lesson_types lt ON lt.id = a.lesson_type_id"
                          " JOIN users u ON u.id = a.user_id"
                          " JOIN meeting_places mp ON mp.id = a.meeting_place_id"
                          " WHERE %2"
                          " ORDER BY a.day, a.start_time, a.id")
        .arg(columns, where);
}

// The appointments of one instructor from `from` to `to`, both included.
Statement calendarQuery(const QSqlDatabase &db, const char *columns, qint64 userId, const QDate &from, const QDate &to)
{
    Statement q = prepare(
        db, shownAppointmentsSql(QLatin1String(columns), QLatin1String("a.user_id = ? AND a.day >= ? AND a.day <= ?")));
    q.addBindValue(userId);
    q.addBindValue(from.toString(Qt::ISODate));
    q.addBindValue(to.toString(Qt::ISODate));
    return q;
}

// Appends text as a JSON string. Written by hand because the calendar load is
// the largest reply by far and the generic JSON classes triple its cost.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The columns of an appointment as the events reply names them, in the order
// of kEventsMembers.
constexpr const char *kEventsColumns = "a.id, a.student_id, s.name, a.day, a.start_time, a.minutes, a.activity_type_id,"
                                       " at.name, at.color, a.lesson_type_id, lt.name, a.user_id, u.name,"
                                       " a.meeting_place_id, mp.name, a.note, a.paid";
constexpr const char *kEventsMembers[] = {
    "activities_id",       "students_id",      "student_name",       "activities_date",
    "activities_hour",     "activities_time",  "activity_type_id",   "activity_type_name",
    "activity_type_color", "lesson_type_id",   "lesson_type_name",   "user_id",
    "user_name",           "meeting_place_id", "meeting_place_name", "info",
    "activity_payment"};

// The rows of a query over kEventsColumns as the events reply's JSON array.
QByteArray eventsArray(Statement &q)
{
    QByteArray out = "[";
    while (q.next()) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        for (int i = 0; i < int(std::size(kEventsMembers)); ++i) {
            if (i > 0)
                out += ',';
            out += '"';
            out += kEventsMembers[i];
            out += "\":";
            appendJsonString(out, text(q, i));
        }
        out += '}';
    }
    out += ']';
    return out;
}

void bindAppointment(Statement &q, const Appointment &a)
{
    q.addBindValue(a.studentId);
    q.addBindValue(a.day.toString(Qt::ISODate));
    q.addBindValue(a.start.toString(QStringLiteral("HH:mm:ss")));
    q.addBindValue(a.minutes);
    q.addBindValue(a.lessonTypeId);
    q.addBindValue(a.activityTypeId);
    q.addBindValue(a.userId);
    q.addBindValue(a.meetingPlaceId);
    // A null QString would be bound as SQL NULL.
    q.addBindValue(a.note.isNull() ? QStringLiteral("") : a.note);
    q.addBindValue(a.paid ? 1 : 0);
}

// Reads an appointment in the caller's write transaction and keeps its row
// locked until the commit: Ok, NotFound, Forbidden (not the caller's) or
// why the read failed. *appointment (when given) is the row as read.
Outcome readOwnAppointment(const QSqlDatabase &db, qint64 id, const Caller &caller, Appointment *appointment = nullptr)
{
    Statement q = prepare(
        db, withLock(db,
                     QStringLiteral("SELECT student_id, day, start_time, minutes, lesson_type_id, activity_type_id,"
                                    " user_id, meeting_place_id, note, paid FROM appointments WHERE id = ?"),
                     RowLock::Update));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    if (!q.next())
        return Outcome::NotFound;
    const Appointment row{q.value(0).toLongLong(),
                          QDate::fromString(text(q, 1), Qt::ISODate),
                          QTime::fromString(text(q, 2), QStringLiteral("HH:mm:ss")),
                          q.value(3).toInt(),
                          q.value(4).toLongLong(),
                          q.value(5).toLongLong(),
                          q.value(6).toLongLong(),
                          q.value(7).toLongLong(),
                          text(q, 8),
                          q.value(9).toInt() != 0};
    q.finish();
    if (appointment)
        *appointment = row;
    // The owner as the row is now: a handover that another server committed
    // a moment ago counts.
    if (!caller.admin && row.userId != caller.userId)
        return Outcome::Forbidden;
    return Outcome::Ok;
}

} // namespace

Outcome store::appointmentsOf(const QSqlDatabase &db, const char *column, qint64 id)
{
    Statement q = prepare(db,
                          QStringLiteral("SELECT 1 FROM appointments WHERE %1 = ? LIMIT 1").arg(QLatin1String(column)));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    return q.next() ? Outcome::InUse : Outcome::Ok;
}

// --- reads -----------------------------------------------------------------

std::optional<QList<ical::Appointment>> Store::calendarAppointments(qint64 userId, const QDate &from, const QDate &to)
{
    Statement q = calendarQuery(database(), "a.id, a.day, a.start_time, a.minutes, s.name, at.name, mp.name, a.note",
                                userId, from, to);
    if (!run(q))
        return std::nullopt;
    QList<ical::Appointment> list;
    while (q.next()) {
        list.append({text(q, 0), QDate::fromString(text(q, 1), Qt::ISODate),
                     QTime::fromString(text(q, 2), QStringLiteral("HH:mm:ss")), q.value(3).toInt(), text(q, 4),
                     text(q, 5), text(q, 6), text(q, 7)});
    }
    return list;
}

QByteArray Store::eventsJson(qint64 userId, const QDate &from, const QDate &to)
{
    Statement q = calendarQuery(database(), kEventsColumns, userId, from, to);
    if (!run(q))
        return {};
    return eventsArray(q);
}

std::optional<QByteArray> Store::studentRecordJson(qint64 studentId, std::optional<qint64> userId, bool *failed)
{
    *failed = false;
    const Outcome student = findRow(database(), "students", studentId);
    if (student != Outcome::Ok) {
        *failed = student != Outcome::NotFound;
        return std::nullopt;
    }
    Statement q = prepare(database(), shownAppointmentsSql(QLatin1String(kEventsColumns),
                                                           userId ? QLatin1String("a.student_id = ? AND a.user_id = ?")
                                                                  : QLatin1String("a.student_id = ?")));
    q.addBindValue(studentId);
    if (userId)
        q.addBindValue(*userId);
    if (!run(q)) {
        *failed = true;
        return std::nullopt;
    }
    return eventsArray(q);
}

// --- writes ----------------------------------------------------------------

Outcome Store::checkReferences(const Appointment &a)
{
    // Students and users may be deleted by another server while this write
    // runs: their rows stay as they are until it commits. The other lists
    // are never deleted.
    struct Reference {
        const char *table;
        qint64 id;
        RowLock lock;
    };
    const Reference references[] = {
        {"students", a.studentId, RowLock::KeyShare},        {"users", a.userId, RowLock::KeyShare},
        {"lesson_types", a.lessonTypeId, RowLock::None},     {"activity_types", a.activityTypeId, RowLock::None},
        {"meeting_places", a.meetingPlaceId, RowLock::None},
    };
    const QSqlDatabase db = database();
    for (const Reference &reference : references) {
        const Outcome found = findRow(db, reference.table, reference.id, reference.lock);
        if (found != Outcome::Ok)
            return found == Outcome::NotFound ? Outcome::BadReference : found;
    }
    return Outcome::Ok;
}

Outcome Store::bumpWhenShown(const char *column, qint64 id)
{
    const Outcome shown = appointmentsOf(database(), column, id);
    if (shown == Outcome::Ok)
        return Outcome::Ok;
    return shown == Outcome::InUse ? bumpChangeCounter() : shown;
}

std::pair<Outcome, qint64> Store::addAppointment(const Appointment &appointment)
{
    // A series of one.
    const auto [added, ids] = addAppointments(appointment, {appointment.day});
    return {added, added == Outcome::Ok ? ids.first() : 0};
}

std::pair<Outcome, QList<qint64>> Store::addAppointments(const Appointment &appointment, const QList<QDate> &days)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&]() -> std::pair<Outcome, QList<qint64>> {
        if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
            return {o, {}};
        Statement q = prepare(db, QStringLiteral("INSERT INTO appointments (student_id, day, start_time, minutes,"
                                                 " lesson_type_id, activity_type_id, user_id, meeting_place_id, note,"
                                                 " paid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
        QList<qint64> ids;
        for (const QDate &day : days) {
            Appointment one = appointment;
            one.day = day;
            bindAppointment(q, one);
            const auto [inserted, id] = insertReturningId(q, Outcome::BadReference);
            // The transaction's end takes back the dates already inserted.
            if (inserted != Outcome::Ok)
                return {inserted, {}};
            ids.append(id);
        }
        // Once for the whole series.
        if (const Outcome o = bumpChangeCounter(); o != Outcome::Ok)
            return {o, {}};
        return {Outcome::Ok, ids};
    });
}

Outcome Store::updateAppointment(qint64 id, const Appointment &appointment, const Caller &caller)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        Appointment before;
        if (const Outcome o = readOwnAppointment(db, id, caller, &before); o != Outcome::Ok)
            return o;
        if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
            return o;
        if (before == appointment)
            return Outcome::Ok;
        Statement q = prepare(
            db, QStringLiteral(
                    "UPDATE appointments SET student_id = ?, day = ?, start_time = ?, minutes = ?, lesson_type_id = ?,"
                    " activity_type_id = ?, user_id = ?, meeting_place_id = ?, note = ?, paid = ? WHERE id = ?"));
        bindAppointment(q, appointment);
        q.addBindValue(id);
        if (!run(q))
            return failedWrite(q, Outcome::BadReference);
        return bumpChangeCounter();
    });
}

Outcome Store::deleteAppointment(qint64 id, const Caller &caller)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        if (const Outcome o = readOwnAppointment(db, id, caller); o != Outcome::Ok)
            return o;
        Statement q = prepare(db, QStringLiteral("DELETE FROM appointments WHERE id = ?"));
        q.addBindValue(id);
        if (!run(q))
            return failure(q);
        return bumpChangeCounter();
    });
}
