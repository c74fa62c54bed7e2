#pragma once

#include <QObject>

class Backend;
class LoginState;
class CredentialStore;
class Clock;
class calendarOperations;
class Config;
class notify;

// The calendar's work behind its screen: the reload (appointments and lookup
// lists), the start of the change poller, whose moves reload again, and the
// logout. Lives for the whole run.
class CalendarSession final : public QObject {
    Q_OBJECT
public:
    CalendarSession(Backend &backend, LoginState &loginState, CredentialStore &credentials, const Clock &clock,
                    calendarOperations &calendar, Config &config, notify &poller, QObject *parent = nullptr);

    // Starts the reload and the change poller when due (signed in and a
    // reload asked for); two calls in a row start one load.
    void wait();
    // The shown instructor and the administrator flag from the login state,
    // then the appointments and the lookup lists at once.
    void reload();
    // Empties both stores and resets the calendar state; the caller shows
    // the login screen.
    void logout();

private:
    Backend &m_backend;
    LoginState &m_loginState;
    CredentialStore &m_credentials;
    const Clock &m_clock;
    calendarOperations &m_calendar;
    Config &m_config;
    notify &m_poller;
};
