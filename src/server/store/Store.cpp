#include "Store.h"

#include "ChangeListener.h"
#include "Database.h"
#include "Seed.h"
#include "auth/Auth.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

namespace {

QAtomicInteger<int> connectionCounter;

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

// A lock that another writer held longer than the lock wait: SQLite's
// SQLITE_BUSY and SQLITE_LOCKED (with any of their extended codes),
// PostgreSQL's lock_not_available (lock_timeout), serialization_failure and
// deadlock_detected. The statement's transaction is lost with it, nothing
// was written, and a later try may succeed.
bool isBusy(const QSqlError &error, bool sqlite)
{
    const QString code = error.nativeErrorCode();
    if (!sqlite)
        return code == u"55P03" || code == u"40001" || code == u"40P01";
    bool numeric = false;
    const int primary = code.toInt(&numeric) & 0xff;
    return numeric && (primary == 5 || primary == 6);
}

bool isBusy(const QSqlQuery &query)
{
    return isBusy(query.lastError(), isSqlite(query.driver()));
}

// A busy database is no fault of ours and not logged: the caller tries again
// later or, for a note that can wait, not at all.
bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    if (!isBusy(query))
        logDatabaseError(query);
    return false;
}

// What a failed statement means for its write.
Outcome failure(const QSqlQuery &query)
{
    return isBusy(query) ? Outcome::Busy : Outcome::Failed;
}

// A failed write that violated a constraint: a name taken (by another server's
// write after our check) is Duplicate; a foreign key is `referenceBroken`
// (a referenced row gone, or a row still referenced).
Outcome failedWrite(const QSqlQuery &query, Outcome referenceBroken = Outcome::Failed)
{
    const QString code = query.lastError().nativeErrorCode();
    // PostgreSQL's SQLSTATE, SQLite's extended result codes.
    if (code == u"23505" || code == u"2067" || code == u"1555")
        return Outcome::Duplicate;
    if (code == u"23503" || code == u"787")
        return referenceBroken;
    return failure(query);
}

// PostgreSQL statements prepared on each connection, by their text. QtSql
// prepares on the server (PREPARE, EXECUTE, DEALLOCATE: three round trips per
// query); kept, a statement costs one round trip after its first use. Copies
// of a QSqlQuery share its statement, which is fine as long as one query
// runs at a time on a connection, as in this file.
thread_local QHash<QString, QHash<QString, QSqlQuery>> preparedStatements;

void forgetPreparedStatements(const QString &connectionName)
{
    preparedStatements.remove(connectionName);
}

QSqlQuery prepare(const QSqlDatabase &db, const QString &sql)
{
    const bool keep = db.driverName() == QLatin1String("QPSQL");
    if (keep) {
        const auto &statements = preparedStatements[db.connectionName()];
        if (const auto kept = statements.constFind(sql); kept != statements.cend())
            return *kept;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        logDatabaseError(query);
        return query;
    }
    if (keep)
        preparedStatements[db.connectionName()].insert(sql, query);
    return query;
}

// A transaction that rolls back unless committed. A write transaction on
// SQLite takes the database's write lock at once (BEGIN IMMEDIATE): every
// check made in it holds until the commit, and another writer shows as Busy
// at the start, never midway (where a read transaction that cannot become a
// write transaction would fail). PostgreSQL locks row by row, where the
// statements ask for it.
class Transaction final {
public:
    enum class Kind { Read, Write };
    explicit Transaction(QSqlDatabase db, Kind kind = Kind::Write)
        : m_db(std::move(db))
    {
        if (kind == Kind::Write && isSqlite(m_db.driver())) {
            QSqlQuery begin(m_db);
            m_begun = begin.exec(QStringLiteral("BEGIN IMMEDIATE")) ? Outcome::Ok : failure(begin);
        } else {
            m_begun = m_db.transaction() ? Outcome::Ok : Outcome::Failed;
        }
    }
    ~Transaction()
    {
        if (m_begun == Outcome::Ok)
            m_db.rollback();
    }
    Q_DISABLE_COPY_MOVE(Transaction)

    bool isOpen() const { return m_begun == Outcome::Ok; }
    // Ok, or why the transaction did not begin (Busy or Failed).
    Outcome begun() const { return m_begun; }
    Outcome commit()
    {
        if (m_begun != Outcome::Ok)
            return Outcome::Failed;
        m_begun = Outcome::Failed;
        if (m_db.commit())
            return Outcome::Ok;
        return isBusy(m_db.lastError(), isSqlite(m_db.driver())) ? Outcome::Busy : Outcome::Failed;
    }

private:
    QSqlDatabase m_db;
    Outcome m_begun = Outcome::Failed;
};

// How a row read in a write transaction stays as read until the commit, on
// PostgreSQL (SQLite's write transaction holds the whole database): KeyShare
// keeps it from being deleted (a record that the write will refer to);
// Update keeps it from any other change (a record the write checks and then
// changes or deletes). Another server's write waits for the lock, or we for
// its, up to the lock wait.
enum class RowLock { None, KeyShare, Update };

QString withLock(const QSqlDatabase &db, QString sql, RowLock lock)
{
    if (lock == RowLock::None || isSqlite(db.driver()))
        return sql;
    return sql + (lock == RowLock::KeyShare ? QLatin1String(" FOR KEY SHARE") : QLatin1String(" FOR UPDATE"));
}

// Ok when the row exists, NotFound when not, or why the look failed. table is
// always one of our own literal names, never input.
Outcome findRow(const QSqlDatabase &db, const char *table, qint64 id, RowLock lock = RowLock::None)
{
    QSqlQuery q = prepare(
        db, withLock(db, QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(QLatin1String(table)), lock));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    return q.next() ? Outcome::Ok : Outcome::NotFound;
}

// Ok when no other row holds the name, Duplicate when one does, or why the
// look failed.
Outcome nameFree(const QSqlDatabase &db, const char *table, const char *column, const QString &name, qint64 exceptId)
{
    QSqlQuery q = prepare(
        db,
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND id <> ?").arg(QLatin1String(table), QLatin1String(column)));
    q.addBindValue(name);
    q.addBindValue(exceptId);
    if (!run(q))
        return failure(q);
    return q.next() ? Outcome::Duplicate : Outcome::Ok;
}

QString text(const QSqlQuery &q, int column)
{
    return q.value(column).toString();
}

// The appointments of one instructor from `from` to `to`, both included, by
// day and start: the given columns of them (a) and of their student (s),
// appointment type (at), lesson type (lt), instructor (u) and meeting place
// (mp). columns is always our own literal text, never input.
QSqlQuery appointmentsQuery(const QSqlDatabase &db, const char *columns, qint64 userId, const QDate &from,
                            const QDate &to)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT %1 FROM appointments a"
                                             " JOIN students s ON s.id = a.student_id"
                                             " JOIN activity_types at ON at.id = a.activity_type_id"
                                             " JOIN lesson_types lt ON lt.id = a.lesson_type_id"
                                             " JOIN users u ON u.id = a.user_id"
                                             " JOIN meeting_places mp ON mp.id = a.meeting_place_id"
                                             " WHERE a.user_id = ? AND a.day >= ? AND a.day <= ?"
                                             " ORDER BY a.day, a.start_time, a.id")
                                  .arg(QLatin1String(columns)));
    q.addBindValue(userId);
    q.addBindValue(from.toString(Qt::ISODate));
    q.addBindValue(to.toString(Qt::ISODate));
    return q;
}

