/*
 * Loads an instructor's appointments for a caller outside the calendar, with the same request as
 * calendarOperations but without touching its state. Only the plain reader reads the reply, and a
 * repeated id within a day is dropped as add does.
 */
#include "fetchEvents.h"

#include "calendarOperations.h"
#include "core/appointments/eventsReader.h"
#include "core/backend/Backend.h"

namespace schedule {

void fetchEvents(Backend &backend, const QString &id, QDate day,
                 std::function<void(std::optional<EventsByDay> events)> onDone)
{
    backend.postWithToken(
        backend.endpoints().apiEvents, [id, day](const QString &token) { return eventsRequest(token, id, day); },
        [onDone = std::move(onDone)](const Reply &reply) {
            // There is no fallback to the general reader here, so any body outside the plain
            // shape, an invalid-token reply included, reports nullopt.
            const auto plain = reply.isOk() ? eventsReader::readPlainEvents(reply.body) : std::nullopt;
            if (!plain)
                return onDone(std::nullopt);
            EventsByDay out;
            for (const auto &[eventDay, event] : *plain) {
                QList<Event> &list = out[eventDay];
                // A repeated id within a day is dropped, as the calendar does.
                if (std::none_of(list.cbegin(), list.cend(),
                                 [&](const Event &other) { return other.activities_id == event.activities_id; }))
                    list.append(event);
            }
            onDone(std::move(out));
        });
}

} // namespace schedule
