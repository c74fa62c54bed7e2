// Appointments: reading them as the events reply, a student's record and a
// calendar feed show them, and booking, changing and deleting them.

#include "Queries.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>

#include <cstdio>

using namespace store;

namespace {

// Every read of appointments as they are shown: the given columns of the
// appointments (a) and of their student (s), appointment type (at), lesson
// type (lt), instructor (u) and meeting place (mp), of the appointments that
// pass where, by day and start (or by order). Deleted appointments pass
// only where `deleted` says so. columns, where and order are always our own
// literal text, never input.
QString shownAppointmentsSql(const QString &columns, QLatin1String where, bool deleted = false,
                             QLatin1String order = QLatin1String("a.day, a.start_time, a.id"))
{
    // All four placeholders are filled in one arg() call, so text in columns or where is not
    // scanned again for %N markers. With deleted set and where "1 = 1", the filter reads
    // "a.deleted_at IS NOT NULL AND 1 = 1".
    return QStringLiteral("SELECT %1 FROM appointments a"
                          " JOIN students s ON s.id = a.student_id"
                          " JOIN activity_types at ON at.id = a.activity_type_id"
                          " JOIN lesson_types lt ON lt.id = a.lesson_type_id"
                          " JOIN users u ON u.id = a.user_id"
                          " JOIN meeting_places mp ON mp.id = a.meeting_place_id"
                          " WHERE a.deleted_at IS %2 AND %3"
                          " ORDER BY %4")
        .arg(columns, deleted ? QLatin1String("NOT NULL") : QLatin1String("NULL"), where, order);
}

// The appointments of one instructor from `from` to `to`, both included.
Statement calendarQuery(const QSqlDatabase &db, const char *columns, qint64 userId, const QDate &from, const QDate &to)
{
    // The bounds are bound as ISO text, the same form bindAppointment writes days in, so both ends
    // compare against stored days alike.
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
    // Walks UTF-8 bytes, not characters: every byte of a multi-byte character is 0x80 or above and
    // is copied unchanged, so the text stays valid UTF-8 inside the string.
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
                                       " a.meeting_place_id, mp.name, a.note, a.paid, a.version";
// One name per column of kEventsColumns, in the same order; eventsArray and currentRecord pair
// them by position. version is last, which currentRecord relies on.
constexpr const char *kEventsMembers[] = {
    "activities_id",       "students_id",      "student_name",       "activities_date",
    "activities_hour",     "activities_time",  "activity_type_id",   "activity_type_name",
    "activity_type_color", "lesson_type_id",   "lesson_type_name",   "user_id",
    "user_name",           "meeting_place_id", "meeting_place_name", "info",
    "activity_payment",    "version"};
// 18 members, so the columns after them (extra in eventsArray, changed_by and changed_at in
// currentRecord) start at index 18.
constexpr int kEventsMemberCount = int(std::size(kEventsMembers));

// The rows of a query over kEventsColumns (and then the columns that extra
// names) as the events reply's JSON array.
QByteArray eventsArray(Statement &q, std::initializer_list<const char *> extra = {})
{
    // Every value, ids and flags included, is written as a JSON string; no rows gives "[]".
    QByteArray out = "[";
    while (q.next()) {
        // More than the opening bracket means an object is already written, so a separator is due.
        if (out.size() > 1)
            out += ',';
        out += '{';
        int column = 0;
        const auto member = [&](const char *name) {
            if (column > 0)
                out += ',';
            out += '"';
            out += name;
            out += "\":";
            // column runs across the events members and then the extra names, so extra name i
            // reads column 18 + i.
            appendJsonString(out, text(q, column++));
        };
        for (const char *name : kEventsMembers)
            member(name);
        for (const char *name : extra)
            member(name);
        out += '}';
    }
    out += ']';
    return out;
}

// Binds the ten appointment columns in the order the INSERT and the UPDATE list them; callers bind
// changed_by, changed_at (and for the UPDATE the id) after these. Days go in as ISO text, times as
// HH:mm:ss and paid as 1 or 0.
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
// locked until the commit: Ok, NotFound (also a deleted one), Forbidden (not
// the caller's), Stale (not the version the edit saw) or why the read
// failed. *appointment (when given) is the row as read.
Outcome readOwnAppointment(const QSqlDatabase &db, qint64 id, const Caller &caller, const Edit &edit,
                           Appointment *appointment = nullptr)
{
    // withLock with RowLock::Update gives the lock held until commit; the deleted_at filter makes
    // a deleted appointment NotFound.
    Statement q = prepare(
        db, withLock(db,
                     QStringLiteral("SELECT student_id, day, start_time, minutes, lesson_type_id, activity_type_id,"
                                    " user_id, meeting_place_id, note, paid, version FROM appointments"
                                    " WHERE id = ? AND deleted_at IS NULL"),
                     RowLock::Update));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    if (!q.next())
        return Outcome::NotFound;
    // version is the eleventh column, compared with edit.version below.
    const qint64 version = q.value(10).toLongLong();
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
    // *appointment is filled before the owner and version checks, so it holds the row even when
    // Forbidden or Stale is returned.
    if (appointment)
        *appointment = row;
    // The owner as the row is now: a handover that another server committed
    // a moment ago counts.
    if (!caller.admin && row.userId != caller.userId)
        return Outcome::Forbidden;
    // An edit without a version skips this check. Ownership is checked first, so a stale edit by
    // someone else gets Forbidden.
    if (edit.version && *edit.version != version)
        return Outcome::Stale;
    return Outcome::Ok;
}

// The texts an appointment's history shows for its values: the names of the
// records its ids refer to, as they are now.
struct Shown {
    QString student, activityType, lessonType, user, meetingPlace;
};

// The names the history shows for an appointment's ids (*is) and of the
// author (user authorId; empty for nobody), in one query; with `before`, its
// names too (*was), asked for only where its ids differ. BadReference when a
// record that `appointment` refers to is not there (every name is NOT NULL).
Outcome resolveNames(const QSqlDatabase &db, qint64 authorId, QString *author, const Appointment &appointment,
                     Shown *is, const Appointment *before = nullptr, Shown *was = nullptr)
{
    // Ties each table to the Appointment id it names and the Shown field that gets the name, so
    // the SQL, the bound ids and the columns read follow one order.
    struct Lookup {
        const char *table;
        qint64 Appointment::*id;
        QString Shown::*name;
    };
    static constexpr Lookup kLookups[] = {
        {"students", &Appointment::studentId, &Shown::student},
        {"activity_types", &Appointment::activityTypeId, &Shown::activityType},
        {"lesson_types", &Appointment::lessonTypeId, &Shown::lessonType},
        {"users", &Appointment::userId, &Shown::user},
        {"meeting_places", &Appointment::meetingPlaceId, &Shown::meetingPlace},
    };
    // One row of scalar subqueries: column 0 is the author's name, columns 1 to 5 the current
    // names in kLookups order, then one column per id that before has differently. Example: an
    // edit changing only the meeting place gives 7 columns, the last being the old meeting place's
    // name.
    QString sql = QStringLiteral("SELECT (SELECT name FROM users WHERE id = ?)");
    QList<qint64> ids = {authorId};
    QList<const Lookup *> beforeLookups;
    for (const Lookup &lookup : kLookups) {
        // Table names come from kLookups; only ids are bound.
        sql += QStringLiteral(", (SELECT name FROM %1 WHERE id = ?)").arg(QLatin1String(lookup.table));
        ids.append(appointment.*lookup.id);
    }
    if (before) {
        for (const Lookup &lookup : kLookups) {
            // An unchanged id needs no second lookup: its old name is the current one, copied into
            // *was below.
            if (before->*lookup.id == appointment.*lookup.id)
                continue;
            sql += QStringLiteral(", (SELECT name FROM %1 WHERE id = ?)").arg(QLatin1String(lookup.table));
            ids.append(before->*lookup.id);
            beforeLookups.append(&lookup);
        }
    }
    Statement q = prepare(db, sql);
    for (const qint64 id : std::as_const(ids))
        q.addBindValue(id);
    if (!run(q))
        return failure(q);
    // A SELECT without FROM yields one row, so getting none is treated as a failure.
    if (!q.next())
        return Outcome::Failed;
    // A command's change names nobody; a null text would be bound as NULL.
    *author = q.value(0).isNull() ? QStringLiteral("") : text(q, 0);
    // The author took column 0; the lookups read from here on.
    int column = 1;
    for (const Lookup &lookup : kLookups) {
        // A subquery is null only when no row has that id, as names are NOT NULL; this check
        // covers the current ids only.
        if (q.value(column).isNull())
            return Outcome::BadReference;
        is->*lookup.name = text(q, column++);
    }
    // was starts as a copy of is, then just the changed fields are overwritten from the trailing
    // columns, in the order beforeLookups was built.
    if (before) {
        *was = *is;
        for (const Lookup *lookup : std::as_const(beforeLookups))
            was->*lookup->name = text(q, column++);
    }
    q.finish();
    return Outcome::Ok;
}

// An appointment's values as its history shows them: field name, text.
QList<std::pair<const char *, QString>> historyFields(const Appointment &a, const Shown &shown)
{
    // Fields come in a fixed order and historyChanges pairs two such lists by index, so both must
    // be built here. Ids are shown by name, paid as "1" or "0".
    return {
        {"student_id", shown.student},
        {"activities_date", a.day.toString(Qt::ISODate)},
        {"activities_hour", a.start.toString(QStringLiteral("HH:mm:ss"))},
        {"activities_time", QString::number(a.minutes)},
        {"activity_type_id", shown.activityType},
        {"lesson_type_id", shown.lessonType},
        {"user_id", shown.user},
        {"meeting_place_id", shown.meetingPlace},
        {"info", a.note},
        {"activity_payment", a.paid ? QStringLiteral("1") : QStringLiteral("0")},
    };
}

// The changes of a history line: every field whose text differs, as JSON.
QString historyChanges(const QList<std::pair<const char *, QString>> &from,
                       const QList<std::pair<const char *, QString>> &to)
{
    QJsonArray changes;
    for (int i = 0; i < to.size(); ++i) {
        // An empty from means a new appointment: every field is listed, with a null from text.
        // Otherwise only differing fields are, e.g. a note changed from "a" to "b" gives the one
        // entry {field: info, from: a, to: b}.
        const QString before = from.isEmpty() ? QString() : from[i].second;
        if (!from.isEmpty() && before == to[i].second)
            continue;
        changes.append(QJsonObject{{QStringLiteral("field"), QLatin1String(to[i].first)},
                                   {QStringLiteral("from"), before},
                                   {QStringLiteral("to"), to[i].second}});
    }
    // Compact JSON; when nothing differs the result is "[]".
    return QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact));
}

} // namespace

