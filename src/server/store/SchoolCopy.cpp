// Moving a whole school from one database into another, also from one
// engine to the other.

#include "Schema.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <span>

using namespace store;

namespace {

// The highest id a table has ever given (its rows' ids, and ids of rows
// deleted since), so that a copy never gives them again: SQLite keeps it in
// sqlite_sequence (AUTOINCREMENT), PostgreSQL in the column's sequence.
std::optional<qint64> highestIdGiven(const QSqlDatabase &db, Engine engine, const char *table)
{
    // Reads the table's counter and then its largest id, and returns the larger of the two. A
    // counter can lag behind MAX(id) when rows were inserted with explicit ids. Failing reads give
    // nullopt.
    QSqlQuery q(db);
    const QString name = QLatin1String(table);
    qint64 given = 0;
    // SQLite has no sqlite_sequence row for a table that never numbered a row, so `given` stays 0
    // then.
    if (engine == Engine::Sqlite) {
        q.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"));
        q.addBindValue(name);
        if (!q.exec())
            return std::nullopt;
        if (q.next())
            given = q.value(0).toLongLong();
    } else {
        if (!q.exec(QStringLiteral("SELECT pg_get_serial_sequence('%1', 'id')").arg(name)) || !q.next())
            return std::nullopt;
        const QString sequence = q.value(0).toString();
        // While is_called is false, last_value has not been handed out yet. A fresh sequence with
        // last_value 1 thus yields 0; last_value 40 with is_called true yields 40.
        if (!q.exec(QStringLiteral("SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM %1")
                        .arg(sequence))
            || !q.next())
            return std::nullopt;
        given = q.value(0).toLongLong();
    }
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM %1").arg(name)) || !q.next())
        return std::nullopt;
    return std::max(given, q.value(0).toLongLong());
}

// New rows of the table get ids above `given`.
bool continueIdsAfter(const QSqlDatabase &db, Engine engine, const char *table, qint64 given, QString *error)
{
    // Both engines end in the same state: the next generated id is given + 1. For example, given
    // 40 makes the next new row get id 41.
    QSqlQuery q(db);
    const QString name = QLatin1String(table);
    bool done = false;
    if (engine == Engine::Sqlite) {
        q.prepare(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?"));
        q.addBindValue(name);
        done = q.exec();
        // With given 0 no row is written back, which leaves the table numbering from 1 like a
        // table that never numbered a row.
        if (done && given > 0) {
            q.prepare(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"));
            q.addBindValue(name);
            q.addBindValue(given);
            done = q.exec();
        }
    } else {
        // With is_called false, the next nextval returns exactly given + 1 rather than given + 2.
        done = q.exec(
            QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), %2, false)").arg(name).arg(given + 1));
    }
    if (!done)
        *error = QStringLiteral("cannot renumber %1: %2").arg(name, q.lastError().text());
    return done;
}

} // namespace

// Sums the row counts of the four tables in one query. A failed query also counts as not empty, so
// callers refuse to fill the database then.
bool Store::isEmptySchool()
{
    QSqlQuery q(database());
    return q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM users) + (SELECT COUNT(*) FROM students)"
                                 " + (SELECT COUNT(*) FROM plates) + (SELECT COUNT(*) FROM appointments)"))
           && q.next() && q.value(0).toLongLong() == 0;
}

bool Store::copySchoolFrom(Store &source, QString *error)
{
    if (!isEmptySchool()) {
        *error = QStringLiteral("the target already holds a school (users, students, plates or appointments)");
        return false;
    }
    const QSqlDatabase from = source.database();
    const QSqlDatabase to = database();
    // One snapshot of the source, also while a server writes to it.
    Transaction read(from, Transaction::Kind::Read);
    if (!read.isOpen()) {
        *error = QStringLiteral("cannot read the source: %1").arg(from.lastError().text());
        return false;
    }
    // PostgreSQL accepts SET TRANSACTION only before the transaction's first query, so it comes
    // right after the read transaction opens.
    if (source.engine() == Engine::Postgresql
        && !QSqlQuery(from).exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"))) {
        *error = QStringLiteral("cannot read the source as one snapshot");
        return false;
    }
    Transaction write(to);
    if (!write.isOpen()) {
        *error = QStringLiteral("cannot write the target: %1").arg(to.lastError().text());
        return false;
    }
    const std::span<const SchoolTable> tables = schoolTables();
    // The new database's lookup lists and counter give way to the source's.
    for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
        QSqlQuery clear(to);
        if (!clear.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table->name)))) {
            *error = QStringLiteral("cannot empty %1 in the target: %2")
                         .arg(QLatin1String(table->name), clear.lastError().text());
            return false;
        }
    }
    // Forward order inserts referenced rows before the rows that refer to them.
    for (const SchoolTable &table : tables) {
        const QString columns = QLatin1String(table.columns);
        // The column list is comma-separated, so "id, name, icon" gives 3 columns and 3
        // placeholders.
        const int count = int(columns.count(u',')) + 1;
        Statement rows = prepare(
            from, QStringLiteral("SELECT %1 FROM %2 ORDER BY 1").arg(columns, QLatin1String(table.name)));
        if (!run(rows)) {
            *error = QStringLiteral("cannot read %1: %2").arg(QLatin1String(table.name), rows.lastError().text());
            return false;
        }
        QStringList marks;
        for (int i = 0; i < count; ++i)
            marks << QStringLiteral("?");
        Statement insert = prepare(to, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                           .arg(QLatin1String(table.name), columns, marks.join(u", ")));
        while (rows.next()) {
            // Placeholders are bound by position, which matches the column order of the SELECT
            // because both use the same column list.
            for (int i = 0; i < count; ++i)
                insert.bindValue(i, rows.value(i));
            if (!run(insert)) {
                *error = QStringLiteral("cannot write %1: %2")
                             .arg(QLatin1String(table.name), insert.lastError().text());
                return false;
            }
        }
        // New rows continue after the highest id the source ever gave, also
        // of rows deleted there: ids are never given twice.
        if (table.numbersItsRows) {
            // The counter is read with the source's engine and written with the target's, so a
            // copy from SQLite to PostgreSQL, or back, keeps its numbering.
            const std::optional<qint64> given = highestIdGiven(from, source.engine(), table.name);
            if (!given) {
                *error = QStringLiteral("cannot read the ids given in %1").arg(QLatin1String(table.name));
                return false;
            }
            // continueIdsAfter has already filled `error` with the table name and the driver's
            // message.
            if (!continueIdsAfter(to, m_engine, table.name, *given, error))
                return false;
        }
    }
    if (write.commit() != Outcome::Ok) {
        *error = QStringLiteral("cannot commit the copy: %1").arg(to.lastError().text());
        return false;
    }
    return true;
}
