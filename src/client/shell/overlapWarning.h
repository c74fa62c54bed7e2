#pragma once

#include <QString>
#include <QStringList>
#include <functional>

struct AppContext;
struct Appointment;
struct Event;
class QWidget;

// The warnings before an appointment is saved: what it would overlap, what
// it would put past the daily limit.
namespace overlapWarning {
// Runs save at once when lines is empty; otherwise opens a warning (a sheet
// titled "Warnung", objectName name) with a line each, "Trotzdem speichern"
// (runs save) and "Abbrechen" (the default, saves nothing, runs
// cancelled, as does any other way of closing it). Nothing runs once screen
// is gone.
void warnBeforeSaving(AppContext &app, QWidget *screen, const QStringList &lines, std::function<void()> save,
                      const QString &name = QStringLiteral("overlapWarning"), std::function<void()> cancelled = {});
// Runs save at once unless the planned appointment overlaps one that the
// client knows of its instructor (planned.userId): the loaded calendar when
// that is the calendar's instructor (shownInstructor: the shown one, or the
// one of an appointment of the calendar left unchanged) and the day lies
// within the calendar's pages, otherwise the appointments an events request
// for that instructor and day brings. An overlap opens a warning naming the
// other appointments, with "Trotzdem speichern" (runs save) and "Abbrechen"
// (the default, saves nothing, runs cancelled). planned.id, when set, is the
// appointment being changed and overlaps nothing. Nothing runs once screen
// is gone.
void saveUnlessOverlapping(AppContext &app, QWidget *screen, const Appointment &planned, bool shownInstructor,
                           std::function<void()> save, std::function<void()> cancelled = {});
// The warning's line when planned, put on its day among day (the other
// appointments of its instructor that day), would pass the daily limit of
// practical instruction; empty otherwise.
QStringList limitLines(const QList<Event> &day, const Event &planned);
} // namespace overlapWarning
