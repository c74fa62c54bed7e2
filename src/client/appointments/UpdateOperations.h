#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/appointments/Appointment.h"
#include "core/backend/Reply.h"

struct AppContext;
class SavingNotice;

// Changing and deleting an appointment: what the details screen says of it.
// The requests themselves are AppointmentChanges'.
class UpdateOperations final {
public:
    // The backend refused the change or delete as "stale" (the appointment
    // was changed since the version sent); notice has ended.
    using OnStale = std::function<void(const StaleChange &stale)>;

    // Sends the change of appointment (its id set, and its version when
    // known). Accepted: the screen closes and "Erfolgreich hinzugefügt."
    // shows over the calendar; an invalid token: the login screen in its
    // place; no answer: notice says so (the message bar when the screen has
    // gone); stale: onStale while the screen is open. notice ends with the reply.
    static void updateEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen,
                            QPointer<SavingNotice> notice = {}, OnStale onStale = {});
    // Sent at once, without asking, with version when known. Accepted: the
    // screen closes and "Termin gelöscht." shows, with "Rückgängig" bringing
    // it back under its id; the rest as updateEvent.
    static void deleteEvent(AppContext &app, const QString &appointmentId, const QString &version,
                            QPointer<QWidget> screen, QPointer<SavingNotice> notice = {}, OnStale onStale = {});
};
