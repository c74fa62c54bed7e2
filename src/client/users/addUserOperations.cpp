#include "addUserOperations.h"

#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "backend/Backend.h"

void addUserOperations::addUser(AppContext &app, const QString &userName, const QString &password, const QString &type,
                                QPointer<QWidget> screen)
{
    app.backend.postWithToken(
        app.backend.endpoints().apiAddUser,
        [userName, password, type](const QString &token) {
            return FormFields{{QStringLiteral("token"), token},
                              {QStringLiteral("username"), userName},
                              {QStringLiteral("type"), type},
                              {QStringLiteral("password"), password}};
        },
        [&app, screen](const Reply &reply) {
            app.backend.readChange(
                reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Ignore,
                [&app, screen] {
                    app.messenger.show(QStringLiteral("Benutzer hinzugefügt."));
                    // Closed already: popping "nothing" would close the screen below.
                    if (screen)
                        app.navigator.pop(screen);
                },
                [&app, screen](const QJsonObject &) {
                    if (screen)
                        app.messenger.show(QStringLiteral("Korrigieren Sie alle Fehler im Formular."));
                });
        });
}