// A table of secrets kept as hashes, each ending when unused for
// kTokenIdleSeconds: login tokens and calendar feed secrets.
struct SecretTable {
    const char *name;
    const char *hashColumn;
};
constexpr SecretTable kTokens{"tokens", "token_hash"};
constexpr SecretTable kFeedSecrets{"feed_secrets", "secret_hash"};

// For a write that a later request may do as well (a token's last use,
// clearing out expired tokens): on SQLite it gives up at once while another
// writer holds the database, instead of after the lock wait, so that the read
// it comes with never waits. (On PostgreSQL such a write waits only for
// another server's write of the same row.)
class NoLockWait final {
public:
    NoLockWait(QSqlDatabase db, std::chrono::milliseconds lockWait)
        : m_db(std::move(db))
        , m_lockWait(lockWait)
        , m_active(isSqlite(m_db.driver()) && lockWait.count() > 0)
    {
        if (m_active)
            QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout=0"));
    }
    ~NoLockWait()
    {
        if (m_active)
            QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(m_lockWait.count()));
    }
    Q_DISABLE_COPY_MOVE(NoLockWait)

private:
    QSqlDatabase m_db;
    std::chrono::milliseconds m_lockWait;
    bool m_active;
};

// Deletes a secret unused for too long and returns false, or notes its use
// and returns true. Both are left for a later request while another writer
// holds the database (lockWait: the connection's own): a read never waits
// for a write.
bool keepAlive(const QSqlDatabase &db, const SecretTable &table, const QByteArray &hash, qint64 lastUsed, qint64 now,
               std::chrono::milliseconds lockWait)
{
    const QLatin1String name(table.name);
    const QLatin1String column(table.hashColumn);
    if (now - lastUsed > kTokenIdleSeconds) {
        const NoLockWait noWait(db, lockWait);
        QSqlQuery del = prepare(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(name, column));
        del.addBindValue(QString::fromLatin1(hash));
        run(del);
        return false;
    }
    // An hour's precision is plenty for a 30-day limit and saves a write per poll.
    if (now - lastUsed > 3600) {
        const NoLockWait noWait(db, lockWait);
        QSqlQuery touch = prepare(db, QStringLiteral("UPDATE %1 SET last_used_at = ? WHERE %2 = ?").arg(name, column));
        touch.addBindValue(now);
        touch.addBindValue(QString::fromLatin1(hash));
        run(touch);
    }
    return true;
}

// Ends every token and the feed secret of a user (a new password, the user deleted).
Outcome deleteSecrets(const QSqlDatabase &db, qint64 userId)
{
    for (const SecretTable &table : {kTokens, kFeedSecrets}) {
        QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE user_id = ?").arg(QLatin1String(table.name)));
        q.addBindValue(userId);
        if (!run(q))
            return failure(q);
    }
    return Outcome::Ok;
}

// Each migration moves the schema from version i to i + 1. Statements are
// written once for both engines: %ID% is an integer primary key that numbers
// new rows itself, %INT64% a 64-bit integer column.
struct Migration {
    QStringList statements;
    bool (*after)(QSqlDatabase &db) = nullptr;
};

// On PostgreSQL, triggers notify ChangeListener::kChannel at the commit of
// every change of the counter ("counter") and of every change or deletion of
// a user or a token ("users"), also of writers other than kelvra-server.
// Row triggers: a statement that changes no row notifies nobody. SQLite needs
// none (its commits are seen in the WAL index). Made so that running it again
// (a database put back to an older version) does no harm.
bool addChangeNotifications(QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QPSQL"))
        return true;
    const QString channel = QLatin1String(ChangeListener::kChannel);
    const QStringList statements = {
        QStringLiteral("CREATE OR REPLACE FUNCTION notify_change() RETURNS trigger LANGUAGE plpgsql AS $$"
                       " BEGIN PERFORM pg_notify('%1', TG_ARGV[0]); RETURN NULL; END $$")
            .arg(channel),
        QStringLiteral("CREATE OR REPLACE TRIGGER counters_notify AFTER INSERT OR UPDATE ON counters"
                       " FOR EACH ROW EXECUTE FUNCTION notify_change('counter')"),
        QStringLiteral("CREATE OR REPLACE TRIGGER users_notify AFTER UPDATE OR DELETE ON users"
                       " FOR EACH ROW EXECUTE FUNCTION notify_change('users')"),
        QStringLiteral("CREATE OR REPLACE TRIGGER tokens_notify AFTER UPDATE OR DELETE ON tokens"
                       " FOR EACH ROW EXECUTE FUNCTION notify_change('users')"),
    };
    QSqlQuery q(db);
    for (const QString &sql : statements) {
        if (!q.exec(sql)) {
            logDatabaseError(q);
            return false;
        }
    }
    return true;
}

const QList<Migration> &migrations()
{
    static const QList<Migration> list = {
        {{
             QStringLiteral("CREATE TABLE user_types (id %ID%, name TEXT NOT NULL UNIQUE)"),
             QStringLiteral("CREATE TABLE users (id %ID%, name TEXT NOT NULL UNIQUE,"
                            " user_type_id %INT64% NOT NULL REFERENCES user_types(id),"
                            " password_hash TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE tokens (token_hash TEXT PRIMARY KEY,"
                            " user_id %INT64% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " created_at %INT64% NOT NULL, last_used_at %INT64% NOT NULL)"),
             QStringLiteral("CREATE INDEX tokens_by_user ON tokens(user_id)"),
             QStringLiteral("CREATE TABLE students (id %ID%, name TEXT NOT NULL UNIQUE)"),
             QStringLiteral("CREATE TABLE plates (id %ID%, plate TEXT NOT NULL UNIQUE)"),
             QStringLiteral("CREATE TABLE lesson_types (id %ID%, name TEXT NOT NULL UNIQUE,"
                            " icon TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE TABLE activity_types (id %ID%, name TEXT NOT NULL UNIQUE,"
                            " color TEXT NOT NULL, icon TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE TABLE meeting_places (id %ID%, name TEXT NOT NULL UNIQUE,"
                            " icon TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE TABLE durations (id %ID%, minutes INTEGER NOT NULL UNIQUE)"),
             QStringLiteral("CREATE TABLE appointments (id %ID%,"
                            " student_id %INT64% NOT NULL REFERENCES students(id),"
                            " day TEXT NOT NULL, start_time TEXT NOT NULL, minutes INTEGER NOT NULL,"
                            " lesson_type_id %INT64% NOT NULL REFERENCES lesson_types(id),"
                            " activity_type_id %INT64% NOT NULL REFERENCES activity_types(id),"
                            " user_id %INT64% NOT NULL REFERENCES users(id),"
                            " meeting_place_id %INT64% NOT NULL REFERENCES meeting_places(id),"
                            " note TEXT NOT NULL DEFAULT '', paid INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE INDEX appointments_by_user_day ON appointments(user_id, day)"),
             QStringLiteral("CREATE INDEX appointments_by_student ON appointments(student_id)"),
             QStringLiteral("CREATE TABLE counters (name TEXT PRIMARY KEY, value %INT64% NOT NULL)"),
             QStringLiteral("INSERT INTO counters (name, value) VALUES ('changes', 0)"),
         },
         &insertLookupData},
        // Wrong-password counts move into the database, so that every server
        // on it counts the same guesses.
        {{
            QStringLiteral("CREATE TABLE login_failures (name TEXT PRIMARY KEY, failures INTEGER NOT NULL,"
                           " last_failure_ms %INT64% NOT NULL)"),
        }},
        // Calendar subscriptions: one feed secret per user, as its hash.
        {{
            QStringLiteral("CREATE TABLE feed_secrets (user_id %INT64% PRIMARY KEY"
                           " REFERENCES users(id) ON DELETE CASCADE, secret_hash TEXT NOT NULL UNIQUE,"
                           " created_at %INT64% NOT NULL, last_used_at %INT64% NOT NULL)"),
        }},
        // Whether an appointment type is practical instruction, which the
        // clients count against the daily limit; theory, for instance, is not.
        {{
            QStringLiteral("ALTER TABLE activity_types ADD COLUMN practical INTEGER NOT NULL DEFAULT 1"),
        }},
        // Wrong passwords per client address, across user names.
        {{
            QStringLiteral("CREATE TABLE login_address_failures (address TEXT PRIMARY KEY,"
                           " failures INTEGER NOT NULL, last_failure_ms %INT64% NOT NULL)"),
        }},
        // PostgreSQL: every change that answers from memory depend on
        // notifies the servers at its commit, whoever writes it.
        {{}, &addChangeNotifications},
    };
    return list;
}

