#pragma once

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

struct AppContext;

// Changing and deleting an appointment.
class UpdateOperations final {
public:
    // Accepted: the screen closes and "Erfolgreich hinzugefügt." shows over
    // the calendar; an invalid token: the login screen in its place. After
    // every readable reply, refusals included, the calendar reloads.
    static void updateEvent(AppContext &app, const QString &appointmentId, const QString &studentId, QDate day,
                            const QString &startTime, const QString &duration, const QString &lessonTypeId,
                            const QString &activityTypeId, const QString &userId, const QString &meetingPlaceId,
                            const QString &note, const QString &payment, QPointer<QWidget> screen);
    // Sent at once, without asking. Accepted: the screen closes, no message;
    // an invalid token: the login screen in its place.
    static void deleteEvent(AppContext &app, const QString &appointmentId, QPointer<QWidget> screen);
};
