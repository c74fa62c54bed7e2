#pragma once

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

struct AppContext;
struct Appointment;
class SavingNotice;

// Creating an appointment: what the new-appointment screen says of it. The
// request itself is AppointmentChanges'.
class addOperations final {
public:
    // Sends the appointment (its payment as given: "0" for a new one).
    // Accepted: "Erfolgreich hinzugefügt." and the screen closes; an invalid
    // token: the login screen in its place; no answer: notice says so, or,
    // with the screen gone, the message bar; anything else: nothing, the
    // screen stays. notice ends with the reply.
    static void AddEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen,
                         QPointer<SavingNotice> notice = {});
    // Sends the appointment on each of days in one request, which the
    // backend stores whole or not at all. Accepted: "<n> Termine
    // hinzugefügt." with "Rückgängig", which deletes the whole series, and
    // the screen closes; refused: the backend's reason, the screen stays as
    // it was; an invalid token and no answer as AddEvent.
    static void AddSeries(AppContext &app, const Appointment &appointment, const QList<QDate> &days,
                          QPointer<QWidget> screen, QPointer<SavingNotice> notice = {});
};
