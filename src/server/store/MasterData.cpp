// Students and plates: records of one unique text each (see MasterDataKind).

#include "Queries.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QSqlDatabase>

using namespace store;

// A new record; its text must stay unique.
std::pair<Outcome, qint64> Store::addRecord(const MasterDataKind &kind, const QString &text, const Edit &edit)
{
    const QSqlDatabase db = database();
    // The uniqueness check, the author lookup and the insert share one write transaction; every
    // early return gives its outcome with id 0.
    return inWriteTransaction(db, [&]() -> std::pair<Outcome, qint64> {
        if (const Outcome free = nameFree(db, kind.table, kind.column, text, 0); free != Outcome::Ok)
            return {free, 0};
        // With no author name the add fails and nothing is inserted.
        const std::optional<QString> author = authorName(edit);
        if (!author)
            return {Outcome::Failed, 0};
        // Table and column are formatted into the SQL text from kind; only the record's text,
        // author and time are bound.
        Statement q = prepare(
            db, QStringLiteral("INSERT INTO %1 (%2, changed_by, changed_at) VALUES (?, ?, ?) RETURNING id")
                    .arg(QLatin1String(kind.table), QLatin1String(kind.column)));
        q.addBindValue(text);
        q.addBindValue(*author);
        q.addBindValue(edit.at);
        return insertReturningId(q);
    });
}

std::pair<Outcome, qint64> Store::addStudent(const QString &name)
{
    return addRecord(kStudents, name);
}

Outcome Store::renameRecord(const MasterDataKind &kind, qint64 id, const QString &newText, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // Locked with an edit's version: the version checked stays until the commit.
        Statement old = prepare(db, withLock(db,
                                             QStringLiteral("SELECT %1, version FROM %2 WHERE id = ?")
                                                 .arg(QLatin1String(kind.column), QLatin1String(kind.table)),
                                             edit.version ? RowLock::Update : RowLock::None));
        old.addBindValue(id);
        // A failed read ends with failure's outcome; no row for id gives NotFound.
        if (!run(old))
            return failure(old);
        if (!old.next())
            return Outcome::NotFound;
        const QString oldText = text(old, 0);
        const qint64 version = old.value(1).toLongLong();
        // The read is finished before the next statements run on the same connection.
        old.finish();
        // Compared only when the edit names a version: edit.version 3 against a stored 4 gives
        // Stale and writes nothing.
        if (edit.version && *edit.version != version)
            return Outcome::Stale;
        // Unchanged text is Ok without raising version or touching changed_by.
        if (oldText == newText)
            return Outcome::Ok;
        if (const Outcome free = nameFree(db, kind.table, kind.column, newText, id); free != Outcome::Ok)
            return free;
        const std::optional<QString> author = authorName(edit);
        if (!author)
            return Outcome::Failed;
        // The version rises in the same UPDATE, so each rename counts once.
        Statement q = prepare(db, QStringLiteral("UPDATE %1 SET %2 = ?, version = version + 1, changed_by = ?,"
                                                 " changed_at = ? WHERE id = ?")
                                      .arg(QLatin1String(kind.table), QLatin1String(kind.column)));
        q.addBindValue(newText);
        q.addBindValue(*author);
        q.addBindValue(edit.at);
        q.addBindValue(id);
        if (!run(q))
            return failedWrite(q);
        // No row updated means the record went between read and write, which the read allows when
        // it took no lock.
        if (q.numRowsAffected() == 0)
            return Outcome::NotFound;
        // Only a kind whose appointments refer to it (kStudents; kPlates has none) calls
        // bumpWhenShown, since its new text changes what an events reply shows.
        return kind.appointmentColumn ? bumpWhenShown(kind.appointmentColumn, id) : Outcome::Ok;
    });
}

Outcome Store::deleteRecord(const MasterDataKind &kind, qint64 id, const Edit &edit)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // Locked first: a booking of the record on another server either
        // committed before (and is seen below) or waits and then finds the
        // record gone.
        Statement row = prepare(
            db, withLock(db, QStringLiteral("SELECT version FROM %1 WHERE id = ?").arg(QLatin1String(kind.table)),
                         RowLock::Update));
        row.addBindValue(id);
        if (!run(row))
            return failure(row);
        if (!row.next())
            return Outcome::NotFound;
        const qint64 version = row.value(0).toLongLong();
        row.finish();
        // As in renameRecord, a named version that differs gives Stale.
        if (edit.version && *edit.version != version)
            return Outcome::Stale;
        if (kind.appointmentColumn) {
            // Any outcome but Ok, InUse when an appointment still refers to the record, stops the
            // delete.
            if (const Outcome used = appointmentsOf(db, kind.appointmentColumn, id); used != Outcome::Ok)
                return used;
            // Only deleted appointments are left: they go with the record.
            if (const Outcome removed = removeKeptAppointments(kind.appointmentColumn, id, edit);
                removed != Outcome::Ok)
                return removed;
        }
        Statement q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1String(kind.table)));
        q.addBindValue(id);
        if (!run(q))
            return failedWrite(q, Outcome::InUse);
        // The row is locked above, so the DELETE needs no affected-row check.
        return Outcome::Ok;
    });
}
