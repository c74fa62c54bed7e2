#include "undo.h"

#include "AppContext.h"
#include "Messenger.h"
#include "core/appointments/AppointmentChanges.h"
#include "core/calendar/calendarOperations.h"

namespace undo {

namespace {

const QString kUndo = QStringLiteral("Rückgängig");

// What the message bar says once the undo's reply is read. Sent for no
// screen: the calendar may be gone by then, the undo is not.
void told(AppContext &app, const AppointmentChanges::Outcome &outcome)
{
    if (outcome.accepted())
        app.messenger.show(QStringLiteral("Rückgängig gemacht."));
    else
        app.messenger.show(QStringLiteral("Konnte nicht rückgängig gemacht werden")
                           + (outcome.reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + outcome.reason));
    if (outcome.answered()) {
        app.calendar.needsReload = true;
        app.calendar.notify();
    }
}

} // namespace

void offerChangeBack(AppContext &app, const QString &message, const Appointment &before)
{
    app.messenger.offer(message, kUndo, [&app, before] {
        app.changes.update(before, nullptr, [&app](const AppointmentChanges::Outcome &o) { told(app, o); });
    });
}

void offerCreateAgain(AppContext &app, const QString &message, const Appointment &deleted)
{
    app.messenger.offer(message, kUndo, [&app, deleted] {
        app.changes.add(deleted, nullptr, [&app](const AppointmentChanges::Outcome &o) { told(app, o); });
    });
}

} // namespace undo
