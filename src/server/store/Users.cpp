// Users: instructors and administrators, and the rule that keeps the school
// one administrator at least.

#include "Queries.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QSqlDatabase>

using namespace store;

namespace {

// LastAdmin when the school has no administrator but one, Ok when it has
// more, or why the read failed. On PostgreSQL the administrators' rows stay
// locked until the caller's transaction ends: two servers demoting the last
// two administrators at once take turns, and the second counts one.
Outcome otherAdminLeft(const QSqlDatabase &db)
{
    Statement q = prepare(db,
                          withLock(db, QStringLiteral("SELECT id FROM users WHERE user_type_id = ?"), RowLock::Update));
    q.addBindValue(kAdminUserType);
    if (!run(q))
        return failure(q);
    qint64 count = 0;
    while (q.next())
        ++count;
    return count <= 1 ? Outcome::LastAdmin : Outcome::Ok;
}

struct UserRow {
    QString name;
    qint64 type = 0;
    qint64 version = 0;
};

// Reads a user's row in the caller's transaction: Ok, NotFound or why the
// read failed.
Outcome readUser(const QSqlDatabase &db, qint64 id, UserRow *row, RowLock lock = RowLock::None)
{
    Statement q = prepare(
        db, withLock(db, QStringLiteral("SELECT name, user_type_id, version FROM users WHERE id = ?"), lock));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    if (!q.next())
        return Outcome::NotFound;
    *row = {text(q, 0), q.value(1).toLongLong(), q.value(2).toLongLong()};
    q.finish();
    return Outcome::Ok;
}

// Ok when the user type exists, BadReference when not, or why the look failed.
Outcome userTypeFound(const QSqlDatabase &db, qint64 userTypeId)
{
    const Outcome type = findRow(db, "user_types", userTypeId);
    return type == Outcome::NotFound ? Outcome::BadReference : type;
}

} // namespace

bool Store::userExists(qint64 userId)
{
    return findRow(database(), "users", userId) == Outcome::Ok;
}

bool Store::userTypeExists(qint64 userTypeId)
{
    return findRow(database(), "user_types", userTypeId) == Outcome::Ok;
}

std::pair<Outcome, qint64> Store::addUser(const QString &name, qint64 userTypeId, const QByteArray &passwordHash,
                                          const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&]() -> std::pair<Outcome, qint64> {
        if (const Outcome type = userTypeFound(db, userTypeId); type != Outcome::Ok)
            return {type, 0};
        if (const Outcome free = nameFree(db, "users", "name", name, 0); free != Outcome::Ok)
            return {free, 0};
        const std::optional<QString> author = authorName(edit);
        if (!author)
            return {Outcome::Failed, 0};
        Statement q = prepare(db, QStringLiteral("INSERT INTO users (name, user_type_id, password_hash, changed_by,"
                                                 " changed_at) VALUES (?, ?, ?, ?, ?) RETURNING id"));
        q.addBindValue(name);
        q.addBindValue(userTypeId);
        q.addBindValue(QString::fromLatin1(passwordHash));
        q.addBindValue(*author);
        q.addBindValue(edit.at);
        return insertReturningId(q, Outcome::BadReference);
    });
}

Outcome Store::updateUser(qint64 id, const QString &name, qint64 userTypeId,
                          const std::optional<QByteArray> &passwordHash, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // The user's own row is not locked here: the administrators' rows are
        // (otherAdminLeft), and two servers demoting each other must lock them
        // in one order. The UPDATE below finds out when the user is gone
        // meanwhile.
        UserRow old;
        if (const Outcome read = readUser(db, id, &old); read != Outcome::Ok)
            return read;
        if (edit.version && *edit.version != old.version)
            return Outcome::Stale;
        if (const Outcome type = userTypeFound(db, userTypeId); type != Outcome::Ok)
            return type;
        if (const Outcome free = nameFree(db, "users", "name", name, id); free != Outcome::Ok)
            return free;
        if (old.type == kAdminUserType && userTypeId != kAdminUserType) {
            if (const Outcome left = otherAdminLeft(db); left != Outcome::Ok)
                return left;
        }
        const std::optional<QString> author = authorName(edit);
        if (!author)
            return Outcome::Failed;
        // A save that changes nothing leaves the version. With an edit's
        // version the row must still be at it (read unlocked above).
        const bool changed = name != old.name || userTypeId != old.type || passwordHash;
        Statement q = prepare(db, QStringLiteral("UPDATE users SET name = ?, user_type_id = ?, version = version + ?,"
                                                 " changed_by = CASE WHEN ? = 1 THEN ? ELSE changed_by END,"
                                                 " changed_at = CASE WHEN ? = 1 THEN ? ELSE changed_at END"
                                                 " WHERE id = ? AND (? = 0 OR version = ?)"));
        q.addBindValue(name);
        q.addBindValue(userTypeId);
        q.addBindValue(changed ? 1 : 0);
        q.addBindValue(changed ? 1 : 0);
        q.addBindValue(*author);
        q.addBindValue(changed ? 1 : 0);
        q.addBindValue(edit.at);
        q.addBindValue(id);
        q.addBindValue(edit.version ? 1 : 0);
        q.addBindValue(edit.version.value_or(0));
        if (!run(q))
            return failedWrite(q, Outcome::BadReference);
        if (q.numRowsAffected() == 0) {
            q.finish();
            // Gone, or changed by another server since it was read.
            const Outcome found = findRow(db, "users", id);
            return found == Outcome::Ok ? Outcome::Stale : found;
        }
        if (passwordHash) {
            Statement pw = prepare(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"));
            pw.addBindValue(QString::fromLatin1(*passwordHash));
            pw.addBindValue(id);
            if (!run(pw))
                return failure(pw);
            if (const Outcome o = deleteSecrets(db, id); o != Outcome::Ok)
                return o;
        }
        // The instructor's name is part of every appointment shown.
        return name != old.name ? bumpWhenShown("user_id", id) : Outcome::Ok;
    });
}

Outcome Store::deleteUser(qint64 id, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // Locked first: a booking for the user on another server either
        // committed before (and is seen below) or waits and then finds the
        // user gone.
        UserRow old;
        if (const Outcome read = readUser(db, id, &old, RowLock::Update); read != Outcome::Ok)
            return read;
        if (edit.version && *edit.version != old.version)
            return Outcome::Stale;
        if (const Outcome used = appointmentsOf(db, "user_id", id); used != Outcome::Ok)
            return used;
        // Only deleted appointments are left: they go with the user.
        if (const Outcome removed = removeKeptAppointments("user_id", id, edit); removed != Outcome::Ok)
            return removed;
        if (old.type == kAdminUserType) {
            if (const Outcome left = otherAdminLeft(db); left != Outcome::Ok)
                return left;
        }
        if (const Outcome o = deleteSecrets(db, id); o != Outcome::Ok)
            return o;
        Statement q = prepare(db, QStringLiteral("DELETE FROM users WHERE id = ?"));
        q.addBindValue(id);
        if (!run(q))
            return failedWrite(q, Outcome::InUse);
        return Outcome::Ok;
    });
}
