#include "MasterDataOperations.h"

#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/changes.h"

namespace masterdata {

void add(AppContext &app, const MasterDataKind &kind, const QString &text, QPointer<QWidget> screen,
         std::function<void(const AddOutcome &)> done)
{
    sendAdd(app.backend, kind, text, screen, [&app, &kind, screen, done = std::move(done)](const AddOutcome &outcome) {
        const QString message = messageOf(kind, outcome);
        if (outcome.kind == AddOutcome::Kind::Accepted)
            endAccepted(app, kind.closeAfterAdd ? screen : QPointer<QWidget>(), message);
        else if (!message.isEmpty())
            app.messenger.show(message);
        if (done)
            done(outcome);
    });
}

void update(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &text,
            QPointer<QWidget> screen, std::function<void(bool)> done)
{
    sendUpdate(app.backend, kind, id, text, screen, [&app, done = std::move(done)](bool confirmed) {
        if (confirmed)
            app.messenger.show(QStringLiteral("Erfolgreich aktualisiert."));
        if (done)
            done(confirmed);
    });
}

void remove(AppContext &app, const MasterDataKind &kind, const QString &id, QPointer<QWidget> screen,
            std::function<void()> done)
{
    sendRemove(app.backend, kind, id, screen, [done = std::move(done)] {
        if (done)
            done();
    });
}

} // namespace masterdata
