#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

struct AppContext;

// Changing and deleting a user on the backend.
class updateUserOperations final {
public:
    // Sends "token", "username", "type", "id", and "password" only when one
    // is given. Accepted: "Erfolgreich aktualisiert." and screen closes;
    // "invalid token": the login screen replaces screen; otherwise silent.
    static void updateUser(AppContext &app, const QString &userId, const QString &userName, const QString &type,
                           const QString &password, QPointer<QWidget> screen);
    // Sends "id", "token". Accepted: screen closes without a message;
    // "invalid token": the login screen replaces screen; otherwise silent.
    static void deleteUser(AppContext &app, const QString &userId, QPointer<QWidget> screen);
};