// Adds the next history line of an appointment: the subquery numbers it one past the highest line
// stored for that appointment, so the first line gets 1. appointmentId is bound twice, for the
// column and for the subquery.
Outcome store::writeHistory(const QSqlDatabase &db, qint64 appointmentId, const Edit &edit, const QString &author,
                            const char *action, qint64 ownerId, const QString &changes)
{
    // The lines of an appointment are written while its row is locked (or
    // it is new): the next number is this transaction's to take.
    Statement q = prepare(db, QStringLiteral("INSERT INTO appointment_history (appointment_id, line, at, user_id,"
                                             " user_name, action, owner_id, changes) VALUES (?, (SELECT"
                                             " COALESCE(MAX(line), 0) + 1 FROM appointment_history WHERE"
                                             " appointment_id = ?), ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(appointmentId);
    q.addBindValue(appointmentId);
    q.addBindValue(edit.at);
    q.addBindValue(edit.userId);
    q.addBindValue(author.isNull() ? QStringLiteral("") : author);
    q.addBindValue(QLatin1String(action));
    q.addBindValue(ownerId);
    // Delete, restore and remove pass a null changes, stored as the empty array "[]"; a null
    // author is stored as empty text likewise.
    q.addBindValue(changes.isNull() ? QStringLiteral("[]") : changes);
    return run(q) ? Outcome::Ok : failure(q);
}

// Ok when no live appointment has id in the given column, InUse when at least one does; LIMIT 1
// stops at the first match. column is spliced into the SQL text, so callers pass a column name of
// their own.
Outcome store::appointmentsOf(const QSqlDatabase &db, const char *column, qint64 id)
{
    Statement q = prepare(db, QStringLiteral("SELECT 1 FROM appointments WHERE %1 = ? AND deleted_at IS NULL LIMIT 1")
                                  .arg(QLatin1String(column)));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    return q.next() ? Outcome::InUse : Outcome::Ok;
}

// --- reads -----------------------------------------------------------------

std::optional<QList<ical::Appointment>> Store::calendarAppointments(qint64 userId, const QDate &from, const QDate &to)
{
    // Columns are read by position into ical::Appointment, the id as text.
    Statement q = calendarQuery(database(), "a.id, a.day, a.start_time, a.minutes, s.name, at.name, mp.name, a.note",
                                userId, from, to);
    // nullopt tells a failed read apart from an empty list, which means no appointments in the
    // range.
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
    // A failed read gives an empty byte array, distinct from "[]" for no appointments.
    if (!run(q))
        return {};
    return eventsArray(q);
}

// A missing student gives nullopt with *failed false; a failed lookup or query gives nullopt with
// *failed true. With userId, only that instructor's appointments of the student are listed.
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

std::optional<QByteArray> Store::deletedAppointmentsJson()
{
    // "1 = 1" fills the filter slot, which the SQL always joins with AND; deleted selects only
    // deleted rows, newest deletion first, ties by id. deleted_at and deleted_by are columns 18
    // and 19, named by the extra list.
    Statement q = prepare(
        database(), shownAppointmentsSql(QLatin1String(kEventsColumns) + QStringLiteral(", a.deleted_at, a.deleted_by"),
                                         QLatin1String("1 = 1"), true, QLatin1String("a.deleted_at DESC, a.id DESC")));
    if (!run(q))
        return std::nullopt;
    return eventsArray(q, {"deleted_at", "deleted_by"});
}

// The history is read before access is decided, since for a removed appointment only its history
// knows the owner; nothing is returned until the owner check passes.
std::pair<Outcome, QByteArray> Store::appointmentHistoryJson(qint64 id, const Caller &caller)
{
    const QSqlDatabase db = database();
    // Whose it is: its owner now, deleted or not; once removed, its last
    // owner as its history has it.
    Statement owner = prepare(db, QStringLiteral("SELECT user_id FROM appointments WHERE id = ?"));
    owner.addBindValue(id);
    if (!run(owner))
        return {failure(owner), {}};
    std::optional<qint64> ownerId;
    // No row means the appointment was removed for good; its owner then comes from the history.
    if (owner.next())
        ownerId = owner.value(0).toLongLong();
    owner.finish();
    Statement q = prepare(db, QStringLiteral("SELECT at, user_name, action, changes, owner_id FROM appointment_history"
                                             " WHERE appointment_id = ? ORDER BY line DESC"));
    q.addBindValue(id);
    if (!run(q))
        return {failure(q), {}};
    QJsonArray lines;
    while (q.next()) {
        // Lines come newest first, so a removed appointment's owner is the one its last line
        // recorded.
        if (!ownerId)
            ownerId = q.value(4).toLongLong();
        // Each stored changes text is parsed back into a JSON array for the reply.
        lines.append(QJsonObject{{QStringLiteral("at"), text(q, 0)},
                                 {QStringLiteral("user"), text(q, 1)},
                                 {QStringLiteral("action"), text(q, 2)},
                                 {QStringLiteral("changes"), QJsonDocument::fromJson(text(q, 3).toUtf8()).array()}});
    }
    // Neither a row nor a history line: the id is unknown.
    if (!ownerId)
        return {Outcome::NotFound, {}};
    if (!caller.admin && *ownerId != caller.userId)
        return {Outcome::Forbidden, {}};
    return {Outcome::Ok, QJsonDocument(lines).toJson(QJsonDocument::Compact)};
}

// Appointments are read with the events columns and the live-only filter, so a deleted one gives
// nullopt like a missing one; other tables use the shapes below. In every shape version is the
// last member, followed by changed_by and changed_at.
std::optional<CurrentRecord> Store::currentRecord(Versioned table, qint64 id)
{
    const QSqlDatabase db = database();
    if (table == Versioned::Appointments) {
        Statement q = prepare(
            db, shownAppointmentsSql(QLatin1String(kEventsColumns) + QStringLiteral(", a.changed_by, a.changed_at"),
                                     QLatin1String("a.id = ?")));
        q.addBindValue(id);
        if (!run(q) || !q.next())
            return std::nullopt;
        CurrentRecord record;
        for (int i = 0; i < kEventsMemberCount; ++i)
            record.members.insert(QLatin1String(kEventsMembers[i]), text(q, i));
        // kEventsMembers ends with version, so column 17 is the version and 18 and 19 are
        // changed_by and changed_at.
        record.version = q.value(kEventsMemberCount - 1).toLongLong();
        record.changedBy = text(q, kEventsMemberCount);
        record.changedAt = q.value(kEventsMemberCount + 1).toLongLong();
        return record;
    }
    // The members as the config lists name them.
    struct Shape {
        const char *sql;
        QList<const char *> members;
    };
    // Any table other than students and plates is read as users. Example for users: four members,
    // so version is column 3, changed_by 4 and changed_at 5.
    const Shape shape =
        table == Versioned::Students
            ? Shape{"SELECT id, name, version, changed_by, changed_at FROM students WHERE id = ?",
                    {"student_id", "student_name", "version"}}
        : table == Versioned::Plates
            ? Shape{"SELECT id, plate, version, changed_by, changed_at FROM plates WHERE id = ?",
                    {"id", "plate", "version"}}
            : Shape{"SELECT id, name, user_type_id, version, changed_by, changed_at FROM users WHERE id = ?",
                    {"user_id", "user_name", "user_type_id", "version"}};
    Statement q = prepare(db, QLatin1String(shape.sql));
    q.addBindValue(id);
    if (!run(q) || !q.next())
        return std::nullopt;
    CurrentRecord record;
    const int count = int(shape.members.size());
    for (int i = 0; i < count; ++i)
        record.members.insert(QLatin1String(shape.members[i]), text(q, i));
    record.version = q.value(count - 1).toLongLong();
    record.changedBy = text(q, count);
    record.changedAt = q.value(count + 1).toLongLong();
    return record;
}

// --- writes ----------------------------------------------------------------

Outcome Store::checkReferences(const Appointment &a)
{
    // Students and users may be deleted by another server while this write
    // runs: on PostgreSQL their rows are locked until it commits (SQLite's
    // write transaction holds the whole database). That every referenced
    // record is there, the query of the history's names finds out
    // (resolveNames); the other lists are never deleted.
    if (m_engine != Engine::Postgresql)
        return Outcome::Ok;
    struct Reference {
        const char *table;
        qint64 id;
    };
    const Reference references[] = {{"students", a.studentId}, {"users", a.userId}};
    const QSqlDatabase db = database();
    for (const Reference &reference : references) {
        // Only students and users are checked, under a KeyShare lock. A missing record becomes
        // BadReference; any other failure is passed through.
        const Outcome found = findRow(db, reference.table, reference.id, RowLock::KeyShare);
        if (found != Outcome::Ok)
            return found == Outcome::NotFound ? Outcome::BadReference : found;
    }
    return Outcome::Ok;
}

// Bumps the change counter only when some live appointment shows the record (column = id); with
// none it does nothing, and a failed check is passed on.
Outcome Store::bumpWhenShown(const char *column, qint64 id)
{
    const Outcome shown = appointmentsOf(database(), column, id);
    if (shown == Outcome::Ok)
        return Outcome::Ok;
    return shown == Outcome::InUse ? bumpChangeCounter() : shown;
}

// Empty text stands for nobody: an edit by user 0, or a user not found. nullopt only when the
// query fails.
std::optional<QString> Store::authorName(const Edit &edit)
{
    if (edit.userId == 0)
        return QStringLiteral("");
    Statement q = prepare(database(), QStringLiteral("SELECT name FROM users WHERE id = ?"));
    q.addBindValue(edit.userId);
    if (!run(q))
        return std::nullopt;
    return q.next() ? text(q, 0) : QStringLiteral("");
}

std::pair<Outcome, qint64> Store::addAppointment(const Appointment &appointment, const Edit &edit)
{
    // A series of one.
    const auto [added, ids] = addAppointments(appointment, {appointment.day}, edit);
    // The id is read only on success; otherwise 0 comes back with the outcome.
    return {added, added == Outcome::Ok ? ids.first() : 0};
}

std::pair<Outcome, QList<qint64>> Store::addAppointments(const Appointment &appointment, const QList<QDate> &days,
                                                         const Edit &edit)
{
    const QSqlDatabase db = database();
    // All days go in one write transaction, so either every date is booked or none is.
    return inWriteTransaction(db, [&]() -> std::pair<Outcome, QList<qint64>> {
        if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
            return {o, {}};
        QString author;
        Shown shown;
        // Names are resolved once, as every date shares the same ids and only the day differs
        // between rows.
        if (const Outcome o = resolveNames(db, edit.userId, &author, appointment, &shown); o != Outcome::Ok)
            return {o, {}};
        // One prepared statement serves every day, its values bound afresh each time.
        Statement q = prepare(db, QStringLiteral("INSERT INTO appointments (student_id, day, start_time, minutes,"
                                                 " lesson_type_id, activity_type_id, user_id, meeting_place_id, note,"
                                                 " paid, changed_by, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                                                 " ?, ?) RETURNING id"));
        QList<qint64> ids;
        for (const QDate &day : days) {
            Appointment one = appointment;
            one.day = day;
            bindAppointment(q, one);
            q.addBindValue(author);
            q.addBindValue(edit.at);
            const auto [inserted, id] = insertReturningId(q, Outcome::BadReference);
            // The transaction's end takes back the dates already inserted.
            if (inserted != Outcome::Ok)
                return {inserted, {}};
            ids.append(id);
            // The created line lists every field, with the owner as booked.
            const Outcome noted = writeHistory(db, id, edit, author, "created", one.userId,
                                               historyChanges({}, historyFields(one, shown)));
            if (noted != Outcome::Ok)
                return {noted, {}};
        }
        // Once for the whole series.
        if (const Outcome o = bumpChangeCounter(); o != Outcome::Ok)
            return {o, {}};
        return {Outcome::Ok, ids};
    });
}

Outcome Store::updateAppointment(qint64 id, const Appointment &appointment, const Caller &caller, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // The change ignores the row read and replaces every field with the given appointment.
        return changeAppointment(
            db, id, [&](const Appointment &) { return appointment; }, caller, edit);
    });
}

// Runs inside the caller's write transaction: reads and locks the row, applies change to it, and
// writes only when the result differs. Ownership and version come first, then references and
// names, then the UPDATE, the history line and the counter; any failure returns at once.
Outcome Store::changeAppointment(const QSqlDatabase &db, qint64 id,
                                 const std::function<Appointment(const Appointment &)> &change, const Caller &caller,
                                 const Edit &edit)
{
    Appointment before;
    if (const Outcome o = readOwnAppointment(db, id, caller, edit, &before); o != Outcome::Ok)
        return o;
    const Appointment appointment = change(before);
    // Unchanged: the records it refers to are there (the row refers to them).
    if (before == appointment)
        return Outcome::Ok;
    if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
        return o;
    QString author;
    Shown was, is;
    if (const Outcome o = resolveNames(db, edit.userId, &author, appointment, &is, &before, &was); o != Outcome::Ok)
        return o;
    // version = version + 1 makes edits still carrying the old version Stale in
    // readOwnAppointment.
    Statement q = prepare(
        db, QStringLiteral(
                "UPDATE appointments SET student_id = ?, day = ?, start_time = ?, minutes = ?, lesson_type_id = ?,"
                " activity_type_id = ?, user_id = ?, meeting_place_id = ?, note = ?, paid = ?,"
                " version = version + 1, changed_by = ?, changed_at = ? WHERE id = ?"));
    bindAppointment(q, appointment);
    q.addBindValue(author);
    q.addBindValue(edit.at);
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q, Outcome::BadReference);
    // The line records the new owner, so after a handover the receiver owns the history.
    const Outcome noted = writeHistory(db, id, edit, author, "changed", appointment.userId,
                                       historyChanges(historyFields(before, was), historyFields(appointment, is)));
    if (noted != Outcome::Ok)
        return noted;
    return bumpChangeCounter();
}

