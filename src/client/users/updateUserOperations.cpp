#include "updateUserOperations.h"

#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "backend/Backend.h"

void updateUserOperations::updateUser(AppContext &app, const QString &userId, const QString &userName,
                                      const QString &type, const QString &password, QPointer<QWidget> screen)
{
    app.backend.postWithToken(
        app.backend.endpoints().apiUpdateUser,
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
        [&app, screen](const Reply &reply) {
            const QPointer<QObject> target(screen.data());
            app.backend.readChange(reply, target, Backend::TokenCheck::Handle, [&app, screen] {
                app.messenger.show(QStringLiteral("Erfolgreich aktualisiert."));
                if (screen)
                    app.navigator.pop(screen);
            });
        });
}

void updateUserOperations::deleteUser(AppContext &app, const QString &userId, QPointer<QWidget> screen)
{
    app.backend.postWithToken(
        app.backend.endpoints().apiDeleteUser,
        [userId](const QString &token) {
            return FormFields{{QStringLiteral("id"), userId}, {QStringLiteral("token"), token}};
        },
        [&app, screen](const Reply &reply) {
            const QPointer<QObject> target(screen.data());
            app.backend.readChange(reply, target, Backend::TokenCheck::Handle, [&app, screen] {
                if (screen)
                    app.navigator.pop(screen);
            });
        });
}
