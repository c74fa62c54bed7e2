#include "CalendarSession.h"

#include "calendarOperations.h"
#include "core/backend/Backend.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "core/store/CredentialStore.h"
#include "core/store/LoginState.h"
#include "notify.h"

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
    connect(&m_poller, &notify::counterMoved, this, &CalendarSession::reload);
}

void CalendarSession::wait()
{
    if (!m_loginState.login() || !m_calendar.needsReload)
        return;
    m_calendar.needsReload = false;
    reload();
    m_poller.stream();
}

void CalendarSession::reload()
{
    m_calendar.currentUser = m_loginState.currentUser();
    m_calendar.isAdmin = m_loginState.admin();
    const QString id = QString::number(m_loginState.currentId());
    m_calendar.getEvents(m_backend, m_loginState, id, m_clock.now().date());
    config::getConfig(m_backend, m_config);
}

void CalendarSession::logout()
{
    m_loginState.clear();
    m_credentials.removeToken();
    m_calendar.clearOperations();
}
