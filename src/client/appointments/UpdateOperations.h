#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/appointments/Appointment.h"

struct AppContext;
class SavingNotice;

// Changing and deleting an appointment: what the details screen says of it.
// The requests themselves are AppointmentChanges'.
class UpdateOperations final {
public:
    // Sends the change of appointment (its id set). Accepted: the screen
    // closes and "Erfolgreich hinzugefügt." shows over the calendar; an
    // invalid token: the login screen in its place; no answer: notice says
    // so (the message bar when the screen has gone). notice ends with the
    // reply.
    static void updateEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen,
                            QPointer<SavingNotice> notice = {});
    // Sent at once, without asking. Accepted: the screen closes and "Termin
    // gelöscht." shows, with "Rückgängig" creating it again from deleted
    // when known; an invalid token: the login screen in its place; no
    // answer as updateEvent.
    static void deleteEvent(AppContext &app, const QString &appointmentId, QPointer<QWidget> screen,
                            const std::optional<Appointment> &deleted = std::nullopt,
                            QPointer<SavingNotice> notice = {});
};
