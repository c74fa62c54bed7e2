#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/backend/Reply.h"

struct AppContext;

// Changing and deleting a user on the backend.
class updateUserOperations final {
public:
    // The backend refused as "stale": the user was changed since version.
    using OnStale = std::function<void(const StaleChange &stale)>;

    // Sends "token", "username", "type", "id", "password" only when one is
    // given and "version" only when known. Accepted: "Erfolgreich
    // aktualisiert." and screen closes; "invalid token": the login screen
    // replaces screen; stale: onStale while screen is open; otherwise silent.
    static void updateUser(AppContext &app, const QString &userId, const QString &userName, const QString &type,
                           const QString &password, QPointer<QWidget> screen, const QString &version = {},
                           OnStale onStale = {});
    // Sends "id", "token" and "version" when known. Accepted: screen closes
    // without a message; the rest as updateUser.
    static void deleteUser(AppContext &app, const QString &userId, QPointer<QWidget> screen,
                           const QString &version = {}, OnStale onStale = {});
};
