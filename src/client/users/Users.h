#pragma once
// users/: the administrator's user list and its forms, and the instructor switch.

#include <QWidget>

struct AppContext;
class QScrollArea;
class TitleBar;

// The users list ("/users"): every user with an administrator shield and a
// mark on the shown instructor. Tapping a name shows that user's calendar;
// each row opens the edit form, the title bar the add form. Redraws when the
// lookup lists are fetched again.
class Users final : public QWidget {
    Q_OBJECT
public:
    explicit Users(AppContext &app, QWidget *parent = nullptr);

private:
    void draw();

    AppContext &m_app;
    TitleBar *m_titleBar;
    QScrollArea *m_scroll;
};
