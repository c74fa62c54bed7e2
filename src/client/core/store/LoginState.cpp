/*
 * Reads and writes the login keys in the QSettings object it owns; each getter falls back to
 * false, 0 or an empty string when its key is missing. signIn and switchInstructor group the
 * setters for the two state changes. clear wipes the whole settings store, currentDate included.
 */
#include "LoginState.h"

#include <QSettings>

LoginState::LoginState(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{ }

LoginState::~LoginState() = default;

bool LoginState::login() const
{
    return m_settings->value(kLogin, false).toBool();
}
bool LoginState::admin() const
{
    return m_settings->value(kAdmin, false).toBool();
}

int LoginState::id() const
{
    bool ok = false;
    // A stored value that does not convert to an int, such as "abc", reads as 0, just like a
    // missing key.
    const int v = m_settings->value(kId).toInt(&ok);
    return ok ? v : 0;
}

int LoginState::currentId() const
{
    bool ok = false;
    const int v = m_settings->value(kCurrentId).toInt(&ok);
    return ok ? v : 0;
}

QString LoginState::currentUser() const
{
    return m_settings->value(kCurrentUser).toString();
}
QString LoginState::userName() const
{
    return m_settings->value(kUserName).toString();
}
QString LoginState::currentDate() const
{
    return m_settings->value(kCurrentDate).toString();
}
bool LoginState::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void LoginState::setLogin(bool value)
{
    m_settings->setValue(kLogin, value);
}
void LoginState::setAdmin(bool value)
{
    m_settings->setValue(kAdmin, value);
}
void LoginState::setId(int value)
{
    m_settings->setValue(kId, value);
}
void LoginState::setCurrentId(int value)
{
    m_settings->setValue(kCurrentId, value);
}
void LoginState::setCurrentUser(const QString &value)
{
    m_settings->setValue(kCurrentUser, value);
}
void LoginState::setUserName(const QString &value)
{
    m_settings->setValue(kUserName, value);
}
void LoginState::setCurrentDate(const QString &value)
{
    m_settings->setValue(kCurrentDate, value);
}

void LoginState::signIn(bool isAdmin, int userId, const QString &userName)
{
    setAdmin(isAdmin);
    setId(userId);
    setCurrentId(userId);
    setCurrentUser(userName);
    setUserName(userName);
    // login is written last, after every value it vouches for.
    setLogin(true);
}

void LoginState::switchInstructor(int userId, const QString &userName)
{
    setCurrentId(userId);
    setCurrentUser(userName);
}

void LoginState::clear()
{
    // Removes every key of the settings object, not only the keys this class names.
    m_settings->clear();
}
