#pragma once

#include "Appointment.h"
#include "Event.h"

#include <QDate>
#include <QMap>
#include <optional>

// Moving an appointment of the calendar to another day: the change it sends
// (the stored values, only the day new) and what the calendar says of it.
namespace rebooking {

// The appointment as the details screen would send it unchanged: its own
// ids, names looked up in lists where the reply carried no id; nullopt when
// a name matches nothing there (nothing could be sent unchanged then).
std::optional<Appointment> appointmentOf(const Event &event, const Config::Lists &lists);

// The version a record has after one accepted change from version: one
// more; "" stays "" (a reply without versions), as does text that is no number.
QString nextVersion(const QString &version);

// The appointment of that id among events, or nullptr.
const Event *find(const QMap<QDate, QList<Event>> &events, const QString &id);

// Where an appointment goes: "Di, 16.12. 16:00" (start "HH:mm:ss" or "HH:mm").
QString placeText(QDate day, const QString &startTime);

// The minutes of practical instruction that day (its appointments) would
// hold with moved added to it; moved itself is left out of day.
int practicalMinutesWith(const QList<Event> &day, const Event &moved, const Config::Lists &lists);

} // namespace rebooking
