/*
 * Sends an appointment change or delete through app.changes and turns the outcome into the
 * screen's reaction. The notice ends first, with a "no answer" text only on NoAnswer. After that
 * comes success handling (closing the screen, and for a delete an undo offer) or the stale
 * callback.
 */
#include "UpdateOperations.h"

#include "SavingNotice.h"
#include "core/appointments/AppointmentChanges.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"
#include "shell/undo.h"

using Outcome = AppointmentChanges::Outcome;

void UpdateOperations::updateEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen,
                                   QPointer<SavingNotice> notice, OnStale onStale)
{
    app.changes.update(appointment, screen, [&app, screen, notice, onStale](const Outcome &outcome) {
        // The notice is finished before anything else, so the controls are enabled again before
        // the screen closes or the stale dialog opens.
        SavingNotice::finish(notice, app.messenger,
                             outcome.kind == Outcome::Kind::NoAnswer ? SavingNotice::notSaved : QString());
        if (outcome.accepted())
            endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt."));
        else if (outcome.kind == Outcome::Kind::Stale && screen && onStale)
            onStale(outcome.stale);
    });
}

void UpdateOperations::deleteEvent(AppContext &app, const QString &appointmentId, const QString &version,
                                   QPointer<QWidget> screen, QPointer<SavingNotice> notice, OnStale onStale)
{
    app.changes.remove(
        appointmentId, version, screen, [&app, screen, appointmentId, notice, onStale](const Outcome &outcome) {
            SavingNotice::finish(notice, app.messenger,
                                 outcome.kind == Outcome::Kind::NoAnswer ? SavingNotice::notDeleted : QString());
            if (outcome.kind == Outcome::Kind::Stale && screen && onStale)
                onStale(outcome.stale);
            // Every outcome other than accepted ends here: the failure text or the stale dialog
            // has already been dealt with above.
            if (!outcome.accepted())
                return;
            endAccepted(app, screen);
            // The undo offer carries the id so that restoring can bring the deleted appointment
            // back under the same id.
            undo::offerRestore(app, QStringLiteral("Termin gelöscht."), appointmentId);
        });
}
