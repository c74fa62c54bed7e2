#pragma once

#include <QString>

struct AppContext;
struct Appointment;

// One level of undo for the calendar's changes: the message of a change
// with "Rückgängig" for 10 seconds, which sends the change back.
namespace undo {

// After a move or another change: pressed, sends before (its id set) as a
// change, the values it had.
void offerChangeBack(AppContext &app, const QString &message, const Appointment &before);
// After a delete: pressed, creates the appointment again with its values
// (under a new id).
void offerCreateAgain(AppContext &app, const QString &message, const Appointment &deleted);

} // namespace undo
