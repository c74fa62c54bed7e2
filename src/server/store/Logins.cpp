// Logging in: a user's credentials, the counts of password checks that lock
// out guessing, device proofs, and storing the token of a login that
// succeeded.

#include "Sql.h"
#include "Store.h"
#include "Transaction.h"
#include "auth/Auth.h"

#include <QSqlDatabase>

using namespace store;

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
    Statement q = prepare(db, &table == &kNameAttempts ? names : addresses);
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
    Statement q = prepare(db, QStringLiteral("UPDATE %1 SET failures = failures - 1 WHERE %2 = ? AND failures > 0")
                                  .arg(QLatin1String(table.name), QLatin1String(table.key)));
    q.addBindValue(key);
    return run(q);
}

Outcome forgetStaleAttempts(const QSqlDatabase &db, const AttemptTable &table, qint64 nowMs)
{
    Statement q = prepare(db,
                          QStringLiteral("DELETE FROM %1 WHERE last_failure_ms < ?").arg(QLatin1String(table.name)));
    q.addBindValue(nowMs - table.policy.forgetAfterMs);
    return run(q) ? Outcome::Ok : failure(q);
}

// What a login's write answers (Store::Attempt, Store::TokenWrite) for its
// outcome: ok, notFound (the write's own refusal), Busy, or Failed for any
// other.
template <typename Answer>
Answer answer(Outcome outcome, Answer ok, Answer notFound)
{
    switch (outcome) {
    case Outcome::Ok:
        return ok;
    case Outcome::NotFound:
        return notFound;
    case Outcome::Busy:
        return Answer::Busy;
    default:
        return Answer::Failed;
    }
}

// Counts a check against a valid proof of its user: Ok, NotFound when the
// proof is unknown, another user's, expired or under a check already (then
// the login counts as one without a proof), Busy or Failed.
Outcome countOnProof(const QSqlDatabase &db, const ProofClaim &proof)
{
    Statement q = prepare(db, QStringLiteral("UPDATE device_proofs SET checks = checks + 1"
                                             " WHERE proof_hash = ? AND user_id = ? AND issued_at >= ? AND checks < 1"
                                             " RETURNING proof_hash"));
    q.addBindValue(QString::fromLatin1(proof.hash));
    q.addBindValue(proof.userId);
    q.addBindValue(proof.issuedAfter);
    if (!run(q))
        return failure(q);
    // The index finds the row by the hash; the hash is compared again in
    // constant time.
    return q.next() && auth::equalInConstantTime(q.value(0).toString().toLatin1(), proof.hash) ? Outcome::Ok
                                                                                               : Outcome::NotFound;
}

// Issues a proof for the user in place of the one used (if any), and keeps
// the user's newest kDeviceProofsPerUser.
Outcome issueProof(const QSqlDatabase &db, qint64 userId, const QByteArray &newHash, const QByteArray &usedHash,
                   qint64 now)
{
    if (!usedHash.isEmpty()) {
        Statement used = prepare(db, QStringLiteral("DELETE FROM device_proofs WHERE proof_hash = ?"));
        used.addBindValue(QString::fromLatin1(usedHash));
        if (!run(used))
            return failure(used);
    }
    Statement add = prepare(db, QStringLiteral("INSERT INTO device_proofs (proof_hash, user_id, issued_at, checks)"
                                               " VALUES (?, ?, ?, 0)"));
    add.addBindValue(QString::fromLatin1(newHash));
    add.addBindValue(userId);
    add.addBindValue(now);
    if (!run(add))
        return failure(add);
    Statement trim = prepare(db, QStringLiteral("DELETE FROM device_proofs WHERE user_id = ? AND proof_hash NOT IN"
                                                " (SELECT proof_hash FROM device_proofs WHERE user_id = ?"
                                                " ORDER BY id DESC LIMIT %1)")
                                     .arg(kDeviceProofsPerUser));
    trim.addBindValue(userId);
    trim.addBindValue(userId);
    return run(trim) ? Outcome::Ok : failure(trim);
}

} // namespace

std::optional<Credentials> Store::credentials(const QString &userName, bool *failed)
{
    // A login is the first request after a database restart as often as not.
    std::optional<Statement> q = lookUp(
        QStringLiteral("SELECT id, name, user_type_id, password_hash FROM users WHERE name = ?"), userName, failed);
    if (!q || !q->next())
        return std::nullopt;
    return Credentials{q->value(0).toLongLong(), text(*q, 1), q->value(2).toLongLong(), q->value(3).toByteArray()};
}

