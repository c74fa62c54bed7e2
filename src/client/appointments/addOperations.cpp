#include "addOperations.h"

#include "core/appointments/AppointmentValues.h"
#include "core/backend/Backend.h"
#include "shell/AppContext.h"
#include "shell/changes.h"

void addOperations::AddEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen)
{
    app.backend.sendChange(app.backend.endpoints().apiAddEvents,
                           [fields = appointment.fields()](const QString &token) {
                               return FormFields{{QStringLiteral("token"), token}} + fields;
                           },
                           screen, Backend::TokenCheck::Handle, {.accepted = [&app, screen](const QJsonObject &) {
                               endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt."));
                           }});
}
