#pragma once

#include <QString>
#include <QStringList>

struct AppContext;
struct Appointment;

// One level of undo for the calendar's changes: the message of a change
// with "Rückgängig" for 10 seconds, which sends the change back. While it
// is under way the message bar says "Wird rückgängig gemacht …"; then
// "Rückgängig gemacht." or why it could not be.
namespace undo {

// After a move or another change: pressed, sends before (its id set) as a
// change, the values it had.
void offerChangeBack(AppContext &app, const QString &message, const Appointment &before);
// After a delete: pressed, creates the appointment again with its values
// (under a new id).
void offerCreateAgain(AppContext &app, const QString &message, const Appointment &deleted);
// After a series was booked: pressed, deletes every appointment of it.
void offerRemoveSeries(AppContext &app, const QString &message, const QStringList &ids);

} // namespace undo
