// The Store's connection: opening it, the session's settings, noticing a lost
// PostgreSQL session, and the change counter. The schema is in Schema.cpp,
// each resource's queries in a file of its own (Appointments.cpp, Users.cpp,
// MasterData.cpp, Settings.cpp, Secrets.cpp, Logins.cpp, SchoolCopy.cpp).

#include "Store.h"

#include "Database.h"
#include "Sql.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace store;

namespace {

QAtomicInteger<int> connectionCounter;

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

bool Store::openForReading(const DatabaseLocation &location, QString *error)
{
    close();
    m_engine = location.engine;
    m_location = location;
    if (!openConnection(location, m_connectionName, error))
        return false;
    QString why;
    if (!configureSession(&why)
        || (m_engine == Engine::Sqlite && !QSqlQuery(database()).exec(QStringLiteral("PRAGMA query_only=ON")))) {
        *error = QStringLiteral("cannot set up %1: %2").arg(location.display(), why);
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

std::optional<Statement> Store::lookUp(const QString &sql, const QVariant &key, bool *failed)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Statement q = prepare(database(), sql);
        q.addBindValue(key);
        if (run(q))
            return q;
        if (attempt > 0 || !reconnected())
            break;
    }
    if (failed)
        *failed = true;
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

std::optional<qint64> Store::changeCounter()
{
    Statement q = prepare(database(), QStringLiteral("SELECT value FROM counters WHERE name = 'changes'"));
    if (!run(q) || !q.next())
        return std::nullopt;
    bool number = false;
    const qint64 value = q.value(0).toLongLong(&number);
    return number ? std::optional<qint64>(value) : std::nullopt;
}

Outcome Store::bumpChangeCounter()
{
    Statement q = prepare(database(), QStringLiteral("UPDATE counters SET value = value + 1 WHERE name = 'changes'"));
    return run(q) ? Outcome::Ok : failure(q);
}

qint64 Store::dataVersion()
{
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}