QString forEngine(QString sql, Engine engine)
{
    const bool sqlite = engine == Engine::Sqlite;
    // SQLite numbers rows of an INTEGER PRIMARY KEY itself (and its INTEGER is 64 bits).
    sql.replace(QLatin1String("%ID%"), sqlite ? QLatin1String("INTEGER PRIMARY KEY")
                                              : QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("%INT64%"), sqlite ? QLatin1String("INTEGER") : QLatin1String("BIGINT"));
    return sql;
}

// Runs an INSERT ... RETURNING id and hands back the id, or why it failed
// (see failedWrite) and 0.
std::pair<Outcome, qint64> insertReturningId(QSqlQuery &q, Outcome referenceBroken = Outcome::Failed)
{
    if (!run(q))
        return {failedWrite(q, referenceBroken), 0};
    if (!q.next())
        return {Outcome::Failed, 0};
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return {Outcome::Ok, id};
}

} // namespace

Store::Store()
    : m_connectionName(QStringLiteral("kelvra-store-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{ }

Store::~Store()
{
    close();
}

QSqlDatabase Store::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool Store::open(const QString &path, QString *error)
{
    close();
    const std::optional<DatabaseLocation> location = parseDatabaseLocation(path, error);
    if (!location)
        return false;
    m_engine = location->engine;
    m_location = *location;
    if (!openConnection(*location, m_connectionName, error))
        return false;
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // WAL keeps readers and the writer apart: a read never waits for a write.
    if (m_engine == Engine::Sqlite
        && (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()
            || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)) {
        *error = QStringLiteral("%1 is not a usable database: %2").arg(path, q.lastError().text());
        close();
        return false;
    }
    // An unfinished PRAGMA journal_mode counts as a write in progress, which
    // no COMMIT may pass.
    q.finish();
    QString why;
    if (!configureSession(&why)) {
        *error = QStringLiteral("cannot set up %1: %2").arg(location->display(), why);
        close();
        return false;
    }
    if (!migrate(error)) {
        close();
        return false;
    }
    return true;
}

bool Store::configureSession(QString *error)
{
    QSqlQuery q(database());
    QStringList settings;
    const qint64 wait = m_lockWait.count();
    if (m_engine == Engine::Sqlite) {
        // NORMAL sync is durable with WAL except for the last commits on power loss.
        settings = {QStringLiteral("PRAGMA foreign_keys=ON"), QStringLiteral("PRAGMA synchronous=NORMAL"),
                    QStringLiteral("PRAGMA busy_timeout=%1").arg(wait)};
    } else {
        // Each acknowledged write is on disk before its answer leaves (the
        // server's default, stated so that no setting weakens it), the notices
        // of CREATE ... IF NOT EXISTS stay out of the log, and a lock wait
        // ends (0 would wait for ever).
        settings = {QStringLiteral("SET synchronous_commit = on"), QStringLiteral("SET client_min_messages = warning"),
                    QStringLiteral("SET lock_timeout = %1").arg(std::max<qint64>(wait, 1))};
    }
    for (const QString &setting : std::as_const(settings)) {
        if (!q.exec(setting)) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

void Store::setLockWait(std::chrono::milliseconds wait)
{
    m_lockWait = wait;
    if (!database().isOpen())
        return;
    QSqlQuery q(database());
    q.exec(m_engine == Engine::Sqlite ? QStringLiteral("PRAGMA busy_timeout=%1").arg(wait.count())
                                      : QStringLiteral("SET lock_timeout = %1").arg(std::max<qint64>(wait.count(), 1)));
}

void Store::close()
{
    forgetPreparedStatements(m_connectionName);
    if (QSqlDatabase::contains(m_connectionName)) {
        database().close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

int Store::latestSchemaVersion()
{
    return int(migrations().size());
}

int Store::schemaVersion()
{
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version")) || !q.next())
        return 0;
    return q.value(0).toInt();
}

bool Store::migrate(QString *error)
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // Servers starting together on one PostgreSQL database migrate one after
    // the other; the lock ends with the session or on unlock.
    const bool shared = m_engine == Engine::Postgresql;
    if (shared && !q.exec(QStringLiteral("SELECT pg_advisory_lock(727365)"))) {
        *error = QStringLiteral("cannot lock the schema: %1").arg(q.lastError().text());
        return false;
    }
    const bool migrated = migrateLocked(error);
    if (shared)
        q.exec(QStringLiteral("SELECT pg_advisory_unlock(727365)"));
    return migrated;
}

bool Store::migrateLocked(QString *error)
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))) {
        *error = QStringLiteral("cannot read the schema version: %1").arg(q.lastError().text());
        return false;
    }
    int version = schemaVersion();
    if (version > latestSchemaVersion()) {
        *error = QStringLiteral("the database has schema version %1, newer than this server knows (%2)")
                     .arg(version)
                     .arg(latestSchemaVersion());
        return false;
    }
    while (version < latestSchemaVersion()) {
        const Migration &step = migrations().at(version);
        Transaction tx(db);
        if (!tx.isOpen()) {
            *error = QStringLiteral("cannot start a transaction: %1").arg(db.lastError().text());
            return false;
        }
        for (const QString &sql : step.statements) {
            if (!q.exec(forEngine(sql, m_engine))) {
                *error =
                    QStringLiteral("migration to version %1 failed: %2").arg(version + 1).arg(q.lastError().text());
                return false;
            }
        }
        if (step.after && !step.after(db)) {
            *error = QStringLiteral("migration to version %1 failed to fill its data").arg(version + 1);
            return false;
        }
        const bool recorded = version == 0
                                  ? q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"))
                                  : q.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(version + 1));
        if (!recorded || tx.commit() != Outcome::Ok) {
            *error = QStringLiteral("migration to version %1 failed: %2").arg(version + 1).arg(db.lastError().text());
            return false;
        }
        ++version;
    }
    return true;
}

// --- accounts and tokens ---------------------------------------------------

