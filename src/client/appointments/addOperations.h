#pragma once

#include <QPointer>
#include <QWidget>

struct AppContext;
struct Appointment;

// Creating an appointment.
class addOperations final {
public:
    // Sends the appointment (its payment as given: "0" for a new one).
    // Accepted: "Erfolgreich hinzugefügt." and the screen closes; an invalid
    // token: the login screen in its place; anything else: nothing, the
    // screen stays.
    static void AddEvent(AppContext &app, const Appointment &appointment, QPointer<QWidget> screen);
};
