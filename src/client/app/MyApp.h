#pragma once
// app/: start-up, the window and the route table, the one place that knows every screen.

#include "core/platform/Clock.h"
#include "platform/Platform.h"
#include "platform/PrintService.h"
#include "shell/AppContext.h"

#include <QList>
#include <QMainWindow>
#include <QSslCertificate>
#include <functional>
#include <memory>

class QStackedWidget;

// The root window "kelvra": owns the shared services and the route table,
// and opens the calendar or the login screen first.
class MyApp final : public QMainWindow {
    Q_OBJECT
public:
    // What differs between an installation and a test run.
    struct Services {
        std::unique_ptr<LoginState> loginState;
        std::unique_ptr<CredentialStore> credentials;
        std::unique_ptr<Clock> clock;
        std::unique_ptr<Platform> platform; // the desktop's when unset
        std::unique_ptr<PrintService> printService; // the desktop's when unset
        QString apiHost;
        QList<QSslCertificate> extraCa;
    };

    // startLoggedIn: the stored "login" flag read at start.
    MyApp(Services services, bool startLoggedIn, QWidget *parent = nullptr);
    ~MyApp() override;

    AppContext &context() { return *m_context; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Closes at once unless work would be lost: while an appointment change
    // is under way it waits for its reply and closes then; over a form the
    // user changed it asks "Änderungen verwerfen?" first.
    void closeEvent(QCloseEvent *event) override;

private:
    void addRoutes();
    // Escape and Alt+Left: an open list or picker closes alone; else the
    // screen on top closes, after "Änderungen verwerfen?" when it is a form
    // the user changed.
    void back();
    // "Änderungen verwerfen?" over the window; "Verwerfen" runs discard.
    void askDiscard(std::function<void()> discard);

    Services m_services;
    QStackedWidget *m_pages;
    Messenger *m_messenger;
    Backend *m_backend;
    Navigator *m_navigator;
    calendarOperations *m_calendar;
    Config *m_config;
    notify *m_poller;
    CalendarSession *m_session;
    AppointmentChanges *m_changes;
    std::unique_ptr<AppContext> m_context;
    bool m_closeWhenSettled = false; // closed while a change was under way
    bool m_discardConfirmed = false; // "Verwerfen" was chosen for the close
};
