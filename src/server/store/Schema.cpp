// The Store's schema: the migrations that build it step by step on either
// engine, and the list of the tables they leave (for copying a school),
// kept side by side so that they change together.

#include "Schema.h"

#include "ChangeListener.h"
#include "Seed.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

using namespace store;

namespace {

// Each migration moves the schema from version i to i + 1. Statements are
// written once for both engines: %ID% is an integer primary key that numbers
// new rows itself, %INT64% a 64-bit integer column.
struct Migration {
    QStringList statements;
    bool (*after)(QSqlDatabase &db) = nullptr;
    // SQLite: rebuilds tables, which asks for foreign keys off around its
    // transaction (they are checked before its commit).
    bool rebuildsTables = false;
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

// The tables whose id column numbers new rows. A change here asks for one in
// kSchoolTables below.
const char *const kNumberedTables[] = {"user_types",     "users",          "students",  "plates",      "lesson_types",
                                       "activity_types", "meeting_places", "durations", "appointments"};

// SQLite: ids never come back. An INTEGER PRIMARY KEY without AUTOINCREMENT
// takes the highest id in use plus one, so the id of the newest row deleted
// would be given again; with it, SQLite keeps the highest id ever given in
// sqlite_sequence. A column cannot be changed in place: each table is made
// anew from its own definition, its rows and indexes taken over. PostgreSQL's
// identity sequences never go back anyway.
bool numberRowsOnce(QSqlDatabase &db)
{
    if (db.driverName() == QLatin1String("QPSQL"))
        return true;
    QSqlQuery q(db);
    for (const char *table : kNumberedTables) {
        const QString name = QLatin1String(table);
        q.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
        q.addBindValue(name);
        if (!q.exec() || !q.next()) {
            logDatabaseError(q);
            return false;
        }
        QString definition = q.value(0).toString();
        q.finish();
        if (definition.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive))
            continue;
        const QString key = QStringLiteral("id INTEGER PRIMARY KEY");
        const QString head = QStringLiteral("CREATE TABLE %1 ").arg(name);
        if (!definition.startsWith(head) || !definition.contains(key))
            return false;
        definition.replace(0, head.size(), QStringLiteral("CREATE TABLE %1_renumbered ").arg(name));
        definition.replace(definition.indexOf(key), key.size(), key + QStringLiteral(" AUTOINCREMENT"));
        QStringList indexes;
        q.prepare(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"));
        q.addBindValue(name);
        if (!q.exec()) {
            logDatabaseError(q);
            return false;
        }
        while (q.next())
            indexes.append(q.value(0).toString());
        q.finish();
        QStringList statements = {
            definition,
            QStringLiteral("INSERT INTO %1_renumbered SELECT * FROM %1").arg(name),
            QStringLiteral("DROP TABLE %1").arg(name),
            QStringLiteral("ALTER TABLE %1_renumbered RENAME TO %1").arg(name),
        };
        statements += indexes;
        for (const QString &sql : std::as_const(statements)) {
            if (!q.exec(sql)) {
                logDatabaseError(q);
                return false;
            }
        }
    }
    // Every reference still finds its row.
    if (!q.exec(QStringLiteral("PRAGMA foreign_key_check")) || q.next())
        return false;
    return true;
}

// A change here asks for one in kSchoolTables below.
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
        // Nothing a user does is lost: each appointment, student, user and
        // plate counts its changes (a writer that names the version it saw
        // changes nothing that changed since) and keeps who made the last
        // one; a deleted appointment is kept for a while, marked; and every
        // change of an appointment leaves a line of history.
        {{
            QStringLiteral("ALTER TABLE appointments ADD COLUMN version %INT64% NOT NULL DEFAULT 1"),
            QStringLiteral("ALTER TABLE appointments ADD COLUMN changed_by TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE appointments ADD COLUMN changed_at %INT64% NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE appointments ADD COLUMN deleted_at %INT64%"),
            QStringLiteral("ALTER TABLE appointments ADD COLUMN deleted_by TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE students ADD COLUMN version %INT64% NOT NULL DEFAULT 1"),
            QStringLiteral("ALTER TABLE students ADD COLUMN changed_by TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE students ADD COLUMN changed_at %INT64% NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE plates ADD COLUMN version %INT64% NOT NULL DEFAULT 1"),
            QStringLiteral("ALTER TABLE plates ADD COLUMN changed_by TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE plates ADD COLUMN changed_at %INT64% NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE users ADD COLUMN version %INT64% NOT NULL DEFAULT 1"),
            QStringLiteral("ALTER TABLE users ADD COLUMN changed_by TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE users ADD COLUMN changed_at %INT64% NOT NULL DEFAULT 0"),
            // No reference to appointments or users: the history outlives both.
            // Its lines are numbered per appointment and kept together, by
            // appointment (on SQLite without a rowid): a change writes one
            // page of it, and an appointment's lines are read in one range.
            QStringLiteral("CREATE TABLE appointment_history (appointment_id %INT64% NOT NULL,"
                           " line INTEGER NOT NULL, at %INT64% NOT NULL, user_id %INT64% NOT NULL,"
                           " user_name TEXT NOT NULL, action TEXT NOT NULL, owner_id %INT64% NOT NULL,"
                           " changes TEXT NOT NULL, PRIMARY KEY (appointment_id, line))%WITHOUT_ROWID%"),
            QStringLiteral("CREATE INDEX appointments_deleted ON appointments(deleted_at)"),
        }},
        // Ids are never given twice.
        {{}, &numberRowsOnce, true},
        // The phone view: its sessions (as hashes, like tokens) and the ids
        // of the writes it has done, so that a write sent again is done once.
        {{
            QStringLiteral("CREATE TABLE phone_sessions (session_hash TEXT PRIMARY KEY,"
                           " user_id %INT64% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " created_at %INT64% NOT NULL, last_used_at %INT64% NOT NULL)"),
            QStringLiteral("CREATE INDEX phone_sessions_by_user ON phone_sessions(user_id)"),
            QStringLiteral("CREATE TABLE phone_writes (user_id %INT64% NOT NULL REFERENCES users(id)"
                           " ON DELETE CASCADE, write_id TEXT NOT NULL, done_at %INT64% NOT NULL,"
                           " PRIMARY KEY (user_id, write_id))"),
        }},
        // Device proofs: what a device that gave a user's right password
        // presents at its next login, as their hashes; the newest have the
        // highest ids. checks counts the logins with the proof under way
        // (one at a time).
        {{
            QStringLiteral("CREATE TABLE device_proofs (id %ID%, proof_hash TEXT NOT NULL UNIQUE,"
                           " user_id %INT64% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " issued_at %INT64% NOT NULL, checks INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE INDEX device_proofs_by_user ON device_proofs(user_id, id)"),
        }},
    };
    return list;
}

// The tables as the migrations above leave them, each after the tables it
// refers to, with every column. Keep in step with the migrations.
const SchoolTable kSchoolTables[] = {
    {"user_types", "id, name", true},
    {"users", "id, name, user_type_id, password_hash, version, changed_by, changed_at", true},
    {"tokens", "token_hash, user_id, created_at, last_used_at", false},
    {"feed_secrets", "user_id, secret_hash, created_at, last_used_at", false},
    {"device_proofs", "id, proof_hash, user_id, issued_at, checks", true},
    {"students", "id, name, version, changed_by, changed_at", true},
    {"plates", "id, plate, version, changed_by, changed_at", true},
    {"lesson_types", "id, name, icon", true},
    {"activity_types", "id, name, color, icon, practical", true},
    {"meeting_places", "id, name, icon", true},
    {"durations", "id, minutes", true},
    {"appointments",
     "id, student_id, day, start_time, minutes, lesson_type_id, activity_type_id, user_id, meeting_place_id,"
     " note, paid, version, changed_by, changed_at, deleted_at, deleted_by",
     true},
    {"appointment_history", "appointment_id, line, at, user_id, user_name, action, owner_id, changes", false},
    {"counters", "name, value", false},
    {"login_failures", "name, failures, last_failure_ms", false},
    {"login_address_failures", "address, failures, last_failure_ms", false},
    {"phone_sessions", "session_hash, user_id, created_at, last_used_at", false},
    {"phone_writes", "user_id, write_id, done_at", false},
};

QString forEngine(QString sql, Engine engine)
{
    const bool sqlite = engine == Engine::Sqlite;
    // SQLite numbers rows of an INTEGER PRIMARY KEY itself (and its INTEGER is
    // 64 bits); with AUTOINCREMENT it never gives an id twice (the tables of
    // the first schema are rebuilt so by a later migration).
    sql.replace(QLatin1String("%ID%"), sqlite ? QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT")
                                              : QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("%INT64%"), sqlite ? QLatin1String("INTEGER") : QLatin1String("BIGINT"));
    sql.replace(QLatin1String("%WITHOUT_ROWID%"), sqlite ? QLatin1String(" WITHOUT ROWID") : QLatin1String(""));
    return sql;
}

} // namespace

std::span<const SchoolTable> store::schoolTables()
{
    return kSchoolTables;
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
        // Off only outside a transaction; on again whatever the outcome.
        const bool keysOff = step.rebuildsTables && m_engine == Engine::Sqlite;
        if (keysOff)
            q.exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
        const auto keysOn = qScopeGuard([&] {
            if (keysOff)
                QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        });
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