// Marks the row deleted rather than removing it; deleted_by and changed_by both get the author's
// name, and the history line records the owner as it was.
Outcome Store::deleteAppointment(qint64 id, const Caller &caller, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        Appointment before;
        if (const Outcome o = readOwnAppointment(db, id, caller, edit, &before); o != Outcome::Ok)
            return o;
        // A failed name read ends the transaction as Failed.
        const std::optional<QString> author = authorName(edit);
        if (!author)
            return Outcome::Failed;
        // Kept, marked, until restored or removed.
        Statement q = prepare(db,
                              QStringLiteral("UPDATE appointments SET deleted_at = ?, deleted_by = ?,"
                                             " version = version + 1, changed_by = ?, changed_at = ? WHERE id = ?"));
        q.addBindValue(edit.at);
        q.addBindValue(*author);
        q.addBindValue(*author);
        q.addBindValue(edit.at);
        q.addBindValue(id);
        if (!run(q))
            return failure(q);
        if (const Outcome o = writeHistory(db, id, edit, *author, "deleted", before.userId, {}); o != Outcome::Ok)
            return o;
        return bumpChangeCounter();
    });
}

Outcome Store::restoreAppointment(qint64 id, const Caller &caller, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // Unlike readOwnAppointment this read keeps deleted rows, which restoring needs, and
        // checks no version.
        Statement row = prepare(
            db,
            withLock(db, QStringLiteral("SELECT user_id, deleted_at FROM appointments WHERE id = ?"), RowLock::Update));
        row.addBindValue(id);
        if (!run(row))
            return failure(row);
        if (!row.next())
            return Outcome::NotFound;
        const qint64 owner = row.value(0).toLongLong();
        const bool deleted = !row.value(1).isNull();
        row.finish();
        // Forbidden is returned before the deleted state is looked at.
        if (!caller.admin && owner != caller.userId)
            return Outcome::Forbidden;
        if (!deleted)
            return Outcome::NotDeleted;
        const std::optional<QString> author = authorName(edit);
        if (!author)
            return Outcome::Failed;
        // deleted_by goes back to empty text, not NULL.
        Statement q = prepare(db,
                              QStringLiteral("UPDATE appointments SET deleted_at = NULL, deleted_by = '',"
                                             " version = version + 1, changed_by = ?, changed_at = ? WHERE id = ?"));
        q.addBindValue(*author);
        q.addBindValue(edit.at);
        q.addBindValue(id);
        if (!run(q))
            return failure(q);
        if (const Outcome o = writeHistory(db, id, edit, *author, "restored", owner, {}); o != Outcome::Ok)
            return o;
        return bumpChangeCounter();
    });
}

