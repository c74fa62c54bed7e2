#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TitleBar;

// The page shared by the add and the edit form: title bar, then a scrolling
// column with "Nutzername", "Passwort" (hidden behind "•") and the
// "Benutzertyp" drop-down over the user-type names, then the screen's buttons.
class UserForm final : public QWidget {
    Q_OBJECT
public:
    explicit UserForm(const QString &title, QWidget *parent = nullptr);

    TitleBar *titleBar() const { return m_titleBar; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *passwordField() const { return m_password; }
    QComboBox *typeField() const { return m_type; }
    // A button across the whole width, below the fields.
    QPushButton *addButton(const QString &label);
    // The lookup lists were fetched: a type field still empty (the form was
    // opened before the lists arrived) gets the user types; true when it did.
    bool listsArrived();

private:
    TitleBar *m_titleBar;
    QLineEdit *m_name;
    QLineEdit *m_password;
    QComboBox *m_type;
    QVBoxLayout *m_column;
};