std::optional<Credentials> Store::credentials(const QString &userName, bool *failed)
{
    // A login is the first request after a database restart as often as not.
    std::optional<QSqlQuery> q = lookUp(
        QStringLiteral("SELECT id, name, user_type_id, password_hash FROM users WHERE name = ?"), userName);
    if (!q) {
        if (failed)
            *failed = true;
        return std::nullopt;
    }
    if (!q->next())
        return std::nullopt;
    return Credentials{q->value(0).toLongLong(), text(*q, 1), q->value(2).toLongLong(), q->value(3).toByteArray()};
}

std::optional<Caller> Store::caller(const QByteArray &tokenHash, qint64 now, bool *failed)
{
    // Every request with a token starts here: the place to notice that the
    // database server restarted and to open a new session.
    std::optional<QSqlQuery> q = lookUp(QStringLiteral("SELECT t.user_id, t.last_used_at, u.user_type_id FROM tokens t"
                                                       " JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?"),
                                        QString::fromLatin1(tokenHash));
    if (!q) {
        if (failed)
            *failed = true;
        return std::nullopt;
    }
    if (!q->next())
        return std::nullopt;
    const Caller caller{q->value(0).toLongLong(), q->value(2).toLongLong() == kAdminUserType};
    const qint64 lastUsed = q->value(1).toLongLong();
    q->finish();
    if (!keepAlive(database(), kTokens, tokenHash, lastUsed, now, m_lockWait))
        return std::nullopt;
    return caller;
}

void Store::deleteExpiredTokens(qint64 now)
{
    const NoLockWait noWait(database(), m_lockWait);
    for (const SecretTable &table : {kTokens, kFeedSecrets}) {
        QSqlQuery q = prepare(database(),
                              QStringLiteral("DELETE FROM %1 WHERE last_used_at < ?").arg(QLatin1String(table.name)));
        q.addBindValue(now - kTokenIdleSeconds);
        run(q);
    }
}

// --- calendar feeds ----------------------------------------------------------

Outcome Store::setFeedSecret(qint64 userId, const QByteArray &secretHash, qint64 now)
{
    QSqlQuery q = prepare(database(),
                          QStringLiteral("INSERT INTO feed_secrets (user_id, secret_hash, created_at, last_used_at)"
                                         " VALUES (?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET"
                                         " secret_hash = excluded.secret_hash, created_at = excluded.created_at,"
                                         " last_used_at = excluded.last_used_at"));
    q.addBindValue(userId);
    q.addBindValue(QString::fromLatin1(secretHash));
    q.addBindValue(now);
    q.addBindValue(now);
    return run(q) ? Outcome::Ok : failedWrite(q, Outcome::NotFound);
}

Outcome Store::deleteFeedSecret(qint64 userId)
{
    QSqlQuery q = prepare(database(), QStringLiteral("DELETE FROM feed_secrets WHERE user_id = ?"));
    q.addBindValue(userId);
    return run(q) ? Outcome::Ok : failure(q);
}

bool Store::feedCreatedAt(qint64 userId, std::optional<qint64> *createdAt)
{
    QSqlQuery q = prepare(database(), QStringLiteral("SELECT created_at FROM feed_secrets WHERE user_id = ?"));
    q.addBindValue(userId);
    if (!run(q))
        return false;
    *createdAt = q.next() ? std::optional<qint64>(q.value(0).toLongLong()) : std::nullopt;
    return true;
}

std::optional<FeedOwner> Store::feedOwner(const QByteArray &secretHash, qint64 now, bool *failed)
{
    std::optional<QSqlQuery> q = lookUp(QStringLiteral("SELECT f.user_id, f.secret_hash, f.last_used_at, u.name"
                                                       " FROM feed_secrets f JOIN users u ON u.id = f.user_id"
                                                       " WHERE f.secret_hash = ?"),
                                        QString::fromLatin1(secretHash));
    if (!q) {
        *failed = true;
        return std::nullopt;
    }
    // The index finds the row by the hash; the hash itself is compared
    // again in constant time.
    if (!q->next() || !auth::equalInConstantTime(q->value(1).toString().toLatin1(), secretHash))
        return std::nullopt;
    const FeedOwner owner{q->value(0).toLongLong(), text(*q, 3)};
    const qint64 lastUsed = q->value(2).toLongLong();
    q->finish();
    if (!keepAlive(database(), kFeedSecrets, secretHash, lastUsed, now, m_lockWait))
        return std::nullopt;
    return owner;
}

std::optional<QList<ical::Appointment>> Store::calendarAppointments(qint64 userId, const QDate &from, const QDate &to)
{
    QSqlQuery q = appointmentsQuery(
        database(), "a.id, a.day, a.start_time, a.minutes, s.name, at.name, mp.name, a.note", userId, from, to);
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

// --- wrong passwords -----------------------------------------------------------

namespace {

// Where the attempts of one kind of key are counted.
struct AttemptTable {
    const char *name;
    const char *key;
    auth::LockPolicy policy;
};
constexpr AttemptTable kNameAttempts{"login_failures", "name", auth::kNameLock};
constexpr AttemptTable kAddressAttempts{"login_address_failures", "address", auth::kAddressLock};

// The policy's wait after a row's count, in SQL: one branch per step of the
// doubling, so that both engines read it alike.
QString lockSql(const AttemptTable &table)
{
    const auth::LockPolicy &policy = table.policy;
    QString sql =
        QStringLiteral("CASE WHEN %1.failures < %2 THEN 0").arg(QLatin1String(table.name)).arg(policy.freeFailures);
    for (int failures = policy.freeFailures; policy.lockMs(failures) < policy.longestLockMs; ++failures) {
        sql += QStringLiteral(" WHEN %1.failures = %2 THEN %3")
                   .arg(QLatin1String(table.name))
                   .arg(failures)
                   .arg(policy.lockMs(failures));
    }
    return sql + QStringLiteral(" ELSE %1 END").arg(policy.longestLockMs);
}

// One attempt more for key at nowMs, unless the key waits: then nothing
// changes and no row comes back. A count whose last attempt is older than
// the policy's memory starts again at one.
QString countSql(const AttemptTable &table)
{
    return QStringLiteral("INSERT INTO %1 (%2, failures, last_failure_ms) VALUES (?, 1, ?)"
                          " ON CONFLICT (%2) DO UPDATE SET"
                          " failures = CASE WHEN %1.last_failure_ms < ? THEN 1 ELSE %1.failures + 1 END,"
                          " last_failure_ms = excluded.last_failure_ms"
                          " WHERE %1.failures < %3 OR %1.last_failure_ms < ?"
                          " OR %1.last_failure_ms + (%4) <= excluded.last_failure_ms"
                          " RETURNING failures")
        .arg(QLatin1String(table.name), QLatin1String(table.key))
        .arg(table.policy.freeFailures)
        .arg(lockSql(table));
}

// Ok when counted, NotFound when the key waits, Busy or Failed.
Outcome countAttempt(const QSqlDatabase &db, const AttemptTable &table, const QString &key, qint64 nowMs)
{
    static const QString names = countSql(kNameAttempts);
    static const QString addresses = countSql(kAddressAttempts);
    QSqlQuery q = prepare(db, &table == &kNameAttempts ? names : addresses);
    const qint64 forgetBefore = nowMs - table.policy.forgetAfterMs;
    q.addBindValue(key);
    q.addBindValue(nowMs);
    q.addBindValue(forgetBefore);
    q.addBindValue(forgetBefore);
    if (!run(q))
        return failure(q);
    return q.next() ? Outcome::Ok : Outcome::NotFound;
}

bool uncountAttempt(const QSqlDatabase &db, const AttemptTable &table, const QString &key)
{
    QSqlQuery q = prepare(db, QStringLiteral("UPDATE %1 SET failures = failures - 1 WHERE %2 = ? AND failures > 0")
                                  .arg(QLatin1String(table.name), QLatin1String(table.key)));
    q.addBindValue(key);
    return run(q);
}

Outcome forgetStaleAttempts(const QSqlDatabase &db, const AttemptTable &table, qint64 nowMs)
{
    QSqlQuery q = prepare(db,
                          QStringLiteral("DELETE FROM %1 WHERE last_failure_ms < ?").arg(QLatin1String(table.name)));
    q.addBindValue(nowMs - table.policy.forgetAfterMs);
    return run(q) ? Outcome::Ok : failure(q);
}

Store::Attempt attemptAfter(Outcome failed)
{
    return failed == Outcome::Busy ? Store::Attempt::Busy : Store::Attempt::Failed;
}

Store::TokenWrite tokenWriteAfter(Outcome failed)
{
    return failed == Outcome::Busy ? Store::TokenWrite::Busy : Store::TokenWrite::Failed;
}

} // namespace

Store::Attempt Store::countLoginAttempt(const QString &userName, const QString &address, qint64 nowMs)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return attemptAfter(tx.begun());
    // The address first, the name second, on every server: two logins
    // never wait for each other's rows the other way round.
    for (const auto &[table, key] : {std::pair{&kAddressAttempts, &address}, std::pair{&kNameAttempts, &userName}}) {
        switch (const Outcome counted = countAttempt(db, *table, *key, nowMs)) {
        case Outcome::Ok:
            break;
        case Outcome::NotFound:
            return Attempt::Locked; // rolls back what was counted
        default:
            return attemptAfter(counted);
        }
    }
    // Keeps the tables small when many different names are tried.
    for (const AttemptTable *table : {&kAddressAttempts, &kNameAttempts}) {
        if (const Outcome forgotten = forgetStaleAttempts(db, *table, nowMs); forgotten != Outcome::Ok)
            return attemptAfter(forgotten);
    }
    const Outcome committed = tx.commit();
    return committed == Outcome::Ok ? Attempt::Counted : attemptAfter(committed);
}

