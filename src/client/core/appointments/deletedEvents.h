#pragma once

#include "Event.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Backend;
class QJsonValue;

// The appointments deleted within the days the backend keeps them, for an
// administrator to bring back.
namespace deletedEvents {

struct Deleted {
    Event event; // its values as the events reply has them, names included
    QDateTime deletedAt; // local time; invalid when unreadable
    QString deletedBy; // the user name
};

// Reads the reply: nullopt when it is no array of appointments.
std::optional<QList<Deleted>> read(const QJsonValue &reply);

// What a fetch brought.
struct Fetched {
    enum class Outcome { Loaded, TokenRefused, Failed };
    Outcome outcome = Outcome::Failed;
    QList<Deleted> list; // newest deletion first
};
void fetch(Backend &backend, std::function<void(const Fetched &)> done);

} // namespace deletedEvents
