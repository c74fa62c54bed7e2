/*
 * Runs the sign-in as a chain of callbacks. It reads this name's device proof, posts name,
 * password and proof to the login endpoint, and parses the first reply element. It then stores the
 * token and the login state, stores the new proof and opens "/". Each step starts only from the
 * previous step's callback, and app is captured by reference, so app must outlive the whole chain.
 * setUser is the shared tail that writes the token before anything in LoginState.
 */
#include "loginOperations.h"

#include "core/backend/Backend.h"
#include "core/store/CredentialStore.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
const QString kWrongLogin = QStringLiteral("Benutzername oder Passwort ist falsch!");

struct SignIn {
    QString token;
    bool isAdmin = false;
    int userId = 0;
    QString userName;
    QString deviceProof; // "" when the reply has none
};

// Reads the first element of a login reply; false when any member is unusable.
bool readSignIn(const Reply &reply, SignIn *out)
{
    if (!reply.json.isArray())
        return false;
    const QJsonArray items = reply.json.toArray();
    if (items.isEmpty() || !items.first().isObject())
        return false;
    const QJsonObject user = items.first().toObject();
    QString type;
    // The user is admin only when user_type_id is present as the text "1"; a missing type means
    // not admin rather than an unusable reply.
    out->isAdmin = replies::textMember(user, QStringLiteral("user_type_id"), &type) && type == QLatin1String("1");
    QString id;
    if (!replies::textMember(user, QStringLiteral("token"), &out->token)
        || !replies::textMember(user, QStringLiteral("user_name"), &out->userName)
        || !replies::textMember(user, QStringLiteral("user_id"), &id))
        return false;
    // Optional: a backend that gives none is signed in to all the same.
    if (!replies::textMember(user, QStringLiteral("device_proof"), &out->deviceProof))
        out->deviceProof.clear();
    // The pattern rejects spaces and other text, and toInt then rejects numbers out of int range:
    // "+42" gives 42, but "99999999999" fails.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(id).hasMatch())
        return false;
    bool ok = false;
    out->userId = id.toInt(&ok, 10);
    return ok;
}
} // namespace

void loginOperations::login(AppContext &app, const QString &userName, const QString &password, QPointer<QWidget> screen)
{
    // The proof this device keeps for the name goes with the login.
    app.credentials.readDeviceProof(userName, [&app, userName, password, screen](const QString &proof) {
        FormFields fields{{QStringLiteral("username"), userName}, {QStringLiteral("password"), password}};
        if (!proof.isEmpty())
            fields.append({QStringLiteral("device_proof"), proof});
        app.backend.post(app.backend.endpoints().apiLogin, fields, [&app, userName, screen](const Reply &reply) {
            if (!reply.reached)
                return;
            SignIn user;
            if (!reply.isOk() || !readSignIn(reply, &user)) {
                app.messenger.show(kWrongLogin);
                return;
            }
            // The proof is saved under userName as typed, not under the user_name the reply
            // returns, because the next login reads it by the typed name.
            setUser(app, user.token, user.isAdmin, user.userId, user.userName,
                    [&app, userName, proof = user.deviceProof](bool ok) {
                        if (!ok) {
                            app.messenger.show(QStringLiteral("Die Anmeldung konnte nicht sicher gespeichert werden."));
                            return;
                        }
                        // Under the name as typed, for the next login with it;
                        // without it the next login is only slower.
                        if (!proof.isEmpty())
                            app.credentials.writeDeviceProof(userName, proof);
                        // Opens "/" without waiting for the proof write, whose result is ignored.
                        app.navigator.pushAndRemoveAll(QStringLiteral("/"));
                    });
        });
    });
}

void loginOperations::setUser(AppContext &app, const QString &token, bool isAdmin, int userId, const QString &userName,
                              std::function<void(bool)> done)
{
    // done is called exactly once and must not be empty. LoginState is written only after the
    // token write succeeded.
    app.credentials.writeToken(token, [&app, isAdmin, userId, userName, done = std::move(done)](bool ok) {
        if (ok)
            app.loginState.signIn(isAdmin, userId, userName);
        done(ok);
    });
}
