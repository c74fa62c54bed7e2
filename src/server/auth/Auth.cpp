#include "Auth.h"

#include <QDateTime>

#include <sodium.h>

#include <algorithm>

namespace auth {

bool initialise()
{
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QByteArray &password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0) {
        return {};
    }
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QByteArray &password)
{
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size())) == 0;
}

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
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return QByteArray(hex);
}

TokenDigest tokenDigest(QByteArrayView token)
{
    static_assert(std::tuple_size_v<TokenDigest> == crypto_generichash_BYTES);
    TokenDigest digest;
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char *>(token.data()),
                       quint64(token.size()), nullptr, 0);
    return digest;
}

QByteArray tokenHash(const QByteArray &token)
{
    const TokenDigest digest = tokenDigest(token);
    char hex[std::tuple_size_v<TokenDigest> * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return QByteArray(hex);
}

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

QByteArray randomPassword(int length)
{
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray out;
    for (int i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

} // namespace auth

namespace {

class MemoryFailureLog final : public LoginFailureLog {
public:
    Entry find(const QString &name) override { return m_entries.value(name); }

    void addFailure(const QString &name, qint64 nowMs, qint64 forgetAfterMs) override
    {
        // Keeps the table small when many different names are tried.
        if (m_entries.size() >= 1000)
            m_entries.removeIf([&](const auto &it) { return nowMs - it.value().lastFailureMs > forgetAfterMs; });
        Entry &entry = m_entries[name];
        if (entry.failures > 0 && nowMs - entry.lastFailureMs > forgetAfterMs)
            entry.failures = 0;
        ++entry.failures;
        entry.lastFailureMs = nowMs;
    }

    void forget(const QString &name) override { m_entries.remove(name); }

private:
    QHash<QString, Entry> m_entries;
};

} // namespace

LoginThrottle::LoginThrottle(Clock clock, LoginFailureLog *log)
    : m_clock(std::move(clock))
    , m_ownLog(log ? nullptr : std::make_unique<MemoryFailureLog>())
    , m_log(log ? log : m_ownLog.get())
{ }

LoginThrottle::~LoginThrottle() = default;

qint64 LoginThrottle::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 LoginThrottle::lockedForMs(const QString &name)
{
    const LoginFailureLog::Entry entry = m_log->find(name);
    if (entry.failures < kFreeFailures)
        return 0;
    const int over = std::min(entry.failures - kFreeFailures, 10);
    const qint64 lock = std::min(kFirstLockMs << over, kLongestLockMs);
    return std::max<qint64>(0, entry.lastFailureMs + lock - now());
}

void LoginThrottle::recordFailure(const QString &name)
{
    m_log->addFailure(name, now(), kForgetAfterMs);
}

void LoginThrottle::recordSuccess(const QString &name)
{
    m_log->forget(name);
}
