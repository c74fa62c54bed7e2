#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

struct AppContext;

// Sign-in against the backend and the writes of the login state.
class loginOperations final {
public:
    // Sends the name and password as typed, with the device proof kept for
    // that name (if any). On success stores the login state and the reply's
    // new device proof (under the name as typed), then opens the calendar
    // with nothing below it; on a refused or unreadable reply shows
    // "Benutzername oder Passwort ist falsch!" and stores nothing; when the
    // backend cannot be reached does nothing.
    static void login(AppContext &app, const QString &userName, const QString &password, QPointer<QWidget> screen);

    // Stores the token, then admin, id, currentId, currentUser, user_name and
    // login in that order; done(false) when the token could not be stored,
    // in which case nothing else was written.
    static void setUser(AppContext &app, const QString &token, bool isAdmin, int userId, const QString &userName,
                        std::function<void(bool ok)> done);
};
