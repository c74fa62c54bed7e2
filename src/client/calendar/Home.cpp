#include "Home.h"

#include "app/AppContext.h"
#include "app/Navigator.h"
#include "calendar/calendarOperations.h"
#include "components/Theme.h"
#include "config/Config.h"
#include "components/TitleBar.h"
#include "platform/Clock.h"
#include "printing/selectPrinting.h"
#include "store/CredentialStore.h"
#include "store/LoginState.h"

#include <QToolButton>
#include <QVBoxLayout>

Home::Home(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_titleBar(new TitleBar(QString()))
{
    setObjectName(QStringLiteral("home"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addStretch(1);
    m_print = m_titleBar->addAction(theme::glyph::print, QStringLiteral("Drucken"),
                                    [this] { selectPrinting(m_app, this, m_app.calendar); });
    m_titleBar->addAction(theme::glyph::logout, QStringLiteral("Abmelden"), [this] { logout(m_app, this); });

    connect(&m_app.calendar, &calendarOperations::changed, this, &Home::draw);
    draw();
}

QString Home::titleFor(const std::optional<QString> &currentUser)
{
    return currentUser ? *currentUser + QStringLiteral("s Kalender") : QStringLiteral("Kalender");
}

void Home::draw()
{
    calendarOperations &calendar = m_app.calendar;
    if (!calendar.selectedDay)
        calendar.selectedDay = m_app.clock.now();
    wait(m_app, this);

    m_titleBar->setTitle(titleFor(calendar.currentUser));
    m_print->setVisible(calendar.isAdmin.value_or(false));
}

void Home::wait(AppContext &app, QWidget *screen)
{
    if (!app.loginState.login() || !app.calendar.needsReload)
        return;
    app.calendar.needsReload = false;
    getEvents(app, screen);
}

void Home::getEvents(AppContext &app, QWidget *)
{
    app.calendar.currentUser = app.loginState.currentUser();
    app.calendar.isAdmin = app.loginState.admin();
    const QString id = QString::number(app.loginState.currentId());
    const QString date = app.clock.now().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
    app.credentials.readToken([&app, id, date](const QString &token) {
        app.calendar.getEvents(app.backend, app.loginState, token, id, date);
        config::getConfig(app.backend, token, app.config);
    });
}

void Home::logout(AppContext &app, QWidget *screen)
{
    app.loginState.clear();
    app.credentials.removeToken();
    app.calendar.clearOperations();
    app.navigator.replace(screen, QStringLiteral("/login"));
}
