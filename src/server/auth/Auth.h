#pragma once

// The accounts layer: password hashes, login tokens and the guessing throttle.
//
// Accounts: Argon2id password hashes, random login tokens stored only as
// hashes, and the throttle that slows down guessing a user's password.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <memory>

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
// The same hash as bytes, for memory.
using TokenDigest = std::array<unsigned char, 32>;
TokenDigest tokenDigest(QByteArrayView token);
// True when a and b hold the same bytes; the time taken depends on their
// lengths only, never on where they differ.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b);
// A random password of letters and digits, for demo accounts.
QByteArray randomPassword(int length = 16);

} // namespace auth

// Where a LoginThrottle keeps its counts: in memory for one server, in the
// database when several servers share it (see Store).
class LoginFailureLog {
public:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    virtual ~LoginFailureLog() = default;
    virtual Entry find(const QString &name) = 0;
    // One more failure at nowMs; a count whose last failure is older than
    // forgetAfterMs starts again at one.
    virtual void addFailure(const QString &name, qint64 nowMs, qint64 forgetAfterMs) = 0;
    virtual void forget(const QString &name) = 0;
};

// Counts failed logins per user name and locks a name for a while after
// repeated failures; the lock grows with further failures. Not thread-safe.
class LoginThrottle final {
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    // log must outlive the throttle; without one the counts stay in memory.
    explicit LoginThrottle(Clock clock = {}, LoginFailureLog *log = nullptr);
    ~LoginThrottle();

    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kFirstLockMs = 30'000;
    static constexpr qint64 kLongestLockMs = 15 * 60'000;
    static constexpr qint64 kForgetAfterMs = 60 * 60'000;

    // Milliseconds until the name may try again; 0 when it may try now.
    qint64 lockedForMs(const QString &name);
    void recordFailure(const QString &name);
    void recordSuccess(const QString &name);

private:
    qint64 now() const;

    Clock m_clock;
    std::unique_ptr<LoginFailureLog> m_ownLog;
    LoginFailureLog *m_log;
};
