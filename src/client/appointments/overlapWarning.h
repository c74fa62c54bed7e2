#pragma once

#include <QDate>
#include <QString>
#include <functional>

struct AppContext;
class QWidget;

// An appointment about to be saved, as far as the overlap check needs it.
struct PlannedAppointment {
    QDate day;
    QString startTime; // "HH:mm:ss"
    QString duration; // minutes
    QString instructorId;
    // The instructor is the calendar's: the shown one, or the one of an
    // appointment of the calendar left unchanged.
    bool shownInstructor = false;
    QString appointmentId; // the appointment being changed; "" for a new one
};

namespace appointment {
// Runs save at once unless the planned appointment overlaps one that the
// client knows of its instructor: the loaded calendar when that is the
// calendar's instructor and the day lies within the calendar's pages,
// otherwise the appointments an events request for that instructor and day
// brings.
// An overlap opens a warning naming the other appointments, with "Trotzdem
// speichern" (runs save) and "Abbrechen" (the default, saves nothing).
// Nothing runs once screen is gone.
void saveUnlessOverlapping(AppContext &app, QWidget *screen, const PlannedAppointment &planned,
                           std::function<void()> save);
} // namespace appointment