bool Store::uncountLoginAttempt(const QString &userName, const QString &address)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    return tx.isOpen() && uncountAttempt(db, kAddressAttempts, address) && uncountAttempt(db, kNameAttempts, userName)
           && tx.commit() == Outcome::Ok;
}

Store::TokenWrite Store::addLoginToken(qint64 userId, const QByteArray &verifiedHash, const QByteArray &tokenHash,
                                       qint64 now, const QString &userName, const QString &address)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tokenWriteAfter(tx.begun());
    // On PostgreSQL the user's row stays locked against a password change
    // on another server until this commits; one committed before is seen
    // here, and one after it deletes the new token with the others.
    QSqlQuery q = prepare(db,
                          QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, last_used_at)"
                                         " SELECT CAST(? AS TEXT), id, CAST(? AS BIGINT), CAST(? AS BIGINT) FROM users"
                                         " WHERE id = ? AND password_hash = ?%1")
                              .arg(m_engine == Engine::Postgresql ? QLatin1String(" FOR SHARE") : QLatin1String()));
    q.addBindValue(QString::fromLatin1(tokenHash));
    q.addBindValue(now);
    q.addBindValue(now);
    q.addBindValue(userId);
    q.addBindValue(QString::fromLatin1(verifiedHash));
    if (!run(q))
        return tokenWriteAfter(failure(q));
    if (q.numRowsAffected() != 1)
        return TokenWrite::PasswordChanged;
    QSqlQuery clear = prepare(db, QStringLiteral("DELETE FROM login_failures WHERE name = ?"));
    clear.addBindValue(userName);
    if (!run(clear))
        return tokenWriteAfter(failure(clear));
    if (!uncountAttempt(db, kAddressAttempts, address))
        return TokenWrite::Failed;
    const Outcome committed = tx.commit();
    return committed == Outcome::Ok ? TokenWrite::Added : tokenWriteAfter(committed);
}

std::optional<QSqlQuery> Store::lookUp(const QString &sql, const QVariant &key)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlQuery q = prepare(database(), sql);
        q.addBindValue(key);
        if (run(q))
            return q;
        if (attempt > 0 || !reconnected())
            break;
    }
    return std::nullopt;
}

bool Store::reconnected()
{
    return m_engine == Engine::Postgresql && ping();
}

bool Store::ping()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase db = database();
        if (db.isOpen()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT value FROM counters WHERE name = 'changes'")) && q.next())
                return true;
        }
        // A PostgreSQL server that restarted dropped our session: open a new one.
        if (m_engine != Engine::Postgresql)
            return false;
        forgetPreparedStatements(m_connectionName);
        db.close();
        QString error;
        if (!db.open() || !configureSession(&error))
            return false;
    }
    return false;
}

// --- reads -----------------------------------------------------------------

QJsonObject Store::config()
{
    const QSqlDatabase db = database();
    // member of the reply, query, member names of its columns
    struct List {
        const char *member;
        const char *sql;
        QList<const char *> columns;
    };
    static const QList<List> lists = {
        {"activity_time", "SELECT id, minutes FROM durations ORDER BY minutes, id", {"activities_time_id", "time"}},
        {"activity_type",
         "SELECT id, name, color, icon, practical FROM activity_types ORDER BY id",
         {"activity_type_id", "activity_type_name", "activity_type_color", "activity_type_icon",
          "activity_type_practical"}},
        {"lesson_type",
         "SELECT id, name, icon FROM lesson_types ORDER BY id",
         {"lesson_type_id", "lesson_type_name", "lesson_type_icon"}},
        {"meeting_place",
         "SELECT id, name, icon FROM meeting_places ORDER BY id",
         {"meeting_place_id", "meeting_place_name", "meeting_place_icon"}},
        {"students", "SELECT id, name FROM students ORDER BY id", {"student_id", "student_name"}},
        {"plates", "SELECT id, plate FROM plates ORDER BY id", {"id", "plate"}},
        {"users", "SELECT id, name, user_type_id FROM users ORDER BY id", {"user_id", "user_name", "user_type_id"}},
        {"user_type", "SELECT id, name FROM user_types ORDER BY id", {"user_type_id", "user_type_name"}},
    };
    QJsonObject reply;
    for (const List &list : lists) {
        QSqlQuery q = prepare(db, QLatin1String(list.sql));
        QJsonArray rows;
        if (run(q)) {
            while (q.next()) {
                QJsonObject row;
                for (int i = 0; i < list.columns.size(); ++i)
                    row.insert(QLatin1String(list.columns[i]), text(q, i));
                rows.append(row);
            }
        }
        reply.insert(QLatin1String(list.member), rows);
    }
    return reply;
}

namespace {

// Appends text as a JSON string. Written by hand because the calendar load is
// the largest reply by far and the generic JSON classes triple its cost.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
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

} // namespace

