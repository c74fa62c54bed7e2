#pragma once

#include "core/backend/Reply.h"
#include "core/config/records.h"

#include <QWidget>
#include <functional>
#include <optional>

struct AppContext;
class UserForm;

// The form that changes or deletes the user handed over by the users list
// ("/updateuser"). A new password is sent only when one is typed.
class UpdateUser final : public QWidget {
    Q_OBJECT
public:
    UpdateUser(AppContext &app, const User &user, QWidget *parent = nullptr);

    // Sends the change, the ids written in decimal.
    void update(int userId, const QString &userName, const QString &password, int typeId);
    // Deletes the user at once, without asking.
    void deleteUser(int userId);

private:
    void showStoredType(const QString &typeId);
    void save();
    void remove();
    // The backend refused as stale: the dialog; its force button runs retry
    // with the current version, "Neu laden" shows the current values.
    void askStale(const StaleChange &stale, const QString &force, std::function<void()> retry);

    AppContext &m_app;
    UserForm *m_form;
    std::optional<int> m_userId; // none when the record's id is not a decimal integer
    std::optional<int> m_typeId; // none while no valid type is chosen
    QString m_password;
    User m_shown; // the user as the form was filled, with its version
};
