#pragma once

#include <QObject>
#include <functional>

class Backend;
class LoginState;
class CredentialStore;
class Clock;
class calendarOperations;
class Config;
class notify;

// The calendar's work behind its screen: the reload (appointments and lookup
// lists), the start of the change poller, whose moves reload again, and the
// logout. It keeps the last calendar loaded whole in a file and shows it
// when the first load of a run fails; the file goes at logout and when the
// token is refused. A calendar that is not current reloads as soon as the
// server answers again. Lives for the whole run.
class CalendarSession final : public QObject {
    Q_OBJECT
public:
    CalendarSession(Backend &backend, LoginState &loginState, CredentialStore &credentials, const Clock &clock,
                    calendarOperations &calendar, Config &config, notify &poller, QObject *parent = nullptr);

    // Starts the reload and the change poller when due (signed in and a
    // reload asked for); two calls in a row start one load.
    void wait();
    // The shown instructor and the administrator flag from the login state,
    // then the appointments and the lookup lists at once; onLoaded, when
    // given, hears whether the appointments were loaded.
    void reload(std::function<void(bool loaded)> onLoaded = {});
    // Empties both stores, removes the kept calendar and resets the
    // calendar state; the caller shows the login screen.
    void logout();

    // Where the last calendar loaded is kept (none while empty).
    void setKeptFile(const QString &path) { m_keptFile = path; }

private:
    Backend &m_backend;
    LoginState &m_loginState;
    CredentialStore &m_credentials;
    const Clock &m_clock;
    calendarOperations &m_calendar;
    Config &m_config;
    notify &m_poller;
    QString m_keptFile;

    void keep(int instructor);
    void showKept(int instructor);
    void forgetKept();
};
