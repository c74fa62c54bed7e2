#pragma once

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

struct AppContext;

// Creating an appointment.
class addOperations final {
public:
    // Sends the appointment, unpaid. Accepted: "Erfolgreich hinzugefügt."
    // and the screen closes; an invalid token: the login screen in its
    // place; anything else: nothing, the screen stays.
    static void AddEvent(AppContext &app, const QString &studentId, QDate day, const QString &startTime,
                         const QString &duration, const QString &lessonTypeId, const QString &activityTypeId,
                         const QString &userId, const QString &meetingPlaceId, const QString &note,
                         QPointer<QWidget> screen);
};
