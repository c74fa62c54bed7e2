/*
 * Wraps libsodium for the account rules. Passwords get Argon2id string hashes at the interactive
 * cost limits. Tokens are 32 random bytes in hexadecimal, stored as hexadecimal BLAKE2b digests.
 * Comparison checks the length first, then compares in constant time. initialise must succeed
 * before any other function here is used, since each relies on libsodium's random source or
 * hashing.
 */
#include "Auth.h"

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
    // A nonzero result, for example when libsodium cannot get the memory the hash needs, yields an
    // empty array, and callers such as add-user treat empty as failure.
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0) {
        return {};
    }
    return QByteArray(out);
}

bool verifyPassword(const QByteArray &hash, const QByteArray &password)
{
    // An empty hash, or one too long to fit crypto_pwhash_STRBYTES together with its terminating
    // zero, cannot be a valid string hash, so it is refused before libsodium reads it as a C
    // string.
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
    // sodium_bin2hex needs room for two characters per byte plus the terminating zero, so 65
    // characters for 32 bytes.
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
    // sizeof alphabet counts the terminating zero, hence the minus one: randombytes_uniform then
    // picks only real characters, each equally likely, with no modulo bias.
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray out;
    for (int i = 0; i < length; ++i)
        out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

} // namespace auth