namespace {

// The columns of an appointment as the events reply names them, in the order
// of kEventsMembers.
constexpr const char *kEventsColumns = "a.id, a.student_id, s.name, a.day, a.start_time, a.minutes, a.activity_type_id,"
                                       " at.name, at.color, a.lesson_type_id, lt.name, a.user_id, u.name,"
                                       " a.meeting_place_id, mp.name, a.note, a.paid";
constexpr const char *kEventsMembers[] = {
    "activities_id",       "students_id",      "student_name",       "activities_date",
    "activities_hour",     "activities_time",  "activity_type_id",   "activity_type_name",
    "activity_type_color", "lesson_type_id",   "lesson_type_name",   "user_id",
    "user_name",           "meeting_place_id", "meeting_place_name", "info",
    "activity_payment"};

// The rows of a query over kEventsColumns as the events reply's JSON array.
QByteArray eventsArray(QSqlQuery &q)
{
    QByteArray out = "[";
    while (q.next()) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        for (int i = 0; i < int(std::size(kEventsMembers)); ++i) {
            if (i > 0)
                out += ',';
            out += '"';
            out += kEventsMembers[i];
            out += "\":";
            appendJsonString(out, text(q, i));
        }
        out += '}';
    }
    out += ']';
    return out;
}

} // namespace

QByteArray Store::eventsJson(qint64 userId, const QDate &from, const QDate &to)
{
    QSqlQuery q = appointmentsQuery(database(), kEventsColumns, userId, from, to);
    if (!run(q))
        return {};
    return eventsArray(q);
}

std::optional<QByteArray> Store::studentRecordJson(qint64 studentId, std::optional<qint64> userId, bool *failed)
{
    *failed = false;
    const Outcome student = findRow(database(), "students", studentId);
    if (student != Outcome::Ok) {
        *failed = student != Outcome::NotFound;
        return std::nullopt;
    }
    QSqlQuery q = prepare(database(), QStringLiteral("SELECT %1 FROM appointments a"
                                                     " JOIN students s ON s.id = a.student_id"
                                                     " JOIN activity_types at ON at.id = a.activity_type_id"
                                                     " JOIN lesson_types lt ON lt.id = a.lesson_type_id"
                                                     " JOIN users u ON u.id = a.user_id"
                                                     " JOIN meeting_places mp ON mp.id = a.meeting_place_id"
                                                     " WHERE a.student_id = ?%2"
                                                     " ORDER BY a.day, a.start_time, a.id")
                                          .arg(QLatin1String(kEventsColumns),
                                               userId ? QLatin1String(" AND a.user_id = ?") : QLatin1String()));
    q.addBindValue(studentId);
    if (userId)
        q.addBindValue(*userId);
    if (!run(q)) {
        *failed = true;
        return std::nullopt;
    }
    return eventsArray(q);
}

std::optional<qint64> Store::changeCounter()
{
    QSqlQuery q = prepare(database(), QStringLiteral("SELECT value FROM counters WHERE name = 'changes'"));
    if (!run(q) || !q.next())
        return std::nullopt;
    bool number = false;
    const qint64 value = q.value(0).toLongLong(&number);
    return number ? std::optional<qint64>(value) : std::nullopt;
}

qint64 Store::dataVersion()
{
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

bool Store::userExists(qint64 userId)
{
    return findRow(database(), "users", userId) == Outcome::Ok;
}

bool Store::userTypeExists(qint64 userTypeId)
{
    return findRow(database(), "user_types", userTypeId) == Outcome::Ok;
}

std::optional<QList<ActivityType>> Store::activityTypes()
{
    QSqlQuery q = prepare(database(), QStringLiteral("SELECT id, name, practical FROM activity_types ORDER BY id"));
    if (!run(q))
        return std::nullopt;
    QList<ActivityType> types;
    while (q.next())
        types.append({q.value(0).toLongLong(), text(q, 1), q.value(2).toInt() != 0});
    return types;
}

bool Store::isEmptySchool()
{
    QSqlQuery q(database());
    return q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM users) + (SELECT COUNT(*) FROM students)"
                                 " + (SELECT COUNT(*) FROM plates) + (SELECT COUNT(*) FROM appointments)"))
           && q.next() && q.value(0).toLongLong() == 0;
}

// --- moving a school ----------------------------------------------------------

namespace {

// Every table of a school, each after the tables it refers to, with its
// columns. Keep in step with the migrations.
struct SchoolTable {
    const char *name;
    const char *columns;
    bool numbersItsRows; // its id column numbers new rows
};

const SchoolTable kSchoolTables[] = {
    {"user_types", "id, name", true},
    {"users", "id, name, user_type_id, password_hash", true},
    {"tokens", "token_hash, user_id, created_at, last_used_at", false},
    {"feed_secrets", "user_id, secret_hash, created_at, last_used_at", false},
    {"students", "id, name", true},
    {"plates", "id, plate", true},
    {"lesson_types", "id, name, icon", true},
    {"activity_types", "id, name, color, icon, practical", true},
    {"meeting_places", "id, name, icon", true},
    {"durations", "id, minutes", true},
    {"appointments",
     "id, student_id, day, start_time, minutes, lesson_type_id, activity_type_id, user_id, meeting_place_id,"
     " note, paid",
     true},
    {"counters", "name, value", false},
    {"login_failures", "name, failures, last_failure_ms", false},
    {"login_address_failures", "address, failures, last_failure_ms", false},
};

} // namespace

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
    // The new database's lookup lists and counter give way to the source's.
    for (auto table = std::rbegin(kSchoolTables); table != std::rend(kSchoolTables); ++table) {
        QSqlQuery clear(to);
        if (!clear.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table->name)))) {
            *error = QStringLiteral("cannot empty %1 in the target: %2")
                         .arg(QLatin1String(table->name), clear.lastError().text());
            return false;
        }
    }
    for (const SchoolTable &table : kSchoolTables) {
        const QString columns = QLatin1String(table.columns);
        const int count = int(columns.count(u',')) + 1;
        QSqlQuery rows = prepare(
            from, QStringLiteral("SELECT %1 FROM %2 ORDER BY 1").arg(columns, QLatin1String(table.name)));
        if (!run(rows)) {
            *error = QStringLiteral("cannot read %1: %2").arg(QLatin1String(table.name), rows.lastError().text());
            return false;
        }
        QStringList marks;
        for (int i = 0; i < count; ++i)
            marks << QStringLiteral("?");
        QSqlQuery insert = prepare(to, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                           .arg(QLatin1String(table.name), columns, marks.join(u", ")));
        while (rows.next()) {
            for (int i = 0; i < count; ++i)
                insert.bindValue(i, rows.value(i));
            if (!run(insert)) {
                *error = QStringLiteral("cannot write %1: %2")
                             .arg(QLatin1String(table.name), insert.lastError().text());
                return false;
            }
        }
        // PostgreSQL numbers new rows from a sequence that copied ids do not move.
        if (m_engine == Engine::Postgresql && table.numbersItsRows) {
            QSqlQuery sequence(to);
            if (!sequence.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'),"
                                              " COALESCE((SELECT MAX(id) FROM %1), 0) + 1, false)")
                                   .arg(QLatin1String(table.name)))) {
                *error = QStringLiteral("cannot renumber %1: %2")
                             .arg(QLatin1String(table.name), sequence.lastError().text());
                return false;
            }
        }
    }
    if (write.commit() != Outcome::Ok) {
        *error = QStringLiteral("cannot commit the copy: %1").arg(to.lastError().text());
        return false;
    }
    return true;
}

// --- writes ----------------------------------------------------------------

