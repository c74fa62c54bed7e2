/*
 * Keeps the token and the per-name device proofs as QtKeychain entries of one service; each call
 * starts a self-deleting job whose finished signal answers the callback. While m_known is set,
 * m_token mirrors the token. Writes and removals update the mirror before their job runs, and a
 * failed job clears m_known so the next read asks the platform store. m_generation lets a read
 * started before a write or removal report the newer value instead of the one it fetched. Device
 * proofs are not mirrored, so every proof read asks the platform store.
 */
#include "CredentialStore.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
const QString kTokenKey = QStringLiteral("token");

// One entry per user name, beside the token.
QString deviceProofKey(const QString &userName)
{
    // Each user name gets its own key: "anna" is kept under "device_proof/anna".
    return QStringLiteral("device_proof/") + userName;
}
} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, QObject *parent)
    : CredentialStore(parent)
    , m_service(std::move(service))
{ }

void KeychainCredentialStore::readToken(TokenRead onRead)
{
    if (m_known) {
        // Even a mirrored answer goes through the event loop, so the callback never runs before
        // readToken returns.
        QTimer::singleShot(0, this, [onRead = std::move(onRead), token = m_token] { onRead(token); });
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(kTokenKey);
    const quint64 generation = m_generation;
    connect(job, &QKeychain::Job::finished, this, [this, job, generation, onRead = std::move(onRead)] {
        if (generation != m_generation) { // written or removed meanwhile: that is the newer value
            onRead(m_known ? m_token : QString());
            return;
        }
        if (job->error() == QKeychain::NoError) {
            m_token = job->textData();
            m_known = true;
        } else if (job->error() == QKeychain::EntryNotFound) {
            m_token.clear();
            m_known = true;
        }
        onRead(job->error() == QKeychain::NoError ? job->textData() : QString());
    });
    job->start();
}

void KeychainCredentialStore::writeToken(const QString &token, Done done)
{
    m_token = token;
    m_known = true;
    ++m_generation;
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(kTokenKey);
    job->setTextData(token);
    connect(job, &QKeychain::Job::finished, this, [this, job, done = std::move(done)] {
        const bool ok = job->error() == QKeychain::NoError;
        if (!ok)
            m_known = false; // the platform store may hold anything now: ask it next time
        if (done)
            done(ok);
    });
    job->start();
}

void KeychainCredentialStore::removeToken(Done done)
{
    m_token.clear();
    m_known = true;
    ++m_generation;
    auto *job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(kTokenKey);
    connect(job, &QKeychain::Job::finished, this, [this, job, done = std::move(done)] {
        // An entry that is already absent counts as removed.
        const bool ok = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
        if (!ok)
            m_known = false;
        if (done)
            done(ok);
    });
    job->start();
}

void KeychainCredentialStore::readDeviceProof(const QString &userName, TokenRead onRead)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(deviceProofKey(userName));
    // Any error, a missing entry included, hands over an empty proof.
    connect(job, &QKeychain::Job::finished, this, [job, onRead = std::move(onRead)] {
        onRead(job->error() == QKeychain::NoError ? job->textData() : QString());
    });
    job->start();
}

void KeychainCredentialStore::writeDeviceProof(const QString &userName, const QString &proof, Done done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(deviceProofKey(userName));
    job->setTextData(proof);
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
        if (done)
            done(job->error() == QKeychain::NoError);
    });
    job->start();
}
