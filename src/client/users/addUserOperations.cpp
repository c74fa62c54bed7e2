/*
 * Sends the add-user form through Backend::sendChange. It builds the fields from the token at send
 * time, closes the screen with a message when the backend accepts, and shows a correction hint
 * when it refuses.
 */
#include "addUserOperations.h"

#include "core/backend/Backend.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"

void addUserOperations::addUser(AppContext &app, const QString &userName, const QString &password, const QString &type,
                                QPointer<QWidget> screen)
{
    app.backend.sendChange(
        app.backend.endpoints().apiAddUser,
        [userName, password, type](const QString &token) {
            // All four fields are sent, even empty ones.
            return FormFields{{QStringLiteral("token"), token},
                              {QStringLiteral("username"), userName},
                              {QStringLiteral("type"), type},
                              {QStringLiteral("password"), password}};
        },
        screen, Backend::TokenCheck::Ignore,
        {.accepted =
             [&app, screen](const QJsonObject &) { endAccepted(app, screen, QStringLiteral("Benutzer hinzugefügt.")); },
         .refused =
             [&app](const QJsonObject &) {
                 app.messenger.show(QStringLiteral("Korrigieren Sie alle Fehler im Formular."));
             }});
}
