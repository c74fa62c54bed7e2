#include "addOperations.h"

#include "core/appointments/AppointmentValues.h"
#include "core/backend/Backend.h"
#include "core/calendar/series.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"

#include <QJsonObject>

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

void addOperations::AddSeries(AppContext &app, const Appointment &appointment, const QList<QDate> &days,
                              QPointer<QWidget> screen)
{
    const qsizetype count = days.size();
    app.backend.sendChange(app.backend.endpoints().apiAddEventSeries,
                           [fields = series::fields(appointment, days)](const QString &token) {
                               return FormFields{{QStringLiteral("token"), token}} + fields;
                           },
                           screen, Backend::TokenCheck::Handle,
                           {.accepted =
                                [&app, screen, count](const QJsonObject &) {
                                    endAccepted(app, screen,
                                                count == 1 ? QStringLiteral("Erfolgreich hinzugefügt.")
                                                           : QStringLiteral("%1 Termine hinzugefügt.").arg(count));
                                },
                            .refused =
                                [&app](const QJsonObject &reply) {
                                    const QString why = reply.value(QStringLiteral("error")).toString();
                                    app.messenger.show(why.isEmpty()
                                                           ? QStringLiteral("Die Serie wurde nicht gespeichert.")
                                                           : QStringLiteral("Serie nicht gespeichert: ") + why);
                                }});
}
