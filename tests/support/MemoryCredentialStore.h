/*
 * Keeps one token and a map of device proofs by user name in public fields that tests can seed and
 * inspect directly. Every call answers through a zero-delay single-shot timer, so the callback
 * runs only once control is back in the event loop, never inside the call. While failWrites is
 * set, both writes leave the data unchanged and report false. Removing the token always reports
 * true.
 */
#pragma once

#include "core/store/CredentialStore.h"

#include <QHash>
#include <QTimer>

// A credential store in memory that answers asynchronously like the real
// one; it can be told to fail writes.
class MemoryCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    using CredentialStore::CredentialStore;

    void readToken(TokenRead onRead) override
    {
        // With no token stored, the reader gets an empty string.
        QTimer::singleShot(0, this, [this, onRead = std::move(onRead)] { onRead(stored.value_or(QString())); });
    }
    void writeToken(const QString &token, Done done) override
    {
        // The token is copied into the lambda because the caller's string may be gone when the
        // timer fires.
        QTimer::singleShot(0, this, [this, token, done = std::move(done)] {
            if (!failWrites)
                stored = token;
            if (done)
                done(!failWrites);
        });
    }
    void removeToken(Done done = {}) override
    {
        QTimer::singleShot(0, this, [this, done = std::move(done)] {
            stored.reset();
            if (done)
                done(true);
        });
    }

    void readDeviceProof(const QString &userName, TokenRead onRead) override
    {
        // An unknown user name answers an empty string.
        QTimer::singleShot(0, this, [this, userName, onRead = std::move(onRead)] { onRead(proofs.value(userName)); });
    }
    void writeDeviceProof(const QString &userName, const QString &proof, Done done = {}) override
    {
        QTimer::singleShot(0, this, [this, userName, proof, done = std::move(done)] {
            if (!failWrites)
                proofs.insert(userName, proof);
            if (done)
                done(!failWrites);
        });
    }

    // Empty means no token has been stored or it was removed.
    std::optional<QString> stored;
    QHash<QString, QString> proofs; // device proofs by user name
    bool failWrites = false;
};
