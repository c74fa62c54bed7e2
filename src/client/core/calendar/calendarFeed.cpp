/*
 * Sends show, renew or revoke for an instructor's calendar feed and turns the reply into an
 * Outcome. send posts the action through Backend::sendChange. The accepted and refused callbacks
 * each fill one shared Outcome, and the settled callback reads the kind they left, overriding it
 * for no answer, an invalid token, or a refusal with a non-200 status, before calling done.
 * stateOf leaves kind Failed unless every field the action needs is readable, and address puts a
 * renewed path onto the backend's host.
 */
#include "calendarFeed.h"

#include "core/backend/Backend.h"

#include <memory>

namespace calendarFeed {

namespace {
// Show and any other value fall past the switch to "show", so the function always returns a name.
QString actionName(Action action)
{
    switch (action) {
    case Action::Renew:
        return QStringLiteral("renew");
    case Action::Revoke:
        return QStringLiteral("revoke");
    case Action::Show:
        break;
    }
    return QStringLiteral("show");
}

// The state of a successful reply; Failed when it does not say it.
Outcome stateOf(const QJsonObject &reply, Action action)
{
    // A default Outcome is Kind::Failed, so every early return below reports Failed.
    Outcome out;
    QString feed;
    QString created;
    // feed must be exactly the text "true" or "false"; anything else is no state.
    if (!replies::textMember(reply, QStringLiteral("feed"), &feed) || (feed != u"true" && feed != u"false"))
        return out;
    out.subscribed = feed == u"true";
    // A creation time is required only when subscribed, so an unsubscribed reply leaves created
    // invalid.
    if (out.subscribed) {
        if (!replies::textMember(reply, QStringLiteral("created"), &created))
            return out;
        out.created = QDateTime::fromString(created, Qt::ISODate);
        if (!out.created.isValid())
            return out;
    }
    if (action == Action::Renew) {
        // A path other than the feed's own would send the subscriber elsewhere.
        if (!out.subscribed || !replies::textMember(reply, QStringLiteral("path"), &out.path)
            || !out.path.startsWith(u"/ical/") || !out.path.endsWith(u".ics") || out.path.contains(u'?')
            || out.path.contains(u'#')) {
            // A fresh Outcome, not out, so that the subscribed flag, time and path read so far do
            // not travel with a Failed result.
            return Outcome{};
        }
    }
    out.kind = Outcome::Kind::Done;
    return out;
}
} // namespace

void send(Backend &backend, int instructorId, Action action, QObject *screen, std::function<void(const Outcome &)> done)
{
    // The three callbacks are separate lambdas, so they share this one Outcome through the
    // pointer, which stays alive as long as any of them holds it.
    auto outcome = std::make_shared<Outcome>();
    const QString id = QString::number(instructorId);
    const QString name = actionName(action);
    backend.sendChange(backend.endpoints().apiCalendarFeed,
                       [id, name](const QString &token) {
                           return FormFields{{QStringLiteral("token"), token},
                                             {QStringLiteral("id"), id},
                                             {QStringLiteral("action"), name}};
                       },
                       screen, Backend::TokenCheck::Handle,
                       {.accepted = [outcome, action](const QJsonObject &reply) { *outcome = stateOf(reply, action); },
                        .refused =
                            [outcome](const QJsonObject &reply) {
                                outcome->kind = Outcome::Kind::Refused;
                                replies::textMember(reply, QStringLiteral("error"), &outcome->error);
                            },
                        .settled =
                            [outcome, done = std::move(done)](const Reply &reply) {
                                // No answer wins first, then an invalid token, over whatever
                                // accepted or refused recorded.
                                if (!reply.reached)
                                    outcome->kind = Outcome::Kind::Unreachable;
                                else if (replies::isInvalidToken(reply))
                                    outcome->kind = Outcome::Kind::TokenRefused;
                                else if (outcome->kind == Outcome::Kind::Refused && reply.status != 200)
                                    outcome->kind = Outcome::Kind::Failed; // "internal error", "busy, try again"
                                done(*outcome);
                            }});
}

QUrl address(const url &endpoints, const QString &path)
{
    QUrl feed = endpoints.apiCalendarFeed;
    // Only the path is replaced and any query is dropped, so the endpoint's own parameters never
    // reach the subscription address.
    feed.setQuery(QString());
    feed.setPath(path);
    return feed;
}

} // namespace calendarFeed
