#pragma once

#include "core/appointments/Event.h"

#include <QDate>
#include <QMap>
#include <functional>
#include <optional>

class Backend;

namespace schedule {

using EventsByDay = QMap<QDate, QList<Event>>;

// Asks the backend for the appointments of instructor id around day (the
// same request as the calendar's load), without touching the calendar
// state. onDone runs once: with the appointments by day, or nullopt when
// there is no readable list of appointments (no answer, another status, an
// invalid token, an unreadable body).
void fetchEvents(Backend &backend, const QString &id, QDate day,
                 std::function<void(std::optional<EventsByDay> events)> onDone);

} // namespace schedule
