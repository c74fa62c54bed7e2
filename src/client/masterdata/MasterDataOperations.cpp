#include "MasterDataOperations.h"

#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "backend/Backend.h"

namespace {
const QString kCorrect = QStringLiteral("Korrigieren Sie alle Fehler im Formular.");
}

namespace masterdata {

void add(AppContext &app, const MasterDataKind &kind, const QString &text, QPointer<QWidget> screen,
         std::function<void(const AddOutcome &)> done)
{
    if (text.isEmpty()) {
        app.messenger.show(kCorrect);
        if (done)
            done({AddOutcome::Kind::Refused, {}});
        return;
    }
    const QString field = kind.textField;
    const QUrl endpoint = app.backend.endpoints().*kind.addEndpoint;
    app.backend.postWithToken(
        endpoint,
        [field, text](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}, {field, text}};
        },
        [&app, &kind, screen, done = std::move(done)](const Reply &reply) {
            AddOutcome outcome;
            // No invalid-token handling here: such a reply ends silently.
            app.backend.readChange(
                reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Ignore,
                [&] {
                    outcome.kind = AddOutcome::Kind::Accepted;
                    replies::textMember(reply.json.toObject(), kind.idMember, &outcome.newId);
                    app.messenger.show(kind.addedMessage);
                    if (kind.closeAfterAdd && screen)
                        app.navigator.pop(screen);
                },
                [&](const QJsonObject &) {
                    outcome.kind = AddOutcome::Kind::Refused;
                    app.messenger.show(kCorrect);
                });
            if (done)
                done(outcome);
        });
}

void update(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &text,
            QPointer<QWidget> screen, std::function<void(bool)> done)
{
    const QString field = kind.textField;
    app.backend.postWithToken(
        app.backend.endpoints().*kind.updateEndpoint,
        [field, text, id](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}, {field, text}, {QStringLiteral("id"), id}};
        },
        [&app, screen, done = std::move(done)](const Reply &reply) {
            bool confirmed = false;
            app.backend.readChange(reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Handle, [&] {
                confirmed = true;
                app.messenger.show(QStringLiteral("Erfolgreich aktualisiert."));
            });
            if (done)
                done(confirmed);
        });
}

void remove(AppContext &app, const MasterDataKind &kind, const QString &id, QPointer<QWidget> screen,
            std::function<void()> done)
{
    app.backend.postWithToken(
        app.backend.endpoints().*kind.deleteEndpoint,
        [id](const QString &token) {
            return FormFields{{QStringLiteral("id"), id}, {QStringLiteral("token"), token}};
        },
        [&app, screen, done = std::move(done)](const Reply &reply) {
            app.backend.readChange(reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Handle, [] {});
            if (done)
                done();
        });
}

} // namespace masterdata