Outcome Store::bumpChangeCounter()
{
    QSqlQuery q = prepare(database(), QStringLiteral("UPDATE counters SET value = value + 1 WHERE name = 'changes'"));
    return run(q) ? Outcome::Ok : failure(q);
}

Outcome Store::checkReferences(const Appointment &a)
{
    // Students and users may be deleted by another server while this write
    // runs: their rows stay as they are until it commits. The other lists
    // are never deleted.
    struct Reference {
        const char *table;
        qint64 id;
        RowLock lock;
    };
    const Reference references[] = {
        {"students", a.studentId, RowLock::KeyShare},        {"users", a.userId, RowLock::KeyShare},
        {"lesson_types", a.lessonTypeId, RowLock::None},     {"activity_types", a.activityTypeId, RowLock::None},
        {"meeting_places", a.meetingPlaceId, RowLock::None},
    };
    const QSqlDatabase db = database();
    for (const Reference &reference : references) {
        const Outcome found = findRow(db, reference.table, reference.id, reference.lock);
        if (found != Outcome::Ok)
            return found == Outcome::NotFound ? Outcome::BadReference : found;
    }
    return Outcome::Ok;
}

namespace {

void bindAppointment(QSqlQuery &q, const Appointment &a)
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
// locked until the commit: Ok, NotFound, Forbidden (not the caller's) or
// why the read failed.
Outcome readOwnAppointment(const QSqlDatabase &db, qint64 id, const Caller &caller, Appointment *appointment)
{
    QSqlQuery q = prepare(
        db, withLock(db,
                     QStringLiteral("SELECT student_id, day, start_time, minutes, lesson_type_id, activity_type_id,"
                                    " user_id, meeting_place_id, note, paid FROM appointments WHERE id = ?"),
                     RowLock::Update));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    if (!q.next())
        return Outcome::NotFound;
    *appointment = {q.value(0).toLongLong(),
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
    // The owner as the row is now: a handover that another server committed
    // a moment ago counts.
    if (!caller.admin && appointment->userId != caller.userId)
        return Outcome::Forbidden;
    return Outcome::Ok;
}

} // namespace

std::pair<Outcome, qint64> Store::addAppointment(const Appointment &appointment)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return {tx.begun(), 0};
    if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
        return {o, 0};
    QSqlQuery q = prepare(
        db,
        QStringLiteral("INSERT INTO appointments (student_id, day, start_time, minutes, lesson_type_id,"
                       " activity_type_id, user_id, meeting_place_id, note, paid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " RETURNING id"));
    bindAppointment(q, appointment);
    const auto [inserted, id] = insertReturningId(q, Outcome::BadReference);
    if (inserted != Outcome::Ok)
        return {inserted, 0};
    if (const Outcome o = bumpChangeCounter(); o != Outcome::Ok)
        return {o, 0};
    const Outcome committed = tx.commit();
    return {committed, committed == Outcome::Ok ? id : 0};
}

std::pair<Outcome, QList<qint64>> Store::addAppointments(const Appointment &appointment, const QList<QDate> &days)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return {tx.begun(), {}};
    if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
        return {o, {}};
    QSqlQuery q = prepare(
        db,
        QStringLiteral("INSERT INTO appointments (student_id, day, start_time, minutes, lesson_type_id,"
                       " activity_type_id, user_id, meeting_place_id, note, paid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " RETURNING id"));
    QList<qint64> ids;
    for (const QDate &day : days) {
        Appointment one = appointment;
        one.day = day;
        bindAppointment(q, one);
        const auto [inserted, id] = insertReturningId(q, Outcome::BadReference);
        // The transaction's end takes back the dates already inserted.
        if (inserted != Outcome::Ok)
            return {inserted, {}};
        ids.append(id);
    }
    if (const Outcome o = bumpChangeCounter(); o != Outcome::Ok)
        return {o, {}};
    const Outcome committed = tx.commit();
    return {committed, committed == Outcome::Ok ? ids : QList<qint64>()};
}

Outcome Store::updateAppointment(qint64 id, const Appointment &appointment, const Caller &caller)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    Appointment before;
    if (const Outcome o = readOwnAppointment(db, id, caller, &before); o != Outcome::Ok)
        return o;
    if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
        return o;
    if (before == appointment)
        return tx.commit();
    QSqlQuery q = prepare(
        db, QStringLiteral(
                "UPDATE appointments SET student_id = ?, day = ?, start_time = ?, minutes = ?, lesson_type_id = ?,"
                " activity_type_id = ?, user_id = ?, meeting_place_id = ?, note = ?, paid = ? WHERE id = ?"));
    bindAppointment(q, appointment);
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q, Outcome::BadReference);
    if (const Outcome o = bumpChangeCounter(); o != Outcome::Ok)
        return o;
    return tx.commit();
}

Outcome Store::deleteAppointment(qint64 id, const Caller &caller)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    Appointment before;
    if (const Outcome o = readOwnAppointment(db, id, caller, &before); o != Outcome::Ok)
        return o;
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM appointments WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    if (const Outcome o = bumpChangeCounter(); o != Outcome::Ok)
        return o;
    return tx.commit();
}

namespace {

// The number of administrators, or nullopt when the read failed (*failed
// says why). On PostgreSQL the administrators' rows stay locked until the
// caller's transaction ends: two servers demoting the last two
// administrators at once take turns, and the second counts one.
std::optional<qint64> adminCount(const QSqlDatabase &db, Outcome *failed)
{
    QSqlQuery q = prepare(db,
                          withLock(db, QStringLiteral("SELECT id FROM users WHERE user_type_id = ?"), RowLock::Update));
    q.addBindValue(kAdminUserType);
    if (!run(q)) {
        *failed = failure(q);
        return std::nullopt;
    }
    qint64 count = 0;
    while (q.next())
        ++count;
    return count;
}

struct UserRow {
    QString name;
    qint64 type = 0;
};

// Reads a user's row in the caller's transaction: Ok, NotFound or why the
// read failed.
Outcome readUser(const QSqlDatabase &db, qint64 id, UserRow *row, RowLock lock = RowLock::None)
{
    QSqlQuery q = prepare(db, withLock(db, QStringLiteral("SELECT name, user_type_id FROM users WHERE id = ?"), lock));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    if (!q.next())
        return Outcome::NotFound;
    *row = {text(q, 0), q.value(1).toLongLong()};
    q.finish();
    return Outcome::Ok;
}

// InUse when an appointment refers to the record, Ok when none does, or why
// the read failed.
Outcome appointmentsOf(const QSqlDatabase &db, const char *column, qint64 id)
{
    QSqlQuery q = prepare(db,
                          QStringLiteral("SELECT 1 FROM appointments WHERE %1 = ? LIMIT 1").arg(QLatin1String(column)));
    q.addBindValue(id);
    if (!run(q))
        return failure(q);
    return q.next() ? Outcome::InUse : Outcome::Ok;
}

} // namespace

Outcome Store::bumpWhenShown(const char *column, qint64 id)
{
    const Outcome shown = appointmentsOf(database(), column, id);
    if (shown == Outcome::Ok)
        return Outcome::Ok;
    return shown == Outcome::InUse ? bumpChangeCounter() : shown;
}

