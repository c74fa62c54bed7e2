/*
 * Opens a transaction when constructed, records whether it began, and rolls it back when destroyed
 * unless commit was called; on SQLite, write transactions begin with an explicit BEGIN IMMEDIATE.
 */
#include "Transaction.h"

#include "Sql.h"

#include <QSqlQuery>

namespace store {

Transaction::Transaction(QSqlDatabase db, Kind kind)
    : m_db(std::move(db))
{
    if (kind == Kind::Write && isSqlite(m_db.driver())) {
        QSqlQuery begin(m_db);
        m_begun = begin.exec(QStringLiteral("BEGIN IMMEDIATE")) ? Outcome::Ok : failure(begin);
    } else {
        m_begun = m_db.transaction() ? Outcome::Ok : Outcome::Failed;
    }
}

Transaction::~Transaction()
{
    if (m_begun == Outcome::Ok)
        m_db.rollback();
}

Outcome Transaction::commit()
{
    if (m_begun != Outcome::Ok)
        return Outcome::Failed;
    // Cleared before committing, so the destructor issues no rollback once a commit has been
    // tried, whatever its result.
    m_begun = Outcome::Failed;
    if (m_db.commit())
        return Outcome::Ok;
    return isBusy(m_db.lastError(), isSqlite(m_db.driver())) ? Outcome::Busy : Outcome::Failed;
}

} // namespace store
