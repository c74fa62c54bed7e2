/*
 * Turns the replies to create requests for one appointment or a weekly series into what the
 * new-appointment screen shows. Each function hands the request to app.changes and passes a
 * callback. The callback first ends the saving notice, then acts on the outcome. The screen and
 * the notice are held as QPointer because the reply can come after either is gone.
 */
#include "addOperations.h"

#include "SavingNotice.h"
#include "core/appointments/AppointmentChanges.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"
#include "shell/undo.h"

using Outcome = AppointmentChanges::Outcome;

void addOperations::AddEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen,
                             QPointer<SavingNotice> notice)
{
    app.changes.add(appointment, screen, [&app, screen, notice](const Outcome &outcome) {
        // The notice gets the "not saved" text only when no answer came; any other outcome ends it
        // with an empty text.
        SavingNotice::finish(notice, app.messenger,
                             outcome.kind == Outcome::Kind::NoAnswer ? SavingNotice::notSaved : QString());
        if (outcome.accepted())
            endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt."));
    });
}

void addOperations::AddSeries(AppContext &app, const Appointment &appointment, const QList<QDate> &days,
                              QPointer<QWidget> screen, QPointer<SavingNotice> notice)
{
    // The count is taken now because days is only a reference and the callback runs later. With 3
    // days the message reads "3 Termine hinzugefügt."
    const qsizetype count = days.size();
    app.changes.addSeries(appointment, days, screen, [&app, screen, notice, count](const Outcome &outcome) {
        SavingNotice::finish(notice, app.messenger,
                             outcome.kind == Outcome::Kind::NoAnswer ? SavingNotice::notSaved : QString());
        if (outcome.accepted()) {
            const QString message = count == 1 ? QStringLiteral("Erfolgreich hinzugefügt.")
                                               : QStringLiteral("%1 Termine hinzugefügt.").arg(count);
            // Without ids there is nothing to undo, so the message goes straight to endAccepted.
            if (outcome.ids.isEmpty()) {
                endAccepted(app, screen, message);
            } else {
                // With ids, the message goes with the undo offer instead, and endAccepted gets
                // none, so the message is shown once.
                undo::offerRemoveSeries(app, message, outcome.ids);
                endAccepted(app, screen);
            }
        } else if (outcome.kind == Outcome::Kind::Refused && screen) {
            app.messenger.show(outcome.reason.isEmpty() ? QStringLiteral("Die Serie wurde nicht gespeichert.")
                                                        : QStringLiteral("Serie nicht gespeichert: ") + outcome.reason);
        }
    });
}