// Removes for good the deleted appointments whose column equals id, writing a removed line for
// each before its row goes; it opens no transaction of its own. The rows are collected and the
// SELECT finished before any DELETE runs.
Outcome Store::removeKeptAppointments(const char *column, qint64 id, const Edit &edit)
{
    const QSqlDatabase db = database();
    // The author is read once for all rows; a failed read returns Failed before anything is
    // touched.
    const std::optional<QString> author = authorName(edit);
    if (!author)
        return Outcome::Failed;
    Statement kept = prepare(db, withLock(db,
                                          QStringLiteral("SELECT id, user_id FROM appointments WHERE %1 = ?"
                                                         " AND deleted_at IS NOT NULL ORDER BY id")
                                              .arg(QLatin1String(column)),
                                          RowLock::Update));
    kept.addBindValue(id);
    if (!run(kept))
        return failure(kept);
    QList<std::pair<qint64, qint64>> rows;
    while (kept.next())
        rows.append({kept.value(0).toLongLong(), kept.value(1).toLongLong()});
    kept.finish();
    // Each history line is written while its row still exists, and it outlives the row, which
    // appointmentHistoryJson falls back on for the owner.
    for (const auto &[appointment, owner] : rows) {
        if (const Outcome o = writeHistory(db, appointment, edit, *author, "removed", owner, {}); o != Outcome::Ok)
            return o;
        Statement gone = prepare(db, QStringLiteral("DELETE FROM appointments WHERE id = ?"));
        gone.addBindValue(appointment);
        if (!run(gone))
            return failure(gone);
    }
    return Outcome::Ok;
}

