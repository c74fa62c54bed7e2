#pragma once

#include <QObject>
#include <QString>
#include <functional>

// Where the backend token is kept, and the device proofs: what the backend
// gave this device for a user name at a login with the right password, and
// wants to see at that name's next login (a known device's login is checked
// first when logins crowd the backend). A proof outlives a logout and is
// kept per user name. Every call answers asynchronously, through its
// callback, never before the call returns.
class CredentialStore : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok)>;
    using TokenRead = std::function<void(const QString &token)>;

    using QObject::QObject;

    // Hands over the stored token, or "" when none is stored or it cannot be read.
    virtual void readToken(TokenRead onRead) = 0;
    virtual void writeToken(const QString &token, Done done) = 0;
    virtual void removeToken(Done done = {}) = 0;

    // Hands over the proof kept for userName, or "" when none is kept or it
    // cannot be read.
    virtual void readDeviceProof(const QString &userName, TokenRead onRead) = 0;
    virtual void writeDeviceProof(const QString &userName, const QString &proof, Done done = {}) = 0;
};

// The platform's protected store (Secret Service, Windows Credential Manager,
// macOS Keychain) through QtKeychain. What was written or removed in this run
// is remembered, so the 5-second poll does not ask the platform store each time.
class KeychainCredentialStore final : public CredentialStore {
    Q_OBJECT
public:
    explicit KeychainCredentialStore(QString service, QObject *parent = nullptr);

    void readToken(TokenRead onRead) override;
    void writeToken(const QString &token, Done done) override;
    void removeToken(Done done = {}) override;
    void readDeviceProof(const QString &userName, TokenRead onRead) override;
    void writeDeviceProof(const QString &userName, const QString &proof, Done done = {}) override;

private:
    QString m_service;
    bool m_known = false; // m_token mirrors the platform store
    QString m_token;
    quint64 m_generation = 0; // counts writes and removals
};
