/*
 * These helpers run QtSql statements and sort their failures into Outcome values. They keep
 * prepared PostgreSQL statements in a per-thread cache, keyed by connection name and SQL text.
 * prepare() hands out a Statement, which wraps either the cached shared query or a query of its
 * own. A Statement that failed to prepare carries that error, and run(), failure() and
 * failedWrite() report it instead of running anything.
 */
#include "Sql.h"

#include <QHash>
#include <QSqlDriver>

#include <cstdio>

namespace store {

namespace {

// The statements kept on each PostgreSQL connection of this thread, by
// connection name and text.
thread_local QHash<QString, QHash<QString, std::shared_ptr<QSqlQuery>>> preparedStatements;

} // namespace

void logDatabaseError(const QSqlQuery &query)
{
    // The driver's message names the failing constraint or table; bound values
    // (names, hashes) never appear in it.
    std::fprintf(stderr, "database error: %s\n", qPrintable(query.lastError().text()));
    std::fflush(stderr);
}

bool isSqlite(const QSqlDriver *driver)
{
    return driver && driver->dbmsType() == QSqlDriver::SQLite;
}

bool isBusy(const QSqlError &error, bool sqlite)
{
    const QString code = error.nativeErrorCode();
    if (!sqlite)
        return code == u"55P03" || code == u"40001" || code == u"40P01";
    bool numeric = false;
    // The mask keeps the low byte of the code, so an extended code such as 261 gives 261 & 0xff =
    // 5. A code that is not a number is never busy.
    const int primary = code.toInt(&numeric) & 0xff;
    return numeric && (primary == 5 || primary == 6);
}

bool isBusy(const QSqlQuery &query)
{
    return isBusy(query.lastError(), isSqlite(query.driver()));
}

bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    // A busy error is expected under contention, so only other errors are logged.
    if (!isBusy(query))
        logDatabaseError(query);
    return false;
}

Outcome failure(const QSqlQuery &query)
{
    return isBusy(query) ? Outcome::Busy : Outcome::Failed;
}

Outcome failedWrite(const QSqlQuery &query, Outcome referenceBroken)
{
    // Constraint codes are checked before failure(), so a duplicate or a broken reference wins
    // over Busy or Failed.
    const QString code = query.lastError().nativeErrorCode();
    // PostgreSQL's SQLSTATE, SQLite's extended result codes.
    if (code == u"23505" || code == u"2067" || code == u"1555")
        return Outcome::Duplicate;
    if (code == u"23503" || code == u"787")
        return referenceBroken;
    return failure(query);
}

bool run(Statement &statement)
{
    return !statement.prepareError() && run(statement.query());
}

Outcome failure(const Statement &statement)
{
    // A statement that never prepared has no run error of its own, so its prepare error decides
    // Busy or Failed.
    if (const auto &error = statement.prepareError())
        return isBusy(*error, isSqlite(statement.query().driver())) ? Outcome::Busy : Outcome::Failed;
    return failure(statement.query());
}

Outcome failedWrite(const Statement &statement, Outcome referenceBroken)
{
    // A statement that failed to prepare wrote nothing and so broke no constraint; only a run
    // error is checked for Duplicate or a broken reference.
    return statement.prepareError() ? failure(statement) : failedWrite(statement.query(), referenceBroken);
}

std::pair<Outcome, qint64> insertReturningId(Statement &q, Outcome referenceBroken)
{
    if (q.prepareError())
        return {failure(q), 0};
    return insertReturningId(q.query(), referenceBroken);
}

void forgetPreparedStatements(const QString &connectionName)
{
    preparedStatements.remove(connectionName);
}

Statement prepare(const QSqlDatabase &db, const QString &sql)
{
    const bool keep = db.driverName() == QLatin1String("QPSQL");
    // A cache hit returns the already prepared query, so the PREPARE round trip is skipped.
    if (keep) {
        const auto &statements = preparedStatements[db.connectionName()];
        if (const auto kept = statements.constFind(sql); kept != statements.cend())
            return Statement(*kept);
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        if (!isBusy(query))
            logDatabaseError(query);
        // The error is copied before the query is moved into the Statement, so it stays valid
        // afterwards.
        const QSqlError error = query.lastError();
        Statement failed(std::move(query));
        failed.setPrepareError(error);
        return failed;
    }
    if (!keep)
        return Statement(std::move(query));
    // The cache and the returned Statement share one QSqlQuery, so later calls with the same text
    // reuse it.
    auto kept = std::make_shared<QSqlQuery>(std::move(query));
    preparedStatements[db.connectionName()].insert(sql, kept);
    return Statement(std::move(kept));
}

QString withLock(const QSqlDatabase &db, QString sql, RowLock lock)
{
    // SQLite gets no locking clause, because its write transaction already holds the whole
    // database.
    if (lock == RowLock::None || isSqlite(db.driver()))
        return sql;
    return sql + (lock == RowLock::KeyShare ? QLatin1String(" FOR KEY SHARE") : QLatin1String(" FOR UPDATE"));
}

Outcome findRow(const QSqlDatabase &db, const char *table, qint64 id, RowLock lock)
{
    Statement q = prepare(
        db, withLock(db, QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(QLatin1String(table)), lock));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    // Any one row is enough, since the query selects only a constant.
    return q.next() ? Outcome::Ok : Outcome::NotFound;
}

Outcome nameFree(const QSqlDatabase &db, const char *table, const char *column, const QString &name, qint64 exceptId)
{
    Statement q = prepare(
        db,
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND id <> ?").arg(QLatin1String(table), QLatin1String(column)));
    q.addBindValue(name);
    q.addBindValue(exceptId);
    if (!run(q))
        return failure(q);
    // With exceptId set to 0, any row holding the name counts, as long as no row has id 0.
    return q.next() ? Outcome::Duplicate : Outcome::Ok;
}

std::pair<Outcome, qint64> insertReturningId(QSqlQuery &q, Outcome referenceBroken)
{
    if (!run(q))
        return {failedWrite(q, referenceBroken), 0};
    // A run that succeeds without returning a row is Failed, and the id is 0.
    if (!q.next())
        return {Outcome::Failed, 0};
    const qint64 id = q.value(0).toLongLong();
    // Releases the RETURNING result after its single row is read, so the query leaves no open
    // result behind.
    q.finish();
    return {Outcome::Ok, id};
}

} // namespace store
