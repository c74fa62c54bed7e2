#pragma once

#include "Event.h"

#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <optional>
#include <utility>

// Reads an events reply body (UTF-8 JSON) straight into appointments, without
// building a JSON document first: a reply of thousands of appointments is read
// in a fraction of the time. It takes only the plain shape — an array of
// flat objects whose values are texts or null, each with a readable day —
// and answers nullopt for anything else, which the general reader then
// judges (error replies, numbers, unreadable days, broken JSON).
std::optional<QList<std::pair<QDate, Event>>> readPlainEvents(QByteArrayView body);