std::pair<Outcome, qint64> Store::addUser(const QString &name, qint64 userTypeId, const QByteArray &passwordHash)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return {tx.begun(), 0};
    if (const Outcome type = findRow(db, "user_types", userTypeId); type != Outcome::Ok)
        return {type == Outcome::NotFound ? Outcome::BadReference : type, 0};
    if (const Outcome free = nameFree(db, "users", "name", name, 0); free != Outcome::Ok)
        return {free, 0};
    QSqlQuery q = prepare(
        db, QStringLiteral("INSERT INTO users (name, user_type_id, password_hash) VALUES (?, ?, ?) RETURNING id"));
    q.addBindValue(name);
    q.addBindValue(userTypeId);
    q.addBindValue(QString::fromLatin1(passwordHash));
    const auto [inserted, id] = insertReturningId(q, Outcome::BadReference);
    if (inserted != Outcome::Ok)
        return {inserted, 0};
    const Outcome committed = tx.commit();
    return {committed, committed == Outcome::Ok ? id : 0};
}

Outcome Store::updateUser(qint64 id, const QString &name, qint64 userTypeId,
                          const std::optional<QByteArray> &passwordHash)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    // The user's own row is not locked here: the administrators' rows are
    // (adminCount), and two servers demoting each other must lock them in one
    // order. The UPDATE below finds out when the user is gone meanwhile.
    UserRow old;
    if (const Outcome read = readUser(db, id, &old); read != Outcome::Ok)
        return read;
    if (const Outcome type = findRow(db, "user_types", userTypeId); type != Outcome::Ok)
        return type == Outcome::NotFound ? Outcome::BadReference : type;
    if (const Outcome free = nameFree(db, "users", "name", name, id); free != Outcome::Ok)
        return free;
    if (old.type == kAdminUserType && userTypeId != kAdminUserType) {
        Outcome failed = Outcome::Failed;
        const std::optional<qint64> admins = adminCount(db, &failed);
        if (!admins)
            return failed;
        if (*admins <= 1)
            return Outcome::LastAdmin;
    }
    QSqlQuery q = prepare(db, QStringLiteral("UPDATE users SET name = ?, user_type_id = ? WHERE id = ?"));
    q.addBindValue(name);
    q.addBindValue(userTypeId);
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q, Outcome::BadReference);
    if (q.numRowsAffected() == 0)
        return Outcome::NotFound;
    if (passwordHash) {
        QSqlQuery pw = prepare(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"));
        pw.addBindValue(QString::fromLatin1(*passwordHash));
        pw.addBindValue(id);
        if (!run(pw))
            return failure(pw);
        if (const Outcome o = deleteSecrets(db, id); o != Outcome::Ok)
            return o;
    }
    // The instructor's name is part of every appointment shown.
    if (name != old.name) {
        if (const Outcome o = bumpWhenShown("user_id", id); o != Outcome::Ok)
            return o;
    }
    return tx.commit();
}

Outcome Store::deleteUser(qint64 id)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    // Locked first: a booking for the user on another server either
    // committed before (and is seen below) or waits and then finds the user
    // gone.
    UserRow old;
    if (const Outcome read = readUser(db, id, &old, RowLock::Update); read != Outcome::Ok)
        return read;
    if (const Outcome used = appointmentsOf(db, "user_id", id); used != Outcome::Ok)
        return used;
    if (old.type == kAdminUserType) {
        Outcome failed = Outcome::Failed;
        const std::optional<qint64> admins = adminCount(db, &failed);
        if (!admins)
            return failed;
        if (*admins <= 1)
            return Outcome::LastAdmin;
    }
    if (const Outcome o = deleteSecrets(db, id); o != Outcome::Ok)
        return o;
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM users WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q, Outcome::InUse);
    return tx.commit();
}

// --- students and plates ----------------------------------------------------

// A new record; its text must stay unique.
std::pair<Outcome, qint64> Store::addRecord(const MasterDataKind &kind, const QString &text)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return {tx.begun(), 0};
    if (const Outcome free = nameFree(db, kind.table, kind.column, text, 0); free != Outcome::Ok)
        return {free, 0};
    QSqlQuery q = prepare(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (?) RETURNING id")
                                  .arg(QLatin1String(kind.table), QLatin1String(kind.column)));
    q.addBindValue(text);
    const auto [inserted, id] = insertReturningId(q);
    if (inserted != Outcome::Ok)
        return {inserted, 0};
    const Outcome committed = tx.commit();
    return {committed, committed == Outcome::Ok ? id : 0};
}

std::pair<Outcome, qint64> Store::addStudent(const QString &name)
{
    return addRecord(kStudents, name);
}

Outcome Store::renameRecord(const MasterDataKind &kind, qint64 id, const QString &newText)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    QSqlQuery old = prepare(
        db,
        QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(QLatin1String(kind.column), QLatin1String(kind.table)));
    old.addBindValue(id);
    if (!run(old))
        return failure(old);
    if (!old.next())
        return Outcome::NotFound;
    const QString oldText = text(old, 0);
    old.finish();
    if (oldText == newText)
        return tx.commit();
    if (const Outcome free = nameFree(db, kind.table, kind.column, newText, id); free != Outcome::Ok)
        return free;
    QSqlQuery q = prepare(
        db,
        QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(QLatin1String(kind.table), QLatin1String(kind.column)));
    q.addBindValue(newText);
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q);
    if (q.numRowsAffected() == 0)
        return Outcome::NotFound;
    if (kind.appointmentColumn) {
        if (const Outcome o = bumpWhenShown(kind.appointmentColumn, id); o != Outcome::Ok)
            return o;
    }
    return tx.commit();
}

Outcome Store::deleteRecord(const MasterDataKind &kind, qint64 id)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    // Locked first: a booking of the record on another server either
    // committed before (and is seen below) or waits and then finds the
    // record gone.
    if (const Outcome found = findRow(db, kind.table, id, RowLock::Update); found != Outcome::Ok)
        return found;
    if (kind.appointmentColumn) {
        if (const Outcome used = appointmentsOf(db, kind.appointmentColumn, id); used != Outcome::Ok)
            return used;
    }
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1String(kind.table)));
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q, Outcome::InUse);
    return tx.commit();
}

// --- the school's settings ---------------------------------------------------

Outcome Store::setActivityTypePractical(const QString &name, bool practical)
{
    // Only the config reply shows it, never an events reply: the change
    // counter stays.
    QSqlQuery q = prepare(database(), QStringLiteral("UPDATE activity_types SET practical = ? WHERE name = ?"));
    q.addBindValue(practical ? 1 : 0);
    q.addBindValue(name);
    if (!run(q))
        return failure(q);
    return q.numRowsAffected() > 0 ? Outcome::Ok : Outcome::NotFound;
}

Outcome Store::setActivityTypePractical(qint64 id, bool practical)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return tx.begun();
    QSqlQuery q = prepare(db,
                          QStringLiteral("UPDATE activity_types SET practical = ? WHERE id = ? AND practical <> ?"));
    q.addBindValue(practical ? 1 : 0);
    q.addBindValue(id);
    q.addBindValue(practical ? 1 : 0);
    if (!run(q))
        return failure(q);
    if (q.numRowsAffected() == 0) {
        // Already so, or no such type.
        q.finish();
        if (const Outcome found = findRow(db, "activity_types", id); found != Outcome::Ok)
            return found;
        return tx.commit();
    }
    if (const Outcome bumped = bumpChangeCounter(); bumped != Outcome::Ok)
        return bumped;
    return tx.commit();
}
