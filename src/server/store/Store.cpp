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

bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    logDatabaseError(query);
    return false;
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

// Rolls back unless committed.
class Transaction final {
public:
    explicit Transaction(QSqlDatabase db)
        : m_db(std::move(db))
        , m_open(m_db.transaction())
    { }
    ~Transaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        if (!m_open)
            return false;
        m_open = false;
        return m_db.commit();
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

// table is always one of our own literal names, never input.
bool rowExists(const QSqlDatabase &db, const char *table, qint64 id)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(QLatin1String(table)));
    q.addBindValue(id);
    return run(q) && q.next();
}

bool nameTaken(const QSqlDatabase &db, const char *table, const char *column, const QString &name, qint64 exceptId)
{
    QSqlQuery q = prepare(
        db,
        QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND id <> ?").arg(QLatin1String(table), QLatin1String(column)));
    q.addBindValue(name);
    q.addBindValue(exceptId);
    return run(q) && q.next();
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

// Deletes a secret unused for too long and returns false, or notes its use
// and returns true.
bool keepAlive(const QSqlDatabase &db, const SecretTable &table, const QByteArray &hash, qint64 lastUsed, qint64 now)
{
    const QLatin1String name(table.name);
    const QLatin1String column(table.hashColumn);
    if (now - lastUsed > kTokenIdleSeconds) {
        QSqlQuery del = prepare(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(name, column));
        del.addBindValue(QString::fromLatin1(hash));
        run(del);
        return false;
    }
    // An hour's precision is plenty for a 30-day limit and saves a write per poll.
    if (now - lastUsed > 3600) {
        QSqlQuery touch = prepare(db, QStringLiteral("UPDATE %1 SET last_used_at = ? WHERE %2 = ?").arg(name, column));
        touch.addBindValue(now);
        touch.addBindValue(QString::fromLatin1(hash));
        run(touch);
    }
    return true;
}

// Ends every token and the feed secret of a user (a new password, the user deleted).
bool deleteSecrets(const QSqlDatabase &db, qint64 userId)
{
    for (const SecretTable &table : {kTokens, kFeedSecrets}) {
        QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE user_id = ?").arg(QLatin1String(table.name)));
        q.addBindValue(userId);
        if (!run(q))
            return false;
    }
    return true;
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

// Runs an INSERT ... RETURNING id and hands back the id, 0 on failure.
qint64 insertReturningId(QSqlQuery &q)
{
    if (!run(q) || !q.next())
        return 0;
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return id;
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
    if (m_engine == Engine::Sqlite) {
        // WAL keeps readers and the writer apart; NORMAL sync is durable with WAL
        // except for the last commits on power loss.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()
            || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            *error = QStringLiteral("%1 is not a usable database: %2").arg(path, q.lastError().text());
            close();
            return false;
        }
        for (const char *pragma : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=5000"}) {
            if (!q.exec(QLatin1String(pragma))) {
                *error = QStringLiteral("cannot set up %1: %2").arg(path, q.lastError().text());
                close();
                return false;
            }
        }
    } else {
        // Each acknowledged write is on disk before its answer leaves
        // (the server's default, stated so that no setting weakens it), and
        // the notices of CREATE ... IF NOT EXISTS stay out of the log.
        for (const char *setting : {"SET synchronous_commit = on", "SET client_min_messages = warning"}) {
            if (!q.exec(QLatin1String(setting))) {
                *error = QStringLiteral("cannot set up %1: %2").arg(location->display(), q.lastError().text());
                close();
                return false;
            }
        }
    }
    if (!migrate(error)) {
        close();
        return false;
    }
    return true;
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
        if (!recorded || !tx.commit()) {
            *error = QStringLiteral("migration to version %1 failed: %2").arg(version + 1).arg(db.lastError().text());
            return false;
        }
        ++version;
    }
    return true;
}

// --- accounts and tokens ---------------------------------------------------

std::optional<Credentials> Store::credentials(const QString &userName)
{
    // A login is the first request after a database restart as often as not.
    std::optional<QSqlQuery> q = lookUp(
        QStringLiteral("SELECT id, name, user_type_id, password_hash FROM users WHERE name = ?"), userName);
    if (!q || !q->next())
        return std::nullopt;
    return Credentials{q->value(0).toLongLong(), text(*q, 1), q->value(2).toLongLong(), q->value(3).toByteArray()};
}

bool Store::addToken(qint64 userId, const QByteArray &tokenHash, qint64 now)
{
    QSqlQuery q = prepare(
        database(),
        QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, last_used_at) VALUES (?, ?, ?, ?)"));
    q.addBindValue(QString::fromLatin1(tokenHash));
    q.addBindValue(userId);
    q.addBindValue(now);
    q.addBindValue(now);
    return run(q);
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
    if (!keepAlive(database(), kTokens, tokenHash, lastUsed, now))
        return std::nullopt;
    return caller;
}

void Store::deleteExpiredTokens(qint64 now)
{
    for (const SecretTable &table : {kTokens, kFeedSecrets}) {
        QSqlQuery q = prepare(database(),
                              QStringLiteral("DELETE FROM %1 WHERE last_used_at < ?").arg(QLatin1String(table.name)));
        q.addBindValue(now - kTokenIdleSeconds);
        run(q);
    }
}

// --- calendar feeds ----------------------------------------------------------

bool Store::setFeedSecret(qint64 userId, const QByteArray &secretHash, qint64 now)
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
    return run(q);
}

