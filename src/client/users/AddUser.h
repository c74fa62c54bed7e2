#pragma once

#include <QWidget>

struct AppContext;
class UserForm;

// The form that creates a user ("/adduser"). Until they are changed, the
// name is "default", the type "1" and the password empty.
class AddUser final : public QWidget {
    Q_OBJECT
public:
    explicit AddUser(AppContext &app, QWidget *parent = nullptr);

private:
    void save();

    AppContext &m_app;
    UserForm *m_form;
    QString m_userName = QStringLiteral("default");
    QString m_type = QStringLiteral("1");
    QString m_password;
};