Store::Attempt Store::countLoginAttempt(const QString &userName, const QString &address, qint64 nowMs,
                                        const ProofClaim &proof)
{
    const QSqlDatabase db = database();
    bool onProof = false;
    // NotFound: the name or the address waits (and what was counted is taken back).
    const Outcome counted = inWriteTransaction(db, [&] {
        onProof = false;
        // The proof or the address first, the name second, on every server:
        // two logins never wait for each other's rows the other way round.
        if (!proof.hash.isEmpty() && proof.userId > 0) {
            const Outcome o = countOnProof(db, proof);
            if (o != Outcome::Ok && o != Outcome::NotFound)
                return o;
            onProof = o == Outcome::Ok;
        }
        if (!onProof) {
            if (const Outcome o = countAttempt(db, kAddressAttempts, address, nowMs); o != Outcome::Ok)
                return o;
        }
        if (const Outcome o = countAttempt(db, kNameAttempts, userName, nowMs); o != Outcome::Ok)
            return o;
        // Keeps the tables small when many different names are tried.
        for (const AttemptTable *table : {&kAddressAttempts, &kNameAttempts}) {
            if (const Outcome forgotten = forgetStaleAttempts(db, *table, nowMs); forgotten != Outcome::Ok)
                return forgotten;
        }
        return Outcome::Ok;
    });
    const Attempt attempt = answer(counted, Attempt::Counted, Attempt::Locked);
    return attempt == Attempt::Counted && onProof ? Attempt::CountedOnProof : attempt;
}

bool Store::uncountLoginAttempt(const QString &userName, const QString &address, const QByteArray &proofHash)
{
    const QSqlDatabase db = database();
    const Outcome uncounted = inWriteTransaction(db, [&] {
        bool done = false;
        if (proofHash.isEmpty()) {
            done = uncountAttempt(db, kAddressAttempts, address);
        } else {
            Statement q = prepare(
                db, QStringLiteral("UPDATE device_proofs SET checks = checks - 1 WHERE proof_hash = ? AND checks > 0"));
            q.addBindValue(QString::fromLatin1(proofHash));
            done = run(q);
        }
        done = done && uncountAttempt(db, kNameAttempts, userName);
        return done ? Outcome::Ok : Outcome::Failed;
    });
    return uncounted == Outcome::Ok;
}

Outcome Store::dropDeviceProof(const QByteArray &proofHash)
{
    Statement q = prepare(database(), QStringLiteral("DELETE FROM device_proofs WHERE proof_hash = ?"));
    q.addBindValue(QString::fromLatin1(proofHash));
    return run(q) ? Outcome::Ok : failure(q);
}

Store::TokenWrite Store::addLoginToken(qint64 userId, const QByteArray &verifiedHash, const QByteArray &tokenHash,
                                       qint64 now, const QString &userName, const QString &address,
                                       const QByteArray &newProofHash, const QByteArray &usedProofHash)
{
    return addLoginSecret("tokens", "token_hash", userId, verifiedHash, tokenHash, now, userName, address, newProofHash,
                          usedProofHash);
}

Store::TokenWrite Store::addPhoneSession(qint64 userId, const QByteArray &verifiedHash, const QByteArray &sessionHash,
                                         qint64 now, const QString &userName, const QString &address)
{
    return addLoginSecret("phone_sessions", "session_hash", userId, verifiedHash, sessionHash, now, userName, address);
}

Store::TokenWrite Store::addLoginSecret(const char *table, const char *hashColumn, qint64 userId,
                                        const QByteArray &verifiedHash, const QByteArray &tokenHash, qint64 now,
                                        const QString &userName, const QString &address, const QByteArray &newProofHash,
                                        const QByteArray &usedProofHash)
{
    const QSqlDatabase db = database();
    // NotFound: the user is gone or has another password hash.
    const Outcome added = inWriteTransaction(db, [&] {
        // On PostgreSQL the user's row stays locked against a password change
        // on another server until this commits; one committed before is seen
        // here, and one after it deletes the new token with the others.
        Statement q = prepare(
            db, QStringLiteral("INSERT INTO %2 (%3, user_id, created_at, last_used_at)"
                               " SELECT CAST(? AS TEXT), id, CAST(? AS BIGINT), CAST(? AS BIGINT) FROM users"
                               " WHERE id = ? AND password_hash = ?%1")
                    .arg(m_engine == Engine::Postgresql ? QLatin1String(" FOR SHARE") : QLatin1String(),
                         QLatin1String(table), QLatin1String(hashColumn)));
        q.addBindValue(QString::fromLatin1(tokenHash));
        q.addBindValue(now);
        q.addBindValue(now);
        q.addBindValue(userId);
        q.addBindValue(QString::fromLatin1(verifiedHash));
        if (!run(q))
            return failure(q);
        if (q.numRowsAffected() != 1)
            return Outcome::NotFound;
        if (!newProofHash.isEmpty()) {
            if (const Outcome o = issueProof(db, userId, newProofHash, usedProofHash, now); o != Outcome::Ok)
                return o;
        }
        Statement clear = prepare(db, QStringLiteral("DELETE FROM login_failures WHERE name = ?"));
        clear.addBindValue(userName);
        if (!run(clear))
            return failure(clear);
        // A login on a proof was not counted against its address.
        if (!usedProofHash.isEmpty())
            return Outcome::Ok;
        return uncountAttempt(db, kAddressAttempts, address) ? Outcome::Ok : Outcome::Failed;
    });
    return answer(added, TokenWrite::Added, TokenWrite::PasswordChanged);
}
