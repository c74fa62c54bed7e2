// Students and plates: records of one unique text each (see MasterDataKind).

#include "Queries.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QSqlDatabase>

using namespace store;

// A new record; its text must stay unique.
std::pair<Outcome, qint64> Store::addRecord(const MasterDataKind &kind, const QString &text)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&]() -> std::pair<Outcome, qint64> {
        if (const Outcome free = nameFree(db, kind.table, kind.column, text, 0); free != Outcome::Ok)
            return {free, 0};
        Statement q = prepare(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (?) RETURNING id")
                                      .arg(QLatin1String(kind.table), QLatin1String(kind.column)));
        q.addBindValue(text);
        return insertReturningId(q);
    });
}

std::pair<Outcome, qint64> Store::addStudent(const QString &name)
{
    return addRecord(kStudents, name);
}

Outcome Store::renameRecord(const MasterDataKind &kind, qint64 id, const QString &newText)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        Statement old = prepare(db, QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
                                        .arg(QLatin1String(kind.column), QLatin1String(kind.table)));
        old.addBindValue(id);
        if (!run(old))
            return failure(old);
        if (!old.next())
            return Outcome::NotFound;
        const QString oldText = text(old, 0);
        old.finish();
        if (oldText == newText)
            return Outcome::Ok;
        if (const Outcome free = nameFree(db, kind.table, kind.column, newText, id); free != Outcome::Ok)
            return free;
        Statement q = prepare(db, QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?")
                                      .arg(QLatin1String(kind.table), QLatin1String(kind.column)));
        q.addBindValue(newText);
        q.addBindValue(id);
        if (!run(q))
            return failedWrite(q);
        if (q.numRowsAffected() == 0)
            return Outcome::NotFound;
        return kind.appointmentColumn ? bumpWhenShown(kind.appointmentColumn, id) : Outcome::Ok;
    });
}

Outcome Store::deleteRecord(const MasterDataKind &kind, qint64 id)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        // Locked first: a booking of the record on another server either
        // committed before (and is seen below) or waits and then finds the
        // record gone.
        if (const Outcome found = findRow(db, kind.table, id, RowLock::Update); found != Outcome::Ok)
            return found;
        if (kind.appointmentColumn) {
            if (const Outcome used = appointmentsOf(db, kind.appointmentColumn, id); used != Outcome::Ok)
                return used;
        }
        Statement q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1String(kind.table)));
        q.addBindValue(id);
        if (!run(q))
            return failedWrite(q, Outcome::InUse);
        return Outcome::Ok;
    });
}
