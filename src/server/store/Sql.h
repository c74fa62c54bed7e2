#pragma once

// What every query of the Store is built from: running a statement and
// telling why it failed, PostgreSQL statements kept prepared per connection,
// row locks and the lookups that writes check with. Internal to store/.

#include "Store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

class QSqlDriver;

namespace store {

// Logs a failed query's error on standard error.
void logDatabaseError(const QSqlQuery &query);

bool isSqlite(const QSqlDriver *driver);

// A lock that another writer held longer than the lock wait: SQLite's
// SQLITE_BUSY and SQLITE_LOCKED (with any of their extended codes),
// PostgreSQL's lock_not_available (lock_timeout), serialization_failure and
// deadlock_detected. The statement's transaction is lost with it, nothing
// was written, and a later try may succeed.
bool isBusy(const QSqlError &error, bool sqlite);
bool isBusy(const QSqlQuery &query);

// Runs a prepared statement. A busy database is no fault of ours and not
// logged: the caller tries again later or, for a note that can wait, not at
// all.
bool run(QSqlQuery &query);

// What a failed statement means for its write: Busy or Failed.
Outcome failure(const QSqlQuery &query);

class Statement;
// The same for a statement that may not have prepared: one that did not
// fails when run, and its failure is the prepare's (Busy when the PREPARE
// waited for another writer's lock too long), never the error of running
// a statement that is not there.
bool run(Statement &statement);
Outcome failure(const Statement &statement);

// A failed write that violated a constraint: a name taken (by another server's
// write after our check) is Duplicate; a foreign key is `referenceBroken`
// (a referenced row gone, or a row still referenced).
Outcome failedWrite(const QSqlQuery &query, Outcome referenceBroken = Outcome::Failed);
Outcome failedWrite(const Statement &statement, Outcome referenceBroken = Outcome::Failed);

// A prepared statement. On PostgreSQL it is the one kept for its text on its
// connection (QtSql prepares on the server: PREPARE, EXECUTE, DEALLOCATE,
// three round trips per query; kept, a statement costs one round trip after
// its first use), elsewhere one of its own. A kept statement is shared, which
// is fine as long as one query runs at a time on a connection, as in the
// Store. Stands in for its QSqlQuery.
class Statement final {
public:
    explicit Statement(QSqlQuery own)
        : m_own(std::move(own))
    { }
    explicit Statement(std::shared_ptr<QSqlQuery> kept)
        : m_kept(std::move(kept))
    { }
    Q_DISABLE_COPY(Statement)
    Statement(Statement &&) = default;
    Statement &operator=(Statement &&) = default;

    QSqlQuery &query() { return m_kept ? *m_kept : *m_own; }
    const QSqlQuery &query() const { return m_kept ? *m_kept : *m_own; }
    operator QSqlQuery &() { return query(); }
    operator const QSqlQuery &() const { return query(); }

    void addBindValue(const QVariant &value) { query().addBindValue(value); }
    void bindValue(int position, const QVariant &value) { query().bindValue(position, value); }
    bool next() { return query().next(); }
    QVariant value(int column) const { return query().value(column); }
    void finish() { query().finish(); }
    int numRowsAffected() const { return query().numRowsAffected(); }
    QSqlError lastError() const { return m_prepareError ? *m_prepareError : query().lastError(); }
    // Why the statement did not prepare (on PostgreSQL the PREPARE itself
    // may wait for a lock that another writer holds); nullopt when it did.
    const std::optional<QSqlError> &prepareError() const { return m_prepareError; }
    void setPrepareError(QSqlError error) { m_prepareError = std::move(error); }

private:
    std::optional<QSqlError> m_prepareError;
    std::optional<QSqlQuery> m_own;
    std::shared_ptr<QSqlQuery> m_kept;
};

// sql prepared on db, forward only; a statement that does not prepare fails
// when run (its error is logged here).
Statement prepare(const QSqlDatabase &db, const QString &sql);
// Drops the statements kept for a connection (closed, or its session lost).
void forgetPreparedStatements(const QString &connectionName);

// How a row read in a write transaction stays as read until the commit, on
// PostgreSQL (SQLite's write transaction holds the whole database): KeyShare
// keeps it from being deleted (a record that the write will refer to);
// Update keeps it from any other change (a record the write checks and then
// changes or deletes). Another server's write waits for the lock, or we for
// its, up to the lock wait.
enum class RowLock { None, KeyShare, Update };

// sql with the locking clause that lock asks for on db's engine.
QString withLock(const QSqlDatabase &db, QString sql, RowLock lock);

// Ok when the row exists, NotFound when not, or why the look failed. table is
// always one of our own literal names, never input.
Outcome findRow(const QSqlDatabase &db, const char *table, qint64 id, RowLock lock = RowLock::None);

// Ok when no other row than exceptId holds the name, Duplicate when one
// does, or why the look failed.
Outcome nameFree(const QSqlDatabase &db, const char *table, const char *column, const QString &name, qint64 exceptId);

// Runs an INSERT ... RETURNING id and hands back the id, or why it failed
// (see failedWrite) and 0.
std::pair<Outcome, qint64> insertReturningId(QSqlQuery &q, Outcome referenceBroken = Outcome::Failed);
std::pair<Outcome, qint64> insertReturningId(Statement &q, Outcome referenceBroken = Outcome::Failed);

inline QString text(const QSqlQuery &q, int column)
{
    return q.value(column).toString();
}

} // namespace store