// Removes every appointment deleted at or before deletedBefore in one transaction, by ascending
// id. Returns how many went (0 when none), or nullopt when any step failed.
std::optional<int> Store::removeDeletedAppointments(qint64 deletedBefore, qint64 now)
{
    const QSqlDatabase db = database();
    const auto [outcome, count] = inWriteTransaction(db, [&]() -> std::pair<Outcome, int> {
        // Locked: two servers removing at once take turns, and the second
        // finds them gone.
        Statement kept = prepare(db, withLock(db,
                                              QStringLiteral("SELECT id, user_id FROM appointments"
                                                             " WHERE deleted_at IS NOT NULL AND deleted_at <= ?"
                                                             " ORDER BY id"),
                                              RowLock::Update));
        kept.addBindValue(deletedBefore);
        if (!run(kept))
            return {failure(kept), 0};
        QList<std::pair<qint64, qint64>> rows;
        while (kept.next())
            rows.append({kept.value(0).toLongLong(), kept.value(1).toLongLong()});
        kept.finish();
        // The server removes them, no user: the line names nobody.
        const Edit server{0, now, std::nullopt};
        for (const auto &[appointment, owner] : rows) {
            if (const Outcome o = writeHistory(db, appointment, server, QStringLiteral(""), "removed", owner, {});
                o != Outcome::Ok)
                return {o, 0};
            Statement gone = prepare(db, QStringLiteral("DELETE FROM appointments WHERE id = ?"));
            gone.addBindValue(appointment);
            if (!run(gone))
                return {failure(gone), 0};
        }
        // The count is used only with Ok; any failure becomes nullopt below.
        return {Outcome::Ok, int(rows.size())};
    });
    if (outcome != Outcome::Ok)
        return std::nullopt;
    return count;
}
