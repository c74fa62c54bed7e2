#pragma once

// The accounts layer: password hashes, login tokens and the guessing lockout.
//
// Accounts: Argon2id password hashes, random login tokens stored only as
// hashes, and the rules that lock out guessing a user's password.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <array>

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

namespace auth {

// How wrong passwords lock a key (a user name, a client address) out: each
// attempt counts when it is taken up for checking; after freeFailures of
// them the key waits firstLockMs from the last one, doubling with every
// further one up to longestLockMs. A count whose last attempt lies
// forgetAfterMs back starts again. While a key waits, attempts are refused
// unchecked and do not count.
struct LockPolicy {
    int freeFailures;
    qint64 firstLockMs;
    qint64 longestLockMs;
    qint64 forgetAfterMs;

    // How long a key waits after its failures-th counted attempt.
    constexpr qint64 lockMs(int failures) const
    {
        if (failures < freeFailures)
            return 0;
        qint64 lock = firstLockMs;
        for (int i = freeFailures; i < failures && lock < longestLockMs; ++i)
            lock *= 2;
        return std::min(lock, longestLockMs);
    }
};

// Per user name: five free guesses, then 30 s doubling up to 15 minutes.
inline constexpr LockPolicy kNameLock{5, 30'000, 15 * 60'000, 60 * 60'000};
// Per client address, across names: 30 wrong passwords, none more than 15
// minutes after the one before, then the same growing wait.
inline constexpr LockPolicy kAddressLock{30, 30'000, 15 * 60'000, 15 * 60'000};

} // namespace auth
