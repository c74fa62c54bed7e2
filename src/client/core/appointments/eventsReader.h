#pragma once

#include "Event.h"

#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <optional>
#include <utility>

class QJsonArray;

// The two readers of an events reply.
namespace eventsReader {

// The appointments of an events reply, each with its day, in reply order.
using DatedEvents = QList<std::pair<QDate, Event>>;

// Both readers take the members of eventMembers by the same rules and pass
// over any other member: a member must be text or null, and null reads as ""
// (a null date leaves the appointment without one); an appointment needs a
// day, a date whose first ten characters are "yyyy-MM-dd" (Event::parseDay).

// Reads an events reply body (UTF-8 JSON) straight into appointments, without
// building a JSON document first: a reply of thousands of appointments is read
// in a fraction of the time. It takes only the plain shape — an array of
// flat objects whose values are texts or null, each with a readable day —
// and answers nullopt for anything else, which the general reader then
// judges (error replies, numbers, unreadable days, broken JSON).
std::optional<DatedEvents> readPlainEvents(QByteArrayView body);

// The general reader, over a parsed reply: appends appointment after
// appointment to *out; false at the first element that is no object or
// cannot be read (what came before it stays in *out).
bool readEvents(const QJsonArray &items, DatedEvents *out);

} // namespace eventsReader
