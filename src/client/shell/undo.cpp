/*
 * Puts an undo button on the message bar after three kinds of change. Pressing it sends the
 * reverse request through app.changes with no screen, and told reports the result. Each offer
 * captures app by reference and copies of its data.
 */
#include "undo.h"

#include "AppContext.h"
#include "Messenger.h"
#include "core/appointments/AppointmentChanges.h"

namespace undo {

namespace {

const QString kUndo = QStringLiteral("Rückgängig");
const QString kUnderWay = QStringLiteral("Wird rückgängig gemacht …");

// What the message bar says once the undo's reply is read. Sent for no
// screen: the calendar may be gone by then, the undo is not.
AppointmentChanges::Done told(AppContext &app)
{
    // This runs when the button is pressed, since told is called inside each offer's lambda, so
    // the pending text shows before the request goes out.
    app.messenger.showPending(kUnderWay);
    return [&app](const AppointmentChanges::Outcome &outcome) {
        app.messenger.endPending(kUnderWay);
        // There are three outcomes: accepted, stale (naming changedBy, which may be empty), and
        // any other refusal with its reason when there is one.
        if (outcome.accepted())
            app.messenger.show(QStringLiteral("Rückgängig gemacht."));
        else if (outcome.kind == AppointmentChanges::Outcome::Kind::Stale)
            app.messenger.show(QStringLiteral("Nicht rückgängig gemacht: %1 hat den Termin inzwischen geändert.")
                                   .arg(outcome.stale.changedBy));
        else
            app.messenger.show(
                QStringLiteral("Konnte nicht rückgängig gemacht werden")
                + (outcome.reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + outcome.reason));
    };
}

} // namespace

void offerChangeBack(AppContext &app, const QString &message, const Appointment &before)
{
    // before is copied into the lambda, so later edits to the caller's copy do not change what is
    // sent back.
    app.messenger.offer(message, kUndo, [&app, before] { app.changes.update(before, nullptr, told(app)); });
}

void offerRestore(AppContext &app, const QString &message, const QString &id)
{
    app.messenger.offer(message, kUndo, [&app, id] { app.changes.restore(id, nullptr, told(app)); });
}

void offerRemoveSeries(AppContext &app, const QString &message, const QStringList &ids)
{
    app.messenger.offer(message, kUndo, [&app, ids] { app.changes.removeAll(ids, nullptr, told(app)); });
}

} // namespace undo
