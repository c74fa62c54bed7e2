/*
 * Wraps the request senders for adding, changing and deleting a master-data record, so that each
 * reply is reported to the user and a reply showing the held lookup lists to be out of date starts
 * a refetch. Each function passes its arguments on to its send counterpart and does its own work
 * in the reply callback. The caller's done runs last, after the message and the refetch check.
 */
#include "MasterDataOperations.h"

#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"

namespace masterdata {

namespace {
// The lists shown here are older than the backend's: fetch them again, so
// that what another desk added, renamed or deleted shows.
void fetchWhenStale(AppContext &app, Refusal why)
{
    // Only the taken and gone refusals start a refetch; any other reason leaves the lists as they
    // are.
    if (why == Refusal::Taken || why == Refusal::Gone)
        config::getConfig(app.backend, app.config);
}
} // namespace

void add(AppContext &app, const MasterDataKind &kind, const QString &text, QPointer<QWidget> screen,
         std::function<void(const AddOutcome &)> done)
{
    // app and kind are captured by reference, so both must outlive the reply; screen is a QPointer
    // and turns null if the add screen is gone by then.
    sendAdd(app.backend, kind, text, screen, [&app, &kind, screen, done = std::move(done)](const AddOutcome &outcome) {
        const QString message = messageOf(kind, outcome);
        if (outcome.kind == AddOutcome::Kind::Accepted)
            endAccepted(app, kind.closeAfterAdd ? screen : QPointer<QWidget>(), message);
        else if (!message.isEmpty())
            app.messenger.show(message);
        // This runs for accepted outcomes too, but fetchWhenStale acts only on Taken or Gone.
        fetchWhenStale(app, outcome.why);
        if (done)
            done(outcome);
    });
}

void update(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &text, const QString &version,
            QPointer<QWidget> screen, std::function<void(bool, Refusal)> done, OnStale onStale)
{
    sendUpdate(
        app.backend, kind, id, text, version, screen,
        [&app, done = std::move(done)](bool confirmed, Refusal why) {
            if (confirmed)
                app.messenger.show(QStringLiteral("Erfolgreich aktualisiert."));
            fetchWhenStale(app, why);
            if (done)
                done(confirmed, why);
        },
        std::move(onStale));
}

void remove(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &version,
            QPointer<QWidget> screen, std::function<void(Refusal)> done, OnStale onStale)
{
    sendRemove(
        app.backend, kind, id, version, screen,
        [&app, done = std::move(done)](Refusal why) {
            fetchWhenStale(app, why);
            if (done)
                done(why);
        },
        std::move(onStale));
}

} // namespace masterdata
