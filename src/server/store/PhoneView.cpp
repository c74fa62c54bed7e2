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
constexpr const char *kPhoneMembers[] = {"id",    "date",      "start",  "minutes", "student", "type",
                                         "color", "practical", "lesson", "place",   "note",    "paid"};
// Columns and joins are our own literal text, never input.
constexpr const char *kPhoneSelect = "SELECT a.id, a.day, a.start_time, a.minutes, s.name, at.name, at.color,"
                                     " at.practical, lt.name, mp.name, a.note, a.paid FROM appointments a"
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
                                          + QStringLiteral("WHERE a.user_id = ? AND a.day >= ? AND a.day <= ?"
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
    Statement q = prepare(database(), QLatin1String(kPhoneSelect) + QStringLiteral("WHERE a.id = ?"));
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

Outcome Store::setPaidAndNote(qint64 id, const PaidAndNote &change, std::optional<qint64> expectedVersion,
                              const Caller &caller, const QString &writeId, qint64 now, bool *repeated)
{
    // The version the phone showed travels with the write; appointments carry
    // no version yet, so it is not compared: the check comes with record
    // versions, inside this transaction.
    Q_UNUSED(expectedVersion);
    *repeated = false;
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // The write id first: a second server given the same id at the same
        // moment waits for this row and then finds it taken.
        Statement remember = prepare(db, QStringLiteral("INSERT INTO phone_writes (user_id, write_id, done_at)"
                                                        " VALUES (?, ?, ?) ON CONFLICT DO NOTHING"));
        remember.addBindValue(caller.userId);
        remember.addBindValue(writeId);
        remember.addBindValue(now);
        if (!run(remember))
            return failure(remember);
        if (remember.numRowsAffected() == 0) {
            *repeated = true;
            return Outcome::Ok;
        }
        Statement read = prepare(
            db,
            withLock(db, QStringLiteral("SELECT user_id, note, paid FROM appointments WHERE id = ?"), RowLock::Update));
        read.addBindValue(id);
        if (!run(read))
            return failure(read);
        if (!read.next())
            return Outcome::NotFound;
        // The owner as the row is now: a handover committed a moment ago counts.
        if (!caller.admin && read.value(0).toLongLong() != caller.userId)
            return Outcome::Forbidden;
        const QString note = change.note.value_or(text(read, 1));
        const bool paid = change.paid.value_or(read.value(2).toInt() != 0);
        if (note == text(read, 1) && paid == (read.value(2).toInt() != 0))
            return Outcome::Ok;
        read.finish();
        Statement write = prepare(db, QStringLiteral("UPDATE appointments SET note = ?, paid = ? WHERE id = ?"));
        write.addBindValue(note.isNull() ? QStringLiteral("") : note);
        write.addBindValue(paid ? 1 : 0);
        write.addBindValue(id);
        if (!run(write))
            return failure(write);
        return bumpChangeCounter();
    });
}
