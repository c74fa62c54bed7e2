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
// change, the values it had; before.version is the one the change being
// undone left (when set), so that a change made elsewhere meanwhile is not
// overwritten: then the message bar says who made it, and nothing is sent back.
void offerChangeBack(AppContext &app, const QString &message, const Appointment &before);
// After a delete: pressed, brings the appointment with id back, the same
// one under the same id.
void offerRestore(AppContext &app, const QString &message, const QString &id);
// After a series was booked: pressed, deletes every appointment of it.
void offerRemoveSeries(AppContext &app, const QString &message, const QStringList &ids);

} // namespace undo
