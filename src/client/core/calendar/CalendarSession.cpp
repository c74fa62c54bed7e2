/*
 * Runs the calendar's loading around one calendarOperations. reload asks for appointments and
 * config together; its callback keeps a loaded calendar in the kept file, shows the kept one when
 * a first load fails, or drops the file when the login state shows the token was refused. Poller
 * signals trigger reloads, and a refused token from the backend also removes the file. wait is the
 * start point and must come after login.
 */
#include "CalendarSession.h"

#include "calendarOperations.h"
#include "core/backend/Backend.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "core/store/CredentialStore.h"
#include "core/store/LoginState.h"
#include "keptCalendar.h"
#include "notify.h"

#include <QPointer>

CalendarSession::CalendarSession(Backend &backend, LoginState &loginState, CredentialStore &credentials,
                                 const Clock &clock, calendarOperations &calendar, Config &config, notify &poller,
                                 QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_loginState(loginState)
    , m_credentials(credentials)
    , m_clock(clock)
    , m_calendar(calendar)
    , m_config(config)
    , m_poller(poller)
{
    // Each counter move reloads and then tells the poller the value and whether the load worked;
    // the QPointer skips settle if the poller is gone when the reply comes.
    connect(&m_poller, &notify::counterMoved, this, [this](qint64 value) {
        reload([poller = QPointer<notify>(&m_poller), value](bool loaded) {
            if (poller)
                poller->settle(value, loaded);
        });
    });
    // The server answers again: what is shown was not current.
    connect(&m_poller, &notify::connectionChanged, this, [this](bool connected) {
        if (connected && m_calendar.stale && m_loginState.login())
            reload();
    });
    // A refused token from any request drops the kept calendar, so the next user cannot see it.
    connect(&m_backend, &Backend::loginRequired, this, &CalendarSession::forgetKept);
}

void CalendarSession::wait()
{
    if (!m_loginState.login() || !m_calendar.needsReload)
        return;
    // Clearing the flag before the reload makes a second call return at once, so one load and one
    // stream start per request.
    m_calendar.needsReload = false;
    reload();
    m_poller.stream();
}

void CalendarSession::reload(std::function<void(bool loaded)> onLoaded)
{
    m_calendar.currentUser = m_loginState.currentUser();
    m_calendar.isAdmin = m_loginState.admin();
    // The instructor is captured at request time, so the callback keeps or shows the calendar for
    // the instructor asked for, even if the login changed meanwhile.
    const int instructor = m_loginState.currentId();
    const QString id = QString::number(instructor);
    m_calendar.getEvents(
        m_backend, m_loginState, id, m_clock.now().date(),
        [self = QPointer<CalendarSession>(this), instructor, onLoaded = std::move(onLoaded)](bool loaded) {
            // self may be gone when the reply comes; onLoaded still runs in that case.
            if (self) {
                if (loaded)
                    self->keep(instructor);
                else if (!self->m_loginState.login())
                    self->forgetKept(); // the token was refused
                else if (!self->m_calendar.loadedAt)
                    self->showKept(instructor); // nothing loaded in this run yet
            }
            if (onLoaded)
                onLoaded(loaded);
        });
    // Config loads alongside, without waiting for the appointments or affecting loaded.
    config::getConfig(m_backend, m_config);
}

void CalendarSession::keep(int instructor)
{
    // Writes only with a file set and a load time present, so nothing is kept after a failed first
    // load.
    if (!m_keptFile.isEmpty() && m_calendar.loadedAt)
        keptCalendar::write(m_keptFile, {instructor, *m_calendar.loadedAt, m_calendar.events});
}

void CalendarSession::showKept(int instructor)
{
    if (m_keptFile.isEmpty())
        return;
    std::optional<keptCalendar::Kept> kept = keptCalendar::read(m_keptFile);
    // A kept file for another instructor is ignored and left in place.
    if (kept && kept->instructor == instructor)
        m_calendar.takeKept(std::move(kept->events), kept->loadedAt);
}

void CalendarSession::forgetKept()
{
    if (!m_keptFile.isEmpty())
        keptCalendar::remove(m_keptFile);
}

void CalendarSession::logout()
{
    // The login state is cleared before the token is removed and the kept file dropped, then the
    // calendar state is reset.
    m_loginState.clear();
    m_credentials.removeToken();
    forgetKept();
    m_calendar.clearOperations();
}
