/*
 * Wraps libsodium for the account secrets and keeps the per-name login throttle. Passwords become
 * Argon2id strings at interactive limits. Tokens are 32 random bytes in hexadecimal, and only
 * their unkeyed generic-hash digests are stored. LoginThrottle keeps a failure count and the time
 * of the last failure for each name, read through an injectable clock. recordFailure raises a
 * name's lock, lockedForMs reports how much of it is left, and recordSuccess clears it.
 */
#include "Auth.h"

#include <QDateTime>

#include <sodium.h>

#include <algorithm>

namespace kelvra::server {

namespace auth {

bool initialise()
{
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QByteArray &password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0) {
        // An empty result marks failure, and verifyPassword rejects an empty hash.
        return {};
    }
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QByteArray &password)
{
    // The string must fit with its terminator in crypto_pwhash_STRBYTES; anything longer is
    // refused before libsodium reads it.
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size())) == 0;
}

// The first call also pays for one hashPassword. Api's constructor makes that call early on a
// hashing thread.
void spendVerifyTime(const QByteArray &password)
{
    // Made once, from a random password nobody knows.
    static const QByteArray unmatchable = hashPassword(newToken());
    (void)verifyPassword(unmatchable, password);
}

QByteArray newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 64 hex digits plus the terminator that sodium_bin2hex writes.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return QByteArray(hex);
}

QByteArray tokenHash(const QByteArray &token)
{
    unsigned char digest[crypto_generichash_BYTES];
    // Unkeyed, so a token always hashes to the same value and can be looked up.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(token.constData()),
                       quint64(token.size()), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return QByteArray(hex);
}

QByteArray randomPassword(int length)
{
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray out;
    for (int i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

}  // namespace auth

LoginThrottle::LoginThrottle(Clock clock)
    : m_clock(std::move(clock))
{
}

qint64 LoginThrottle::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 LoginThrottle::lockedForMs(const QString &name) const
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.cend() || it->failures < kFreeFailures)
        return 0;
    const int over = std::min(it->failures - kFreeFailures, 10);
    // 5 failures lock for 30 s, 6 for 60 s and 7 for 120 s. At 10 failures, 30 000 << 5 = 960 000,
    // which is capped to 900 000 (15 min). Capping the shift at 10 keeps it from overflowing.
    const qint64 lock = std::min(kFirstLockMs << over, kLongestLockMs);
    // The lock counts from the last failure, and a lock that has run out gives 0.
    return std::max<qint64>(0, it->lastFailureMs + lock - now());
}

void LoginThrottle::recordFailure(const QString &name)
{
    forgetStale();
    Entry &entry = m_entries[name];
    const qint64 t = now();
    // A failure more than an hour after the previous one starts the count again at 1.
    if (entry.failures > 0 && t - entry.lastFailureMs > kForgetAfterMs)
        entry.failures = 0;
    ++entry.failures;
    entry.lastFailureMs = t;
}

void LoginThrottle::recordSuccess(const QString &name)
{
    m_entries.remove(name);
}

void LoginThrottle::forgetStale()
{
    // Keeps the table small when many different names are tried.
    if (m_entries.size() < 1000)
        return;
    const qint64 cutoff = now() - kForgetAfterMs;
    // Removes every name whose last failure is older than an hour.
    m_entries.removeIf([cutoff](const auto &it) { return it.value().lastFailureMs < cutoff; });
}

}  // namespace kelvra::server
