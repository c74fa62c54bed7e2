// The Store's schema: the migrations that build it step by step on either
// engine, and the list of the tables they leave (for copying a school),
// kept side by side so that they change together.

#include "Schema.h"

#include "ChangeListener.h"
#include "Seed.h"
#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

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
    {"users", "id, name, user_type_id, password_hash", true},
    {"tokens", "token_hash, user_id, created_at, last_used_at", false},
    {"feed_secrets", "user_id, secret_hash, created_at, last_used_at", false},
    {"device_proofs", "id, proof_hash, user_id, issued_at, checks", true},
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

QString forEngine(QString sql, Engine engine)
{
    const bool sqlite = engine == Engine::Sqlite;
    // SQLite numbers rows of an INTEGER PRIMARY KEY itself (and its INTEGER is 64 bits).
    sql.replace(QLatin1String("%ID%"), sqlite ? QLatin1String("INTEGER PRIMARY KEY")
                                              : QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("%INT64%"), sqlite ? QLatin1String("INTEGER") : QLatin1String("BIGINT"));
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
