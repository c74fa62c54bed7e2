#pragma once

#include "components/Sheet.h"

#include <QPointer>

struct AppContext;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
namespace calendarFeed {
struct Outcome;
}

// "Kalender abonnieren": the shown instructor's calendar subscription.
// Shows whether one exists and since when; "Neue Adresse" makes or renews it
// and shows the address once, as text to copy and as a QR code for a phone;
// "Abo beenden" ends it after a confirmation. The address lives only in this
// dialog.
class CalendarSubscription final : public Sheet {
    Q_OBJECT
public:
    CalendarSubscription(AppContext &app, QWidget *window);

    // Opens it over the window through the navigator and asks for the state.
    static void open(AppContext &app, QWidget *window);

    // "Abonniert seit <local date and time>" or "Kein Abo".
    static QString stateText(bool subscribed, const QDateTime &created);

    QLabel *state() const { return m_state; }
    QLineEdit *addressField() const { return m_address; }
    QLabel *code() const { return m_code; }

private:
    void showState();
    void setState(const QString &text); // shown and named
    void renew();
    void askRevoke();
    void revoke();
    void copy();
    // The outcome's state on screen; false (and a message) when it is none.
    bool take(const calendarFeed::Outcome &outcome, const QString &failure);
    void showAddress(const QString &address);

    AppContext &m_app;
    int m_instructor;
    bool m_subscribed = false;
    QLabel *m_state;
    QWidget *m_addressBox;
    QLineEdit *m_address;
    QPushButton *m_copy;
    QLabel *m_code;
    QPushButton *m_revoke;
};
