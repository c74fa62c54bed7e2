#include "addOperations.h"

#include "core/appointments/AppointmentChanges.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"

using Outcome = AppointmentChanges::Outcome;

void addOperations::AddEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen)
{
    app.changes.add(appointment, screen, [&app, screen](const Outcome &outcome) {
        if (outcome.accepted())
            endAccepted(app, screen, QStringLiteral("Erfolgreich hinzugefügt."));
    });
}

void addOperations::AddSeries(AppContext &app, const Appointment &appointment, const QList<QDate> &days,
                              QPointer<QWidget> screen)
{
    const qsizetype count = days.size();
    app.changes.addSeries(appointment, days, screen, [&app, screen, count](const Outcome &outcome) {
        if (outcome.accepted()) {
            endAccepted(app, screen,
                        count == 1 ? QStringLiteral("Erfolgreich hinzugefügt.")
                                   : QStringLiteral("%1 Termine hinzugefügt.").arg(count));
        } else if (outcome.kind == Outcome::Kind::Refused && screen) {
            app.messenger.show(outcome.reason.isEmpty() ? QStringLiteral("Die Serie wurde nicht gespeichert.")
                                                        : QStringLiteral("Serie nicht gespeichert: ") + outcome.reason);
        }
    });
}
