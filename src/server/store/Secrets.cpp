// Secrets kept as hashes: login tokens and calendar feed secrets, and who is
// behind them; the end of device proofs (the rest in Logins.cpp).

#include "Queries.h"
#include "Sql.h"
#include "Store.h"
#include "auth/Auth.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace store;

namespace {

// A table of secrets kept as hashes, each ending when unused for
// kTokenIdleSeconds: login tokens and calendar feed secrets.
struct SecretTable {
    const char *name;
    const char *hashColumn;
};
constexpr SecretTable kTokens{"tokens", "token_hash"};
constexpr SecretTable kFeedSecrets{"feed_secrets", "secret_hash"};
constexpr SecretTable kPhoneSessions{"phone_sessions", "session_hash"};
// Device proofs end kDeviceProofSeconds after they were issued, used or not.
constexpr SecretTable kDeviceProofs{"device_proofs", "proof_hash"};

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
        Statement del = prepare(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(name, column));
        del.addBindValue(QString::fromLatin1(hash));
        run(del);
        return false;
    }
    // An hour's precision is plenty for a 30-day limit and saves a write per poll.
    if (now - lastUsed > 3600) {
        const NoLockWait noWait(db, lockWait);
        Statement touch = prepare(db, QStringLiteral("UPDATE %1 SET last_used_at = ? WHERE %2 = ?").arg(name, column));
        touch.addBindValue(now);
        touch.addBindValue(QString::fromLatin1(hash));
        run(touch);
    }
    return true;
}

} // namespace

Outcome store::deleteSecrets(const QSqlDatabase &db, qint64 userId)
{
    // A user's device proofs end with the password they proved, like the tokens.
    for (const SecretTable &table : {kTokens, kFeedSecrets, kPhoneSessions, kDeviceProofs}) {
        Statement q = prepare(db, QStringLiteral("DELETE FROM %1 WHERE user_id = ?").arg(QLatin1String(table.name)));
        q.addBindValue(userId);
        if (!run(q))
            return failure(q);
    }
    return Outcome::Ok;
}

// --- login tokens --------------------------------------------------------------

std::optional<Caller> Store::caller(const QByteArray &tokenHash, qint64 now, bool *failed)
{
    // Every request with a token starts here: the place to notice that the
    // database server restarted and to open a new session.
    std::optional<Statement> q = lookUp(QStringLiteral("SELECT t.user_id, t.last_used_at, u.user_type_id FROM tokens t"
                                                       " JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?"),
                                        QString::fromLatin1(tokenHash), failed);
    if (!q || !q->next())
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
        Statement q = prepare(database(),
                              QStringLiteral("DELETE FROM %1 WHERE last_used_at < ?").arg(QLatin1String(table.name)));
        q.addBindValue(now - kTokenIdleSeconds);
        run(q);
    }
    Statement sessions = prepare(database(), QStringLiteral("DELETE FROM phone_sessions WHERE last_used_at < ?"
                                                            " OR created_at < ?"));
    sessions.addBindValue(now - kPhoneSessionIdleSeconds);
    sessions.addBindValue(now - kPhoneSessionLifetimeSeconds);
    run(sessions);
    Statement writes = prepare(database(), QStringLiteral("DELETE FROM phone_writes WHERE done_at < ?"));
    writes.addBindValue(now - kPhoneWriteMemorySeconds);
    run(writes);
    Statement proofs = prepare(database(), QStringLiteral("DELETE FROM device_proofs WHERE issued_at < ?"));
    proofs.addBindValue(now - kDeviceProofSeconds);
    run(proofs);
}

// --- the phone view's sessions -----------------------------------------------

std::optional<PhoneCaller> Store::phoneCaller(const QByteArray &sessionHash, qint64 now, bool *failed)
{
    std::optional<Statement> q = lookUp(QStringLiteral("SELECT p.user_id, p.created_at, p.last_used_at,"
                                                       " u.user_type_id, u.name, p.session_hash"
                                                       " FROM phone_sessions p JOIN users u ON u.id = p.user_id"
                                                       " WHERE p.session_hash = ?"),
                                        QString::fromLatin1(sessionHash), failed);
    if (!q || !q->next() || !auth::equalInConstantTime(q->value(5).toString().toLatin1(), sessionHash))
        return std::nullopt;
    const PhoneCaller who{{q->value(0).toLongLong(), q->value(3).toLongLong() == kAdminUserType}, text(*q, 4)};
    const qint64 created = q->value(1).toLongLong();
    const qint64 lastUsed = q->value(2).toLongLong();
    q->finish();
    const QSqlDatabase db = database();
    if (now - created > kPhoneSessionLifetimeSeconds || now - lastUsed > kPhoneSessionIdleSeconds) {
        const NoLockWait noWait(db, m_lockWait);
        deletePhoneSession(sessionHash);
        return std::nullopt;
    }
    // A minute's precision is plenty for a limit of days.
    if (now - lastUsed > 60) {
        const NoLockWait noWait(db, m_lockWait);
        Statement touch = prepare(db,
                                  QStringLiteral("UPDATE phone_sessions SET last_used_at = ? WHERE session_hash = ?"));
        touch.addBindValue(now);
        touch.addBindValue(QString::fromLatin1(sessionHash));
        run(touch);
    }
    return who;
}

bool Store::deletePhoneSession(const QByteArray &sessionHash)
{
    Statement q = prepare(database(), QStringLiteral("DELETE FROM phone_sessions WHERE session_hash = ?"));
    q.addBindValue(QString::fromLatin1(sessionHash));
    return run(q);
}

// --- calendar feeds ----------------------------------------------------------

Outcome Store::setFeedSecret(qint64 userId, const QByteArray &secretHash, qint64 now)
{
    Statement q = prepare(database(),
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
    Statement q = prepare(database(), QStringLiteral("DELETE FROM feed_secrets WHERE user_id = ?"));
    q.addBindValue(userId);
    return run(q) ? Outcome::Ok : failure(q);
}

bool Store::feedCreatedAt(qint64 userId, std::optional<qint64> *createdAt)
{
    Statement q = prepare(database(), QStringLiteral("SELECT created_at FROM feed_secrets WHERE user_id = ?"));
    q.addBindValue(userId);
    if (!run(q))
        return false;
    *createdAt = q.next() ? std::optional<qint64>(q.value(0).toLongLong()) : std::nullopt;
    return true;
}

std::optional<FeedOwner> Store::feedOwner(const QByteArray &secretHash, qint64 now, bool *failed)
{
    std::optional<Statement> q = lookUp(QStringLiteral("SELECT f.user_id, f.secret_hash, f.last_used_at, u.name"
                                                       " FROM feed_secrets f JOIN users u ON u.id = f.user_id"
                                                       " WHERE f.secret_hash = ?"),
                                        QString::fromLatin1(secretHash), failed);
    // The index finds the row by the hash; the hash itself is compared
    // again in constant time.
    if (!q || !q->next() || !auth::equalInConstantTime(q->value(1).toString().toLatin1(), secretHash))
        return std::nullopt;
    const FeedOwner owner{q->value(0).toLongLong(), text(*q, 3)};
    const qint64 lastUsed = q->value(2).toLongLong();
    q->finish();
    if (!keepAlive(database(), kFeedSecrets, secretHash, lastUsed, now, m_lockWait))
        return std::nullopt;
    return owner;
}
