#include "UpdateOperations.h"

#include "core/appointments/AppointmentValues.h"
#include "core/backend/Backend.h"
#include "core/calendar/calendarOperations.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"
#include "shell/undo.h"

void UpdateOperations::updateEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen)
{
    const FormFields fields = appointment.changeFields();
    app.backend.sendChange(
        app.backend.endpoints().apiUpdateEvent,
        [fields](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}} + fields;
        },
        screen, Backend::TokenCheck::Handle,
        {.accepted = [&app, screen](
                         const QJsonObject &) { endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt.")); },
         .settled =
             [&app](const Reply &reply) {
                 if (!reply.isOk() || !reply.isJson() || replies::isEmpty(reply))
                     return;
                 // Whatever the backend made of it, the calendar shows its state anew.
                 app.calendar.needsReload = true;
                 app.calendar.notify();
             }});
}

void UpdateOperations::deleteEvent(AppContext &app, const QString &appointmentId, QPointer<QWidget> screen,
                                   const std::optional<Appointment> &deleted)
{
    app.backend.sendChange(
        app.backend.endpoints().apiDeleteEvent,
        [appointmentId](const QString &token) {
            return FormFields{{QStringLiteral("id"), appointmentId}, {QStringLiteral("token"), token}};
        },
        screen, Backend::TokenCheck::Handle, {.accepted = [&app, screen, deleted](const QJsonObject &) {
            endAccepted(app, screen);
            if (deleted)
                undo::offerCreateAgain(app, QStringLiteral("Termin gelöscht."), *deleted);
        }});
}
