#pragma once
// login/: the sign-in screen and its request.

#include <QWidget>

struct AppContext;
class QLabel;
class RoundedInputField;
class RoundedPasswordField;
class RoundedButton;

// The sign-in screen: logo, user name, password and "ANMELDUNG".
class Login final : public QWidget {
    Q_OBJECT
public:
    explicit Login(AppContext &app, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void layoutForSize();

    AppContext &m_app;
    QString m_userName; // what the fields hold; the login reads these
    QString m_password;
    QLabel *m_logo;
    QWidget *m_topGap;
    QWidget *m_bottomGap;
    RoundedInputField *m_nameField;
    RoundedPasswordField *m_passwordField;
    RoundedButton *m_button;
};
