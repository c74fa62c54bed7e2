/*
 * Keeps both caches under one shared mutex: reads take it shared and every change takes it
 * exclusive. A caller read from the database is dropped if its generation is older than the
 * current one, so forgetCallers() also shuts out reads already under way. The counter and its
 * ready-made poll reply are served only while trusted() holds; setCounter() makes that true and
 * suspendCounter() makes it false.
 */
#include "CallerCache.h"

#include <mutex>

namespace {

QByteArray keyOf(const auth::TokenDigest &token)
{
    // Wraps the digest's bytes without copying, so the key is only good while token lives; it is
    // used for lookups, never for storage.
    return QByteArray::fromRawData(reinterpret_cast<const char *>(token.data()), qsizetype(token.size()));
}

} // namespace

std::optional<Caller> CallerCache::caller(const auth::TokenDigest &token) const
{
    const std::shared_lock lock(m_lock);
    const auto it = m_callers.constFind(keyOf(token));
    if (it == m_callers.cend() || Clock::now() - it->checkedAt > kCallerTrust)
        return std::nullopt;
    return it->caller;
}

void CallerCache::rememberCaller(const auth::TokenDigest &token, const Caller &caller, quint64 checkedAt)
{
    const std::unique_lock lock(m_lock);
    // Example: the caller was read under generation 3 and forgetCallers() has since moved it to 4,
    // so that caller is not kept.
    if (checkedAt != m_usersGeneration)
        return;
    // At the cap, expired entries go first; if every entry is still fresh, the whole map is
    // emptied rather than grown past kMaxCallers.
    if (m_callers.size() >= kMaxCallers) {
        const auto cutoff = Clock::now() - kCallerTrust;
        m_callers.removeIf([cutoff](const auto &it) { return it.value().checkedAt < cutoff; });
        if (m_callers.size() >= kMaxCallers)
            m_callers.clear();
    }
    // A deep copy, unlike keyOf, because the map keeps the key after token is gone.
    m_callers.insert(QByteArray(reinterpret_cast<const char *>(token.data()), qsizetype(token.size())),
                     {caller, Clock::now()});
}

void CallerCache::forgetCallers()
{
    const std::unique_lock lock(m_lock);
    m_callers.clear();
    ++m_usersGeneration;
}

quint64 CallerCache::usersGeneration() const
{
    const std::shared_lock lock(m_lock);
    return m_usersGeneration;
}

bool CallerCache::trusted(const std::optional<ChangeWatch::Stamp> &current) const
{
    if (!m_counterReadAt)
        return false;
    // With a watch stamp, only equality decides and the clock is ignored; a counter set without a
    // stamp never matches one.
    if (current)
        return m_counterStamp == current;
    return Clock::now() - *m_counterReadAt <= kCounterTrust;
}

std::optional<qint64> CallerCache::counter(const std::optional<ChangeWatch::Stamp> &current) const
{
    const std::shared_lock lock(m_lock);
    if (!trusted(current))
        return std::nullopt;
    return m_counter;
}

std::optional<QByteArray> CallerCache::pollReply(const std::optional<ChangeWatch::Stamp> &current) const
{
    const std::shared_lock lock(m_lock);
    if (!trusted(current))
        return std::nullopt;
    return m_pollReply;
}

void CallerCache::setCounter(qint64 value, const std::optional<ChangeWatch::Stamp> &readAt)
{
    // Made outside the lock; kept (shared with every poll) until the value moves.
    const QByteArray reply = "[{\"value\":\"" + QByteArray::number(value) + "\"}]";
    const std::unique_lock lock(m_lock);
    // Replacing the reply only when the value moves lets repeated polls share one array.
    if (value != m_counter || m_pollReply.isEmpty())
        m_pollReply = reply;
    m_counter = value;
    m_counterReadAt = Clock::now();
    m_counterStamp = readAt;
}

bool CallerCache::isReadAt(const ChangeWatch::Stamp &stamp) const
{
    const std::shared_lock lock(m_lock);
    return m_counterReadAt && m_counterStamp == stamp;
}

void CallerCache::suspendCounter()
{
    const std::unique_lock lock(m_lock);
    m_counterReadAt.reset();
    m_counterStamp.reset();
}
