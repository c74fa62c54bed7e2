#include "UpdateOperations.h"

#include "core/appointments/AppointmentChanges.h"
#include "core/calendar/calendarOperations.h"
#include "shell/AppContext.h"
#include "shell/changes.h"
#include "shell/undo.h"

using Outcome = AppointmentChanges::Outcome;

void UpdateOperations::updateEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen)
{
    app.changes.update(appointment, screen, [&app, screen](const Outcome &outcome) {
        if (outcome.accepted())
            endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt."));
        if (outcome.answered()) {
            // Whatever the backend made of it, the calendar shows its state anew.
            app.calendar.needsReload = true;
            app.calendar.notify();
        }
    });
}

void UpdateOperations::deleteEvent(AppContext &app, const QString &appointmentId, QPointer<QWidget> screen,
                                   const std::optional<Appointment> &deleted)
{
    app.changes.remove(appointmentId, screen, [&app, screen, deleted](const Outcome &outcome) {
        if (!outcome.accepted())
            return;
        endAccepted(app, screen);
        if (deleted)
            undo::offerCreateAgain(app, QStringLiteral("Termin gelöscht."), *deleted);
    });
}
