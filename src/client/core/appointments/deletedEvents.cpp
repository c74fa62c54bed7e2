/*
 * Reads the administrator's list of deleted appointments. Each item goes through the shared events
 * reader, then gains its deletion time and user. fetch posts the token, sorts the reply into
 * Loaded, TokenRefused or Failed, and hands the result to done.
 */
#include "deletedEvents.h"

#include "core/backend/Backend.h"
#include "eventsReader.h"

#include <QJsonArray>
#include <QJsonObject>

namespace deletedEvents {

std::optional<QList<Deleted>> read(const QJsonValue &reply)
{
    if (!reply.isArray())
        return std::nullopt;
    const QJsonArray items = reply.toArray();
    eventsReader::DatedEvents dated;
    // readEvents fails on any item without a readable date. This makes the list all or nothing and
    // keeps dated and items in step by index.
    if (!eventsReader::readEvents(items, &dated) || dated.size() != items.size())
        return std::nullopt;
    QList<Deleted> out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject o = items.at(i).toObject();
        Deleted d;
        d.event = dated.at(i).second;
        bool ok = false;
        // The time comes as seconds in a JSON string. A number, a missing value or non-numeric
        // text leaves deletedAt invalid.
        const qint64 secs = o.value(QStringLiteral("deleted_at")).toString().toLongLong(&ok);
        if (ok)
            d.deletedAt = QDateTime::fromSecsSinceEpoch(secs).toLocalTime();
        d.deletedBy = o.value(QStringLiteral("deleted_by")).toString();
        out.append(std::move(d));
    }
    return out;
}

void fetch(Backend &backend, std::function<void(const Fetched &)> done)
{
    backend.postWithToken(
        backend.endpoints().apiDeletedEvents,
        [](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}};
        },
        [done = std::move(done)](const Reply &reply) {
            Fetched fetched;
            // A refused token is checked before the status. Any other failure keeps the default
            // Failed with an empty list.
            if (replies::isInvalidToken(reply)) {
                fetched.outcome = Fetched::Outcome::TokenRefused;
            } else if (reply.isOk()) {
                if (auto list = read(reply.json)) {
                    fetched.outcome = Fetched::Outcome::Loaded;
                    fetched.list = std::move(*list);
                }
            }
            done(fetched);
        });
}

} // namespace deletedEvents
