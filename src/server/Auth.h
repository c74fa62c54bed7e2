#pragma once

// Accounts: Argon2id password hashes, random login tokens stored only as
// hashes, and the throttle that slows down guessing a user's password.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace kelvra::server {

namespace auth {

// Initialises libsodium; false when no secure random source is available.
bool initialise();

// Argon2id hash in libsodium's string form. Slow by design (a large fraction
// of a second): never call it on the thread that serves requests.
QByteArray hashPassword(const QByteArray &password);
// Slow like hashPassword.
bool verifyPassword(const QByteArray &hash, const QByteArray &password);
// Spends the time of one verification against a hash that matches nothing,
// so that an unknown user name answers as slowly as a wrong password.
void spendVerifyTime(const QByteArray &password);

// A fresh login token: 32 random bytes as 64 hexadecimal characters.
QByteArray newToken();
// What the database keeps of a token (BLAKE2b-256, hexadecimal).
QByteArray tokenHash(const QByteArray &token);
// A random password of letters and digits, for demo accounts.
QByteArray randomPassword(int length = 16);

}  // namespace auth

// Counts failed logins per user name and locks a name for a while after
// repeated failures; the lock grows with further failures. Not thread-safe.
class LoginThrottle final {
public:
    using Clock = std::function<qint64()>;  // milliseconds since the epoch

    explicit LoginThrottle(Clock clock = {});

    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kFirstLockMs = 30'000;
    static constexpr qint64 kLongestLockMs = 15 * 60'000;
    static constexpr qint64 kForgetAfterMs = 60 * 60'000;

    // Milliseconds until the name may try again; 0 when it may try now.
    qint64 lockedForMs(const QString &name) const;
    void recordFailure(const QString &name);
    void recordSuccess(const QString &name);

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    qint64 now() const;
    void forgetStale();

    Clock m_clock;
    QHash<QString, Entry> m_entries;
};

}  // namespace kelvra::server
