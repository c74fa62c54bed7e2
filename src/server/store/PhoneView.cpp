// The phone view's reads and its one write: an instructor's days as the
// phone shows them, and an appointment's paid mark and note, done once per
// write id.

#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QSqlDatabase>

using namespace store;

namespace {

// The members of an appointment on the phone, in the order of kPhoneColumns.
constexpr const char *kPhoneMembers[] = {"id",        "date",   "start", "minutes", "student", "type",   "color",
                                         "practical", "lesson", "place", "note",    "paid",    "version"};
// Columns and joins are our own literal text, never input.
constexpr const char *kPhoneSelect = "SELECT a.id, a.day, a.start_time, a.minutes, s.name, at.name, at.color,"
                                     " at.practical, lt.name, mp.name, a.note, a.paid, a.version FROM appointments a"
                                     " JOIN students s ON s.id = a.student_id"
                                     " JOIN activity_types at ON at.id = a.activity_type_id"
                                     " JOIN lesson_types lt ON lt.id = a.lesson_type_id"
                                     " JOIN meeting_places mp ON mp.id = a.meeting_place_id ";

QJsonObject phoneRow(const Statement &q)
{
    QJsonObject row;
    for (int i = 0; i < int(std::size(kPhoneMembers)); ++i)
        row.insert(QLatin1String(kPhoneMembers[i]), text(q, i));
    // "08:30:00" shows as "08:30".
    row.insert(QStringLiteral("start"), text(q, 2).left(5));
    return row;
}

} // namespace

std::optional<QJsonArray> Store::phoneAppointments(qint64 userId, const QDate &from, const QDate &to)
{
    Statement q = prepare(database(), QLatin1String(kPhoneSelect)
                                          + QStringLiteral("WHERE a.deleted_at IS NULL AND a.user_id = ? AND a.day >= ?"
                                                           " AND a.day <= ?"
                                                           " ORDER BY a.day, a.start_time, a.id"));
    q.addBindValue(userId);
    q.addBindValue(from.toString(Qt::ISODate));
    q.addBindValue(to.toString(Qt::ISODate));
    if (!run(q))
        return std::nullopt;
    QJsonArray list;
    while (q.next())
        list.append(phoneRow(q));
    return list;
}

std::optional<QJsonObject> Store::phoneAppointment(qint64 id, bool *failed)
{
    *failed = false;
    Statement q = prepare(database(),
                          QLatin1String(kPhoneSelect) + QStringLiteral("WHERE a.id = ? AND a.deleted_at IS NULL"));
    q.addBindValue(id);
    if (!run(q)) {
        *failed = true;
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return phoneRow(q);
}

std::optional<QList<std::pair<qint64, QString>>> Store::userNames()
{
    Statement q = prepare(database(), QStringLiteral("SELECT id, name FROM users ORDER BY name, id"));
    if (!run(q))
        return std::nullopt;
    QList<std::pair<qint64, QString>> users;
    while (q.next())
        users.append({q.value(0).toLongLong(), text(q, 1)});
    return users;
}

Outcome Store::setPaidAndNote(qint64 id, const PaidAndNote &change, const Caller &caller, const Edit &edit,
                              const QString &writeId, bool *repeated)
{
    *repeated = false;
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // The write id first: a second server given the same id at the same
        // moment waits for this row and then finds it taken. A write refused
        // (stale, gone, not allowed) leaves no id behind.
        Statement remember = prepare(db, QStringLiteral("INSERT INTO phone_writes (user_id, write_id, done_at)"
                                                        " VALUES (?, ?, ?) ON CONFLICT DO NOTHING"));
        remember.addBindValue(caller.userId);
        remember.addBindValue(writeId);
        remember.addBindValue(edit.at);
        if (!run(remember))
            return failure(remember);
        if (remember.numRowsAffected() == 0) {
            *repeated = true;
            return Outcome::Ok;
        }
        return changeAppointment(
            db, id,
            [&](const Appointment &now) {
                Appointment changed = now;
                if (change.note)
                    changed.note = change.note->isNull() ? QStringLiteral("") : *change.note;
                if (change.paid)
                    changed.paid = *change.paid;
                return changed;
            },
            caller, edit);
    });
}
