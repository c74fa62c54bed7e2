/*
 * Sends user changes and deletions through Backend::sendChange. Both calls build their fields in a
 * callback that receives the token, add "version" only when one is known, and use
 * TokenCheck::Handle. On acceptance, endAccepted closes the screen; updateUser also shows a
 * message. Both share staleReader for refusals, which calls onStale only for a stale reply.
 */
#include "updateUserOperations.h"

#include "core/backend/Backend.h"
#include "shell/AppContext.h"
#include "shell/changes.h"

namespace {
// A refusal: onStale when it says "stale"; any other stays silent.
std::function<void(const QJsonObject &)> staleReader(updateUserOperations::OnStale onStale)
{
    // onStale may be empty, since both operations default it to {}, so it is checked before the
    // call.
    return [onStale = std::move(onStale)](const QJsonObject &reply) {
        // replies::staleOf yields a value only for a stale refusal, and only then is onStale
        // called.
        if (auto stale = replies::staleOf(reply); stale && onStale)
            onStale(*stale);
    };
}
} // namespace

void updateUserOperations::updateUser(AppContext &app, const QString &userId, const QString &userName,
                                      const QString &type, const QString &password, QPointer<QWidget> screen,
                                      const QString &version, OnStale onStale)
{
    app.backend.sendChange(app.backend.endpoints().apiUpdateUser,
                           [userId, userName, type, password, version](const QString &token) {
                               FormFields fields{{QStringLiteral("token"), token},
                                                 {QStringLiteral("username"), userName},
                                                 {QStringLiteral("type"), type},
                                                 {QStringLiteral("id"), userId}};
                               // An empty field keeps the user's password.
                               if (!password.isEmpty())
                                   fields.append({QStringLiteral("password"), password});
                               // Without a version the backend gets no "version" field at all.
                               if (!version.isEmpty())
                                   fields.append({QStringLiteral("version"), version});
                               return fields;
                           },
                           screen, Backend::TokenCheck::Handle,
                           {.accepted =
                                [&app, screen](const QJsonObject &) {
                                    endAccepted(app, screen, QStringLiteral("Erfolgreich aktualisiert."));
                                },
                            .refused = staleReader(std::move(onStale))});
}

void updateUserOperations::deleteUser(AppContext &app, const QString &userId, QPointer<QWidget> screen,
                                      const QString &version, OnStale onStale)
{
    app.backend.sendChange(app.backend.endpoints().apiDeleteUser,
                           [userId, version](const QString &token) {
                               // Deleting needs only the id and the token; name, type and password
                               // are not sent.
                               FormFields fields{{QStringLiteral("id"), userId}, {QStringLiteral("token"), token}};
                               if (!version.isEmpty())
                                   fields.append({QStringLiteral("version"), version});
                               return fields;
                           },
                           screen, Backend::TokenCheck::Handle,
                           {.accepted = [&app, screen](const QJsonObject &) { endAccepted(app, screen); },
                            .refused = staleReader(std::move(onStale))});
}
