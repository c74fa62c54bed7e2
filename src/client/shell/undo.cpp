#include "undo.h"

#include "AppContext.h"
#include "Messenger.h"
#include "core/appointments/AppointmentValues.h"
#include "core/backend/Backend.h"
#include "core/calendar/calendarOperations.h"

#include <QJsonObject>

namespace undo {

namespace {

const QString kUndo = QStringLiteral("Rückgängig");

void sendBack(AppContext &app, const QUrl &endpoint, const FormFields &fields)
{
    // Sent for no screen: the calendar may be gone by then, the undo is not.
    app.backend.sendChange(
        endpoint,
        [fields](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}} + fields;
        },
        nullptr, Backend::TokenCheck::Ignore,
        {.accepted = [&app](const QJsonObject &) { app.messenger.show(QStringLiteral("Rückgängig gemacht.")); },
         .refused = {},
         .settled =
             [&app](const Reply &reply) {
                 if (!reply.isOk() || !reply.isJson() || replies::isEmpty(reply)) {
                     app.messenger.show(QStringLiteral("Konnte nicht rückgängig gemacht werden."));
                     return;
                 }
                 if (!replies::isSuccessful(reply)) {
                     const QString why = reply.json.toObject().value(QStringLiteral("error")).toString();
                     app.messenger.show(QStringLiteral("Konnte nicht rückgängig gemacht werden")
                                        + (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why));
                 }
                 app.calendar.needsReload = true;
                 app.calendar.notify();
             }});
}

} // namespace

void offerChangeBack(AppContext &app, const QString &message, const Appointment &before)
{
    const FormFields fields = before.changeFields();
    app.messenger.offer(message, kUndo,
                        [&app, fields] { sendBack(app, app.backend.endpoints().apiUpdateEvent, fields); });
}

void offerCreateAgain(AppContext &app, const QString &message, const Appointment &deleted)
{
    const FormFields fields = deleted.fields();
    app.messenger.offer(message, kUndo,
                        [&app, fields] { sendBack(app, app.backend.endpoints().apiAddEvents, fields); });
}

} // namespace undo
