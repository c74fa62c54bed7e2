#pragma once

#include "core/config/records.h"

#include <QWidget>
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

    AppContext &m_app;
    UserForm *m_form;
    std::optional<int> m_userId; // none when the record's id is not a decimal integer
    std::optional<int> m_typeId; // none while no valid type is chosen
    QString m_password;
};
