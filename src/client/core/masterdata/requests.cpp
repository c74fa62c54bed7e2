#include "requests.h"

#include "core/backend/Backend.h"

#include <memory>

namespace masterdata {

void sendAdd(Backend &backend, const MasterDataKind &kind, const QString &text, QObject *screen,
             std::function<void(const AddOutcome &)> done)
{
    if (text.isEmpty()) {
        done({AddOutcome::Kind::Refused, {}});
        return;
    }
    const QString field = kind.textField;
    const QString idMember = kind.idMember;
    auto outcome = std::make_shared<AddOutcome>();
    backend.sendChange(backend.endpoints().*kind.addEndpoint,
                       [field, text](const QString &token) {
                           return FormFields{{QStringLiteral("token"), token}, {field, text}};
                       },
                       screen, Backend::TokenCheck::Ignore,
                       {.accepted =
                            [outcome, idMember](const QJsonObject &reply) {
                                outcome->kind = AddOutcome::Kind::Accepted;
                                replies::textMember(reply, idMember, &outcome->newId);
                            },
                        .refused = [outcome](const QJsonObject &) { outcome->kind = AddOutcome::Kind::Refused; },
                        .settled = [outcome, done = std::move(done)](const Reply &) { done(*outcome); }});
}

void sendUpdate(Backend &backend, const MasterDataKind &kind, const QString &id, const QString &text, QObject *screen,
                std::function<void(bool)> done)
{
    const QString field = kind.textField;
    auto confirmed = std::make_shared<bool>(false);
    backend.sendChange(
        backend.endpoints().*kind.updateEndpoint,
        [field, text, id](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}, {field, text}, {QStringLiteral("id"), id}};
        },
        screen, Backend::TokenCheck::Handle,
        {.accepted = [confirmed](const QJsonObject &) { *confirmed = true; },
         .settled = [confirmed, done = std::move(done)](const Reply &) { done(*confirmed); }});
}

void sendRemove(Backend &backend, const MasterDataKind &kind, const QString &id, QObject *screen,
                std::function<void()> done)
{
    backend.sendChange(backend.endpoints().*kind.deleteEndpoint,
                       [id](const QString &token) {
                           return FormFields{{QStringLiteral("id"), id}, {QStringLiteral("token"), token}};
                       },
                       screen, Backend::TokenCheck::Handle,
                       {.settled = [done = std::move(done)](const Reply &) { done(); }});
}

QString messageOf(const MasterDataKind &kind, const AddOutcome &outcome)
{
    switch (outcome.kind) {
    case AddOutcome::Kind::Accepted:
        return kind.addedMessage;
    case AddOutcome::Kind::Refused:
        return QStringLiteral("Korrigieren Sie alle Fehler im Formular.");
    case AddOutcome::Kind::Nothing:
        break;
    }
    return {};
}

} // namespace masterdata
