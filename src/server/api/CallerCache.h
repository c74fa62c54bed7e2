#pragma once

// What the change poll needs, kept in memory so that a network thread can
// answer it without the database: the callers behind token hashes checked
// against the database lately, and the change counter as last read. Both
// are trusted for a short time only and then read from the database again,
// so that what another writer of the same database changed shows within
// that time; the Api forgets them at once when it changes users or writes.
// Thread-safe.

#include "store/Store.h"

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <optional>
#include <shared_mutex>

class CallerCache final {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kCallerTrust{10};
    static constexpr std::chrono::milliseconds kCounterTrust{1000};
    static constexpr qsizetype kMaxCallers = 100'000;

    std::optional<Caller> caller(const QByteArray &tokenHash) const;
    void rememberCaller(const QByteArray &tokenHash, const Caller &caller);
    // After a change of users or passwords.
    void forgetCallers();
    // Moves with every forgetCallers(): what was kept under another value
    // may belong to users that changed.
    quint64 usersGeneration() const;

    std::optional<qint64> counter() const;
    // The change poll's reply for the counter, while it is trusted.
    std::optional<QByteArray> pollReply() const;
    void setCounter(qint64 value);
    // While a write may move the counter and until setCounter() again.
    void suspendCounter();

private:
    struct Entry {
        Caller caller;
        Clock::time_point checkedAt;
    };
    mutable std::shared_mutex m_lock;
    QHash<QByteArray, Entry> m_callers;
    quint64 m_usersGeneration = 0;
    qint64 m_counter = 0;
    QByteArray m_pollReply;
    std::optional<Clock::time_point> m_counterReadAt;
};
