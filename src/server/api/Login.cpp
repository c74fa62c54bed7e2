// Api: signing in. The attempt is counted, the password checked on the
// hashing queue, and a token stored for the password that was checked.
//
// A device that gave the user's right password gets a device proof with its
// token (`device_proof` in the reply), and presents it at its next login
// (the `device_proof` field): such a login is counted against the name and
// the proof instead of the client address, and checked in the hashing
// queue's known lane, ahead of the addresses' turns. A wrong password drops
// the proof; a proof of another user, unknown, expired or dropped counts as
// none.

#include "Api.h"
#include "Form.h"
#include "Replies.h"
#include "store/Store.h"

#include <QDateTime>
#include <QJsonArray>

using namespace replies;

namespace {

const QString kWrong = QStringLiteral("wrong user name or password");
const QString kBusy = QStringLiteral("busy, try again");
// Proofs are 64 characters; anything much longer is no proof.
constexpr qsizetype kMaxProofLength = 256;

} // namespace

void Api::loginRefused(LoginKind kind, const HttpReply &reply, const QString &error, int status)
{
    if (kind == LoginKind::Token) {
        errorArray(reply, error, status);
        return;
    }
    sendJson(reply,
             QJsonDocument(QJsonObject{{QStringLiteral("successful"), QStringLiteral("false")},
                                       {QStringLiteral("error"), error}}),
             status);
}

void Api::login(const Call &call)
{
    signIn(call.request, call.form, LoginKind::Token, call.reply);
}

void Api::signIn(const HttpRequest &request, const Form &form, LoginKind kind, const HttpReply &reply)
{
    const QString address = addressLimitKey(m_proxies.client(request.peer, request.forwardedFor));
    const QString name = form.value(QStringLiteral("username")).value_or(QString());
    const QByteArray password = form.value(QStringLiteral("password")).value_or(QString()).toUtf8();
    if (name.isEmpty() || password.isEmpty() || password.size() > kMaxPasswordLength) {
        loginRefused(kind, reply, kWrong);
        return;
    }
    // A database that cannot be asked is never taken for an unknown user,
    // and a login it cannot count is never let through.
    bool lookupFailed = false;
    const std::optional<Credentials> credentials = m_store.credentials(name, &lookupFailed);
    if (lookupFailed) {
        failInternally(reply);
        return;
    }
    const Credentials user = credentials.value_or(Credentials{});
    ProofClaim proof;
    const QString presented = form.value(QStringLiteral("device_proof")).value_or(QString());
    if (!presented.isEmpty() && presented.size() <= kMaxProofLength && user.userId > 0)
        proof = {auth::tokenHash(presented.toUtf8()), user.userId, now() - kDeviceProofSeconds};
    // Counted before the check; while another writer holds the database,
    // tried again later like any write.
    writeWhenFree(
        [this, name, address, user, password, proof, kind, reply] {
            switch (m_store.countLoginAttempt(name, address, QDateTime::currentMSecsSinceEpoch(), proof)) {
            case Store::Attempt::Counted:
                checkPassword(name, address, user, password, {}, kind, reply);
                return true;
            case Store::Attempt::CountedOnProof:
                checkPassword(name, address, user, password, proof.hash, kind, reply);
                return true;
            case Store::Attempt::Locked:
                loginRefused(kind, reply, kWrong);
                return true;
            case Store::Attempt::Busy:
                return false;
            case Store::Attempt::Failed:
                // The lock fails closed: a login that cannot be counted is
                // not checked.
                loginRefused(kind, reply, kBusy, 503);
                return true;
            }
            return true;
        },
        [kind, reply] { loginRefused(kind, reply, kBusy, 503); });
}

void Api::checkPassword(const QString &name, const QString &address, const Credentials &user,
                        const QByteArray &password, const QByteArray &proofHash, LoginKind kind, const HttpReply &reply)
{
    const auto busy = [this, name, address, proofHash, kind, reply] {
        m_store.uncountLoginAttempt(name, address, proofHash);
        loginRefused(kind, reply, kBusy, 503);
    };
    const HashingQueue::Work work = [hash = user.passwordHash, password]() -> QByteArray {
        if (hash.isEmpty()) {
            auth::spendVerifyTime(password);
            return {};
        }
        return auth::verifyPassword(hash, password) ? QByteArray("1") : QByteArray();
    };
    const HashingQueue::Done done = [this, name, address, user, proofHash, kind, reply,
                                     busy](const std::optional<QByteArray> &result) {
        if (!result)
            busy();
        else
            finishLogin(name, address, user, !result->isEmpty(), proofHash, kind, reply);
    };
    // A known device whose lane is full waits its address's turn.
    const bool started = (!proofHash.isEmpty()
                          && m_hashing.submit(address, name, work, done, HashingQueue::Lane::Known))
                         || m_hashing.submit(address, name, work, done);
    if (!started)
        busy();
}

void Api::finishLogin(const QString &name, const QString &address, const Credentials &user, bool verified,
                      const QByteArray &proofHash, LoginKind kind, const HttpReply &reply)
{
    if (!verified) {
        loginRefused(kind, reply, kWrong); // counted when the check was taken up
        // The proof stays counted as under a check, and so unusable, until
        // it is gone.
        if (!proofHash.isEmpty()) {
            writeWhenFree([this, proofHash] { return m_store.dropDeviceProof(proofHash) != Outcome::Busy; }, [] {});
        }
        return;
    }
    m_store.deleteExpiredTokens(now());
    const QByteArray token = auth::newToken();
    const QByteArray proof = auth::newToken();
    writeWhenFree(
        [this, name, address, user, token, proof, proofHash, kind, reply] {
            const QByteArray hash = auth::tokenHash(token);
            // The phone view's session is a cookie of its own; device proofs
            // go with the API's tokens.
            const Store::TokenWrite written = kind == LoginKind::Token
                                                  ? m_store.addLoginToken(user.userId, user.passwordHash, hash, now(),
                                                                          name, address, auth::tokenHash(proof),
                                                                          proofHash)
                                                  : m_store.addPhoneSession(user.userId, user.passwordHash, hash, now(),
                                                                            name, address);
            switch (written) {
            case Store::TokenWrite::Added:
                break;
            case Store::TokenWrite::PasswordChanged:
                // Deleted or given a new password while we checked the old one.
                loginRefused(kind, reply, kWrong);
                return true;
            case Store::TokenWrite::Busy:
                return false;
            case Store::TokenWrite::Failed:
                m_store.uncountLoginAttempt(name, address, proofHash);
                failInternally(reply);
                return true;
            }
            if (kind == LoginKind::PhoneSession) {
                phoneSignedIn(user, token, reply);
                return true;
            }
            sendJson(reply, QJsonDocument(QJsonArray{QJsonObject{
                                {QStringLiteral("user_type_id"), QString::number(user.userTypeId)},
                                {QStringLiteral("token"), QString::fromLatin1(token)},
                                {QStringLiteral("user_id"), QString::number(user.userId)},
                                {QStringLiteral("user_name"), user.name},
                                {QStringLiteral("device_proof"), QString::fromLatin1(proof)},
                            }}));
            return true;
        },
        [this, name, address, proofHash, kind, reply] {
            m_store.uncountLoginAttempt(name, address, proofHash);
            loginRefused(kind, reply, kBusy, 503);
        });
}
