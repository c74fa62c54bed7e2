// Api: signing in. The attempt is counted, the password checked on the
// hashing queue, and a token stored for the password that was checked.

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
    // Counted before the check; while another writer holds the database,
    // tried again later like any write.
    writeWhenFree(
        [this, name, address, user, password, kind, reply] {
            switch (m_store.countLoginAttempt(name, address, QDateTime::currentMSecsSinceEpoch())) {
            case Store::Attempt::Counted:
                checkPassword(name, address, user, password, kind, reply);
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
                        const QByteArray &password, LoginKind kind, const HttpReply &reply)
{
    const auto busy = [this, name, address, kind, reply] {
        m_store.uncountLoginAttempt(name, address);
        loginRefused(kind, reply, kBusy, 503);
    };
    const bool started = m_hashing.submit(
        address, name,
        [hash = user.passwordHash, password]() -> QByteArray {
            if (hash.isEmpty()) {
                auth::spendVerifyTime(password);
                return {};
            }
            return auth::verifyPassword(hash, password) ? QByteArray("1") : QByteArray();
        },
        [this, name, address, user, kind, reply, busy](const std::optional<QByteArray> &result) {
            if (!result)
                busy();
            else
                finishLogin(name, address, user, !result->isEmpty(), kind, reply);
        });
    if (!started)
        busy();
}

void Api::finishLogin(const QString &name, const QString &address, const Credentials &user, bool verified,
                      LoginKind kind, const HttpReply &reply)
{
    if (!verified) {
        loginRefused(kind, reply, kWrong); // counted when the check was taken up
        return;
    }
    m_store.deleteExpiredTokens(now());
    const QByteArray token = auth::newToken();
    writeWhenFree(
        [this, name, address, user, token, kind, reply] {
            const QByteArray hash = auth::tokenHash(token);
            const Store::TokenWrite written = kind == LoginKind::Token
                                                  ? m_store.addLoginToken(user.userId, user.passwordHash, hash, now(),
                                                                          name, address)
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
                m_store.uncountLoginAttempt(name, address);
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
                            }}));
            return true;
        },
        [this, name, address, kind, reply] {
            m_store.uncountLoginAttempt(name, address);
            loginRefused(kind, reply, kBusy, 503);
        });
}
