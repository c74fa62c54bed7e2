/*
 * Sends add, rename and delete requests for either master-data kind and maps the backend's
 * refusals to a Refusal and a field message. Each request's callbacks share state through
 * shared_ptr: accepted and refused fill it in, and settled hands the result to done. The kind is
 * captured by reference, so it must outlive the request; the descriptors from studentsKind() and
 * platesKind() are function-local statics.
 */
#include "requests.h"

#include "core/backend/Backend.h"

#include <QJsonObject>
#include <memory>

namespace masterdata {

namespace {
// Why a text was refused as malformed: the backend's own checks, in its order.
Refusal malformed(const QString &text)
{
    // The order matters: blank is checked before too long, and anything else the backend calls
    // malformed counts as bad characters. For example, "   " gives Empty, although untrimmed it
    // has three characters.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Refusal::Empty;
    if (trimmed.size() > kMaxTextLength)
        return Refusal::TooLong;
    return Refusal::BadCharacters;
}
} // namespace

void sendAdd(Backend &backend, const MasterDataKind &kind, const QString &text, QObject *screen,
             std::function<void(const AddOutcome &)> done)
{
    // Only an exactly empty text is refused without a request. Whitespace-only text goes to the
    // backend, and a malformed reply for it maps to Empty through malformed().
    if (text.isEmpty()) {
        done({AddOutcome::Kind::Refused, {}, Refusal::Empty});
        return;
    }
    const QString field = kind.textField;
    const QString idMember = kind.idMember;
    // The outcome stays as default-constructed when neither accepted nor refused runs, and settled
    // passes it on unchanged.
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
                        .refused =
                            [outcome, &kind, text](const QJsonObject &reply) {
                                outcome->kind = AddOutcome::Kind::Refused;
                                outcome->why = refusalOf(kind, reply, text);
                            },
                        .settled = [outcome, done = std::move(done)](const Reply &) { done(*outcome); }});
}

void sendUpdate(Backend &backend, const MasterDataKind &kind, const QString &id, const QString &text,
                const QString &version, QObject *screen, std::function<void(bool, Refusal)> done, OnStale onStale)
{
    const QString field = kind.textField;
    // confirmed becomes true only in accepted and why changes only in refused. So done(false,
    // Refusal::None) means the request settled without either.
    auto confirmed = std::make_shared<bool>(false);
    auto why = std::make_shared<Refusal>(Refusal::None);
    backend.sendChange(
        backend.endpoints().*kind.updateEndpoint,
        [field, text, id, version](const QString &token) {
            FormFields fields{{QStringLiteral("token"), token}, {field, text}, {QStringLiteral("id"), id}};
            // The version is sent only when known, so records from a list read without versions
            // send none.
            if (!version.isEmpty())
                fields.append({QStringLiteral("version"), version});
            return fields;
        },
        screen, Backend::TokenCheck::Handle,
        {.accepted = [confirmed](const QJsonObject &) { *confirmed = true; },
         .refused =
             [why, &kind, text, onStale](const QJsonObject &reply) {
                 *why = refusalOf(kind, reply, text);
                 // Besides setting why, a refusal that carries stale data hands it to onStale when
                 // one is given.
                 if (auto stale = replies::staleOf(reply); stale && onStale)
                     onStale(*stale);
             },
         .settled = [confirmed, why, done = std::move(done)](const Reply &) { done(*confirmed, *why); }});
}

void sendRemove(Backend &backend, const MasterDataKind &kind, const QString &id, const QString &version,
                QObject *screen, std::function<void(Refusal)> done, OnStale onStale)
{
    // There is no accepted handler, so a successful delete, like any settle without a refusal,
    // reports done(Refusal::None).
    auto why = std::make_shared<Refusal>(Refusal::None);
    backend.sendChange(backend.endpoints().*kind.deleteEndpoint,
                       [id, version](const QString &token) {
                           FormFields fields{{QStringLiteral("id"), id}, {QStringLiteral("token"), token}};
                           if (!version.isEmpty())
                               fields.append({QStringLiteral("version"), version});
                           return fields;
                       },
                       screen, Backend::TokenCheck::Handle,
                       {.refused =
                            [why, &kind, onStale](const QJsonObject &reply) {
                                *why = refusalOf(kind, reply, {});
                                if (auto stale = replies::staleOf(reply); stale && onStale)
                                    onStale(*stale);
                            },
                        .settled = [why, done = std::move(done)](const Reply &) { done(*why); }});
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

Refusal refusalOf(const MasterDataKind &kind, const QJsonObject &reply, const QString &text)
{
    // The backend's words (its "error" member).
    const QString error = reply.value(QStringLiteral("error")).toString();
    // These are exact, case-sensitive matches on the error member; a missing member reads as ""
    // and ends as Unknown.
    if (error == u"name already taken")
        return Refusal::Taken;
    if (error == u"still has appointments")
        return Refusal::InUse;
    if (error == u"not found")
        return Refusal::Gone;
    if (error == u"not allowed")
        return Refusal::NotAllowed;
    if (error == u"stale")
        return Refusal::Stale;
    // These messages name the kind's form field; for plates the backend says "malformed field
    // plate". malformed() then finds the reason from the text. sendRemove passes an empty text, so
    // such a reply there gives Empty.
    if (error == QStringLiteral("malformed field ") + kind.textField
        || error == QStringLiteral("missing field ") + kind.textField)
        return malformed(text);
    return Refusal::Unknown;
}

QString refusalText(const MasterDataKind &kind, Refusal why, const QString &text)
{
    switch (why) {
    case Refusal::None:
        break;
    case Refusal::Empty:
        return QStringLiteral("%1 darf nicht leer sein.").arg(kind.textNoun);
    case Refusal::TooLong:
        // The count is of the trimmed text, so trailing spaces do not inflate the figure shown.
        return QStringLiteral("%1 ist zu lang: höchstens %2 Zeichen, eingegeben sind %3.")
            .arg(kind.textNoun)
            .arg(kMaxTextLength)
            .arg(text.trimmed().size());
    case Refusal::BadCharacters:
        return QStringLiteral("%1 darf keine Zeilenumbrüche, Tabulatoren oder andere Steuerzeichen enthalten.")
            .arg(kind.textNoun);
    case Refusal::Taken:
        // Taken quotes the trimmed text while InUse quotes the text as given.
        return kind.takenText.arg(text.trimmed());
    case Refusal::InUse:
        return kind.inUseText.arg(text);
    case Refusal::Gone:
        return kind.goneText;
    case Refusal::NotAllowed:
        return QStringLiteral("Dazu fehlt Ihnen die Berechtigung.");
    case Refusal::Stale:
        return QStringLiteral("Inzwischen an anderer Stelle geändert.");
    case Refusal::Unknown:
        return QStringLiteral("Der Server hat die Eingabe abgelehnt.");
    }
    // Only None reaches this line, giving an empty message, just as Nothing does in messageOf.
    return {};
}

} // namespace masterdata
