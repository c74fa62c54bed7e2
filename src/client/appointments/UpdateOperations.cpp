#include "UpdateOperations.h"

#include "SavingNotice.h"
#include "core/appointments/AppointmentChanges.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"
#include "shell/undo.h"

using Outcome = AppointmentChanges::Outcome;

void UpdateOperations::updateEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen,
                                   QPointer<SavingNotice> notice)
{
    app.changes.update(appointment, screen, [&app, screen, notice](const Outcome &outcome) {
        SavingNotice::finish(notice, app.messenger,
                             outcome.kind == Outcome::Kind::NoAnswer ? SavingNotice::notSaved : QString());
        if (outcome.accepted())
            endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt."));
    });
}

void UpdateOperations::deleteEvent(AppContext &app, const QString &appointmentId, QPointer<QWidget> screen,
                                   const std::optional<Appointment> &deleted, QPointer<SavingNotice> notice)
{
    app.changes.remove(appointmentId, screen, [&app, screen, deleted, notice](const Outcome &outcome) {
        SavingNotice::finish(notice, app.messenger,
                             outcome.kind == Outcome::Kind::NoAnswer ? SavingNotice::notDeleted : QString());
        if (!outcome.accepted())
            return;
        endAccepted(app, screen);
        if (deleted)
            undo::offerCreateAgain(app, QStringLiteral("Termin gelöscht."), *deleted);
    });
}
