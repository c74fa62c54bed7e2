#include "updateUserOperations.h"

#include "core/backend/Backend.h"
#include "shell/AppContext.h"
#include "shell/changes.h"

void updateUserOperations::updateUser(AppContext &app, const QString &userId, const QString &userName,
                                      const QString &type, const QString &password, QPointer<QWidget> screen)
{
    app.backend.sendChange(app.backend.endpoints().apiUpdateUser,
                           [userId, userName, type, password](const QString &token) {
                               FormFields fields{{QStringLiteral("token"), token},
                                                 {QStringLiteral("username"), userName},
                                                 {QStringLiteral("type"), type},
                                                 {QStringLiteral("id"), userId}};
                               // An empty field keeps the user's password.
                               if (!password.isEmpty())
                                   fields.append({QStringLiteral("password"), password});
                               return fields;
                           },
                           screen, Backend::TokenCheck::Handle, {.accepted = [&app, screen](const QJsonObject &) {
                               endAccepted(app, screen, QStringLiteral("Erfolgreich aktualisiert."));
                           }});
}

void updateUserOperations::deleteUser(AppContext &app, const QString &userId, QPointer<QWidget> screen)
{
    app.backend.sendChange(app.backend.endpoints().apiDeleteUser,
                           [userId](const QString &token) {
                               return FormFields{{QStringLiteral("id"), userId}, {QStringLiteral("token"), token}};
                           },
                           screen, Backend::TokenCheck::Handle,
                           {.accepted = [&app, screen](const QJsonObject &) { endAccepted(app, screen); }});
}
