#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

struct AppContext;

// Creating a user on the backend.
class addUserOperations final {
public:
    // Sends "token", "username", "type" and "password" (also when empty).
    // Accepted: "Benutzer hinzugefügt." and screen closes. Refused (an object
    // without "successful" "true"): "Korrigieren Sie alle Fehler im
    // Formular." while screen is still open. Anything else ends silently;
    // an "invalid token" reply is not treated apart.
    static void addUser(AppContext &app, const QString &userName, const QString &password, const QString &type,
                        QPointer<QWidget> screen);
};
