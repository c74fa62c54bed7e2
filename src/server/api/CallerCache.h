#pragma once

// What the change poll needs, kept in memory so that a network thread can
// answer it without the database: the callers behind token hashes checked
// against the database lately, and the change counter as last read. The
// Api forgets them at once when it changes users or writes, and when it
// hears that another writer changed users or tokens. What another writer
// changed shows in one of two ways: where the database's changes are
// watched (ChangeWatch), the counter is kept with the stamp it was read at
// and trusted only while the watch still shows that stamp; where they are
// not, it is trusted for a short time only and then read again. Callers are
// read again after a short time either way. Thread-safe.

#include "auth/Auth.h"
#include "store/ChangeWatch.h"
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

    std::optional<Caller> caller(const auth::TokenDigest &token) const;
    // checkedAt: usersGeneration() before the caller was read from the
    // database; a caller read before users changed is not kept.
    void rememberCaller(const auth::TokenDigest &token, const Caller &caller, quint64 checkedAt);
    // After a change of users or passwords.
    void forgetCallers();
    // Moves with every forgetCallers(): what was kept under another value
    // may belong to users that changed.
    quint64 usersGeneration() const;

    // The counter while it is trusted. With current (the database's stamp
    // now): when it was read at that stamp; without: when it was read
    // lately.
    std::optional<qint64> counter(const std::optional<ChangeWatch::Stamp> &current) const;
    // The change poll's reply for the counter, while it is trusted.
    std::optional<QByteArray> pollReply(const std::optional<ChangeWatch::Stamp> &current) const;
    // readAt: the database's stamp taken before the counter was read, when
    // its commits are watched.
    void setCounter(qint64 value, const std::optional<ChangeWatch::Stamp> &readAt);
    // Whether the counter was read at this stamp (nothing was committed
    // since); false while a write is under way.
    bool isReadAt(const ChangeWatch::Stamp &stamp) const;
    // While a write may move the counter and until setCounter() again.
    void suspendCounter();

private:
    struct Entry {
        Caller caller;
        Clock::time_point checkedAt;
    };
    bool trusted(const std::optional<ChangeWatch::Stamp> &current) const; // m_lock held
    mutable std::shared_mutex m_lock;
    QHash<QByteArray, Entry> m_callers; // by the token's digest
    quint64 m_usersGeneration = 0;
    qint64 m_counter = 0;
    QByteArray m_pollReply;
    std::optional<Clock::time_point> m_counterReadAt;
    std::optional<ChangeWatch::Stamp> m_counterStamp;
};