bool Store::deleteFeedSecret(qint64 userId)
{
    QSqlQuery q = prepare(database(), QStringLiteral("DELETE FROM feed_secrets WHERE user_id = ?"));
    q.addBindValue(userId);
    return run(q);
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
    if (!keepAlive(database(), kFeedSecrets, secretHash, lastUsed, now))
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

Store::LoginFailures Store::loginFailures(const QString &userName)
{
    QSqlQuery q = prepare(database(),
                          QStringLiteral("SELECT failures, last_failure_ms FROM login_failures WHERE name = ?"));
    q.addBindValue(userName);
    if (!run(q) || !q.next())
        return {};
    return {q.value(0).toInt(), q.value(1).toLongLong()};
}

void Store::addLoginFailure(const QString &userName, qint64 nowMs, qint64 forgetAfterMs)
{
    const QSqlDatabase db = database();
    QSqlQuery q = prepare(
        db, QStringLiteral(
                "INSERT INTO login_failures (name, failures, last_failure_ms) VALUES (?, 1, ?)"
                " ON CONFLICT (name) DO UPDATE SET"
                " failures = CASE WHEN login_failures.last_failure_ms < ? THEN 1 ELSE login_failures.failures + 1 END,"
                " last_failure_ms = excluded.last_failure_ms"));
    q.addBindValue(userName);
    q.addBindValue(nowMs);
    q.addBindValue(nowMs - forgetAfterMs);
    run(q);
    // Keeps the table small when many different names are tried.
    QSqlQuery stale = prepare(db, QStringLiteral("DELETE FROM login_failures WHERE last_failure_ms < ?"));
    stale.addBindValue(nowMs - forgetAfterMs);
    run(stale);
}

void Store::clearLoginFailures(const QString &userName)
{
    QSqlQuery q = prepare(database(), QStringLiteral("DELETE FROM login_failures WHERE name = ?"));
    q.addBindValue(userName);
    run(q);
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
        if (!db.open())
            return false;
        QSqlQuery(db).exec(QStringLiteral("SET client_min_messages = warning"));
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

QByteArray Store::eventsJson(qint64 userId, const QDate &from, const QDate &to)
{
    QSqlQuery q = appointmentsQuery(database(),
                                    "a.id, a.student_id, s.name, a.day, a.start_time, a.minutes, a.activity_type_id,"
                                    " at.name, at.color, a.lesson_type_id, lt.name, a.user_id, u.name,"
                                    " a.meeting_place_id, mp.name, a.note, a.paid",
                                    userId, from, to);
    static const char *const members[] = {
        "activities_id",       "students_id",      "student_name",       "activities_date",
        "activities_hour",     "activities_time",  "activity_type_id",   "activity_type_name",
        "activity_type_color", "lesson_type_id",   "lesson_type_name",   "user_id",
        "user_name",           "meeting_place_id", "meeting_place_name", "info",
        "activity_payment"};
    if (!run(q))
        return {};
    QByteArray out = "[";
    while (q.next()) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        for (int i = 0; i < int(std::size(members)); ++i) {
            if (i > 0)
                out += ',';
            out += '"';
            out += members[i];
            out += "\":";
            appendJsonString(out, text(q, i));
        }
        out += '}';
    }
    out += ']';
    return out;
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
    return rowExists(database(), "users", userId);
}

bool Store::userTypeExists(qint64 userTypeId)
{
    return rowExists(database(), "user_types", userTypeId);
}

std::optional<qint64> Store::appointmentOwner(qint64 appointmentId)
{
    QSqlQuery q = prepare(database(), QStringLiteral("SELECT user_id FROM appointments WHERE id = ?"));
    q.addBindValue(appointmentId);
    if (!run(q) || !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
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
    Transaction read(from);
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
    if (!write.commit()) {
        *error = QStringLiteral("cannot commit the copy: %1").arg(to.lastError().text());
        return false;
    }
    return true;
}

// --- writes ----------------------------------------------------------------

bool Store::bumpChangeCounter()
{
    QSqlQuery q = prepare(database(), QStringLiteral("UPDATE counters SET value = value + 1 WHERE name = 'changes'"));
    return run(q);
}

Outcome Store::checkReferences(const Appointment &a)
{
    const QSqlDatabase db = database();
    if (!rowExists(db, "students", a.studentId) || !rowExists(db, "lesson_types", a.lessonTypeId)
        || !rowExists(db, "activity_types", a.activityTypeId) || !rowExists(db, "users", a.userId)
        || !rowExists(db, "meeting_places", a.meetingPlaceId)) {
        return Outcome::BadReference;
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

} // namespace

std::pair<Outcome, qint64> Store::addAppointment(const Appointment &appointment)
{
    Transaction tx(database());
    if (!tx.isOpen())
        return {Outcome::Failed, 0};
    if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
        return {o, 0};
    QSqlQuery q = prepare(
        database(),
        QStringLiteral("INSERT INTO appointments (student_id, day, start_time, minutes, lesson_type_id,"
                       " activity_type_id, user_id, meeting_place_id, note, paid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " RETURNING id"));
    bindAppointment(q, appointment);
    const qint64 id = insertReturningId(q);
    if (id == 0 || !bumpChangeCounter() || !tx.commit())
        return {Outcome::Failed, 0};
    return {Outcome::Ok, id};
}

Outcome Store::updateAppointment(qint64 id, const Appointment &appointment)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return Outcome::Failed;
    QSqlQuery old = prepare(
        db, QStringLiteral("SELECT student_id, day, start_time, minutes, lesson_type_id, activity_type_id, user_id,"
                           " meeting_place_id, note, paid FROM appointments WHERE id = ?"));
    old.addBindValue(id);
    if (!run(old))
        return Outcome::Failed;
    if (!old.next())
        return Outcome::NotFound;
    const Appointment before{old.value(0).toLongLong(),
                             QDate::fromString(text(old, 1), Qt::ISODate),
                             QTime::fromString(text(old, 2), QStringLiteral("HH:mm:ss")),
                             old.value(3).toInt(),
                             old.value(4).toLongLong(),
                             old.value(5).toLongLong(),
                             old.value(6).toLongLong(),
                             old.value(7).toLongLong(),
                             text(old, 8),
                             old.value(9).toInt() != 0};
    old.finish();
    if (const Outcome o = checkReferences(appointment); o != Outcome::Ok)
        return o;
    if (before == appointment)
        return tx.commit() ? Outcome::Ok : Outcome::Failed;
    QSqlQuery q = prepare(
        db, QStringLiteral(
                "UPDATE appointments SET student_id = ?, day = ?, start_time = ?, minutes = ?, lesson_type_id = ?,"
                " activity_type_id = ?, user_id = ?, meeting_place_id = ?, note = ?, paid = ? WHERE id = ?"));
    bindAppointment(q, appointment);
    q.addBindValue(id);
    if (!run(q) || !bumpChangeCounter() || !tx.commit())
        return Outcome::Failed;
    return Outcome::Ok;
}

Outcome Store::deleteAppointment(qint64 id)
{
    Transaction tx(database());
    if (!tx.isOpen())
        return Outcome::Failed;
    QSqlQuery q = prepare(database(), QStringLiteral("DELETE FROM appointments WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q))
        return Outcome::Failed;
    if (q.numRowsAffected() == 0)
        return Outcome::NotFound;
    if (!bumpChangeCounter() || !tx.commit())
        return Outcome::Failed;
    return Outcome::Ok;
}

namespace {

qint64 adminCount(const QSqlDatabase &db)
{
    // On PostgreSQL the administrators' rows stay locked until the caller's
    // transaction ends: two servers demoting the last two administrators at
    // once take turns, and the second counts one. (SQLite has one writer.)
    const bool lock = db.driverName() == QLatin1String("QPSQL");
    QSqlQuery q = prepare(db, lock ? QStringLiteral("SELECT id FROM users WHERE user_type_id = ? FOR UPDATE")
                                   : QStringLiteral("SELECT id FROM users WHERE user_type_id = ?"));
    q.addBindValue(kAdminUserType);
    if (!run(q))
        return 0;
    qint64 count = 0;
    while (q.next())
        ++count;
    return count;
}

// A write that failed: a name taken meanwhile by another server's write
// (after our check, before our statement) is a duplicate, not a failure.
Outcome failedWrite(const QSqlQuery &q)
{
    const QString code = q.lastError().nativeErrorCode();
    return code == u"23505" || code == u"2067" ? Outcome::Duplicate : Outcome::Failed;
}

struct UserRow {
    QString name;
    qint64 type = 0;
};

// Reads a user's row in the caller's transaction: Ok, NotFound or Failed.
Outcome readUser(const QSqlDatabase &db, qint64 id, UserRow *row)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT name, user_type_id FROM users WHERE id = ?"));
    q.addBindValue(id);
    if (!run(q))
        return Outcome::Failed;
    if (!q.next())
        return Outcome::NotFound;
    *row = {text(q, 0), q.value(1).toLongLong()};
    q.finish();
    return Outcome::Ok;
}

bool hasAppointments(const QSqlDatabase &db, const char *column, qint64 id)
{
    QSqlQuery q = prepare(db,
                          QStringLiteral("SELECT 1 FROM appointments WHERE %1 = ? LIMIT 1").arg(QLatin1String(column)));
    q.addBindValue(id);
    return run(q) && q.next();
}

} // namespace

std::pair<Outcome, qint64> Store::addUser(const QString &name, qint64 userTypeId, const QByteArray &passwordHash)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return {Outcome::Failed, 0};
    if (!rowExists(db, "user_types", userTypeId))
        return {Outcome::BadReference, 0};
    if (nameTaken(db, "users", "name", name, 0))
        return {Outcome::Duplicate, 0};
    QSqlQuery q = prepare(
        db, QStringLiteral("INSERT INTO users (name, user_type_id, password_hash) VALUES (?, ?, ?) RETURNING id"));
    q.addBindValue(name);
    q.addBindValue(userTypeId);
    q.addBindValue(QString::fromLatin1(passwordHash));
    const qint64 id = insertReturningId(q);
    if (id == 0)
        return {failedWrite(q), 0};
    if (!tx.commit())
        return {Outcome::Failed, 0};
    return {Outcome::Ok, id};
}

Outcome Store::updateUser(qint64 id, const QString &name, qint64 userTypeId,
                          const std::optional<QByteArray> &passwordHash)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return Outcome::Failed;
    UserRow old;
    if (const Outcome read = readUser(db, id, &old); read != Outcome::Ok)
        return read;
    if (!rowExists(db, "user_types", userTypeId))
        return Outcome::BadReference;
    if (nameTaken(db, "users", "name", name, id))
        return Outcome::Duplicate;
    if (old.type == kAdminUserType && userTypeId != kAdminUserType && adminCount(db) <= 1)
        return Outcome::LastAdmin;
    QSqlQuery q = prepare(db, QStringLiteral("UPDATE users SET name = ?, user_type_id = ? WHERE id = ?"));
    q.addBindValue(name);
    q.addBindValue(userTypeId);
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q);
    if (passwordHash) {
        QSqlQuery pw = prepare(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"));
        pw.addBindValue(QString::fromLatin1(*passwordHash));
        pw.addBindValue(id);
        if (!run(pw) || !deleteSecrets(db, id))
            return Outcome::Failed;
    }
    // The instructor's name is part of every appointment shown.
    if (name != old.name && hasAppointments(db, "user_id", id) && !bumpChangeCounter())
        return Outcome::Failed;
    return tx.commit() ? Outcome::Ok : Outcome::Failed;
}

Outcome Store::deleteUser(qint64 id)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return Outcome::Failed;
    UserRow old;
    if (const Outcome read = readUser(db, id, &old); read != Outcome::Ok)
        return read;
    if (hasAppointments(db, "user_id", id))
        return Outcome::InUse;
    if (old.type == kAdminUserType && adminCount(db) <= 1)
        return Outcome::LastAdmin;
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM users WHERE id = ?"));
    q.addBindValue(id);
    if (!deleteSecrets(db, id) || !run(q) || !tx.commit())
        return Outcome::Failed;
    return Outcome::Ok;
}

// --- students and plates ----------------------------------------------------

// A new record; its text must stay unique.
std::pair<Outcome, qint64> Store::addRecord(const MasterDataKind &kind, const QString &text)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return {Outcome::Failed, 0};
    if (nameTaken(db, kind.table, kind.column, text, 0))
        return {Outcome::Duplicate, 0};
    QSqlQuery q = prepare(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (?) RETURNING id")
                                  .arg(QLatin1String(kind.table), QLatin1String(kind.column)));
    q.addBindValue(text);
    const qint64 id = insertReturningId(q);
    if (id == 0)
        return {failedWrite(q), 0};
    if (!tx.commit())
        return {Outcome::Failed, 0};
    return {Outcome::Ok, id};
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
        return Outcome::Failed;
    QSqlQuery old = prepare(
        db,
        QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(QLatin1String(kind.column), QLatin1String(kind.table)));
    old.addBindValue(id);
    if (!run(old))
        return Outcome::Failed;
    if (!old.next())
        return Outcome::NotFound;
    const QString oldText = text(old, 0);
    old.finish();
    if (oldText == newText)
        return tx.commit() ? Outcome::Ok : Outcome::Failed;
    if (nameTaken(db, kind.table, kind.column, newText, id))
        return Outcome::Duplicate;
    QSqlQuery q = prepare(
        db,
        QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(QLatin1String(kind.table), QLatin1String(kind.column)));
    q.addBindValue(newText);
    q.addBindValue(id);
    if (!run(q))
        return failedWrite(q);
    // The record's text is part of every appointment shown that refers to it.
    if (kind.appointmentColumn && hasAppointments(db, kind.appointmentColumn, id) && !bumpChangeCounter())
        return Outcome::Failed;
    return tx.commit() ? Outcome::Ok : Outcome::Failed;
}

Outcome Store::deleteRecord(const MasterDataKind &kind, qint64 id)
{
    const QSqlDatabase db = database();
    Transaction tx(db);
    if (!tx.isOpen())
        return Outcome::Failed;
    if (!rowExists(db, kind.table, id))
        return Outcome::NotFound;
    if (kind.appointmentColumn && hasAppointments(db, kind.appointmentColumn, id))
        return Outcome::InUse;
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1String(kind.table)));
    q.addBindValue(id);
    if (!run(q) || !tx.commit())
        return Outcome::Failed;
    return Outcome::Ok;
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
        return Outcome::Failed;
    return q.numRowsAffected() > 0 ? Outcome::Ok : Outcome::NotFound;
}
