#pragma once

#include <QWidget>

struct AppContext;
class TitleBar;
class QToolButton;

// The calendar screen: the shown instructor's calendar and the way to every
// other screen. Redraws whenever the calendar state changes.
class Home final : public QWidget {
    Q_OBJECT
public:
    explicit Home(AppContext &app, QWidget *parent = nullptr);

    // Starts the load when it is due (signed in and a reload is asked for).
    static void wait(AppContext &app, QWidget *screen);
    // The reload: takes the shown instructor and the administrator flag
    // from the login state into the calendar state.
    static void getEvents(AppContext &app, QWidget *screen);
    // Empties both stores, resets the calendar state and shows the login screen.
    static void logout(AppContext &app, QWidget *screen);

    // "<name>s Kalender", or "Kalender" while no name was ever set.
    static QString titleFor(const std::optional<QString> &currentUser);

private:
    void draw();

    AppContext &m_app;
    TitleBar *m_titleBar;
    QToolButton *m_print; // administrators only
};
