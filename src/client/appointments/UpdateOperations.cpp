#include "UpdateOperations.h"

#include "appointmentFields.h"

#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "backend/Backend.h"
#include "calendar/calendarOperations.h"

void UpdateOperations::updateEvent(AppContext &app, const QString &appointmentId, const QString &studentId, QDate day,
                                   const QString &startTime, const QString &duration, const QString &lessonTypeId,
                                   const QString &activityTypeId, const QString &userId, const QString &meetingPlaceId,
                                   const QString &note, const QString &payment, QPointer<QWidget> screen)
{
    const FormFields fields = FormFields{{QStringLiteral("activities_id"), appointmentId}}
                              + appointmentFields(studentId, day, startTime, duration, activityTypeId, lessonTypeId,
                                                  userId, meetingPlaceId, note, payment);
    app.backend.postWithToken(
        app.backend.endpoints().apiUpdateEvent,
        [fields](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}} + fields;
        },
        [&app, screen](const Reply &reply) {
            if (!reply.isOk() || !reply.isJson() || replies::isEmpty(reply))
                return;
            app.backend.readChange(reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Handle,
                                   [&app, screen] {
                                       if (screen)
                                           app.navigator.pop(screen);
                                       app.messenger.show(QStringLiteral("Erfolgreich hinzugefügt."));
                                   });
            // Whatever the backend made of it, the calendar shows its state anew.
            app.calendar.needsReload = true;
            app.calendar.notify();
        });
}

void UpdateOperations::deleteEvent(AppContext &app, const QString &appointmentId, QPointer<QWidget> screen)
{
    app.backend.postWithToken(
        app.backend.endpoints().apiDeleteEvent,
        [appointmentId](const QString &token) {
            return FormFields{{QStringLiteral("id"), appointmentId}, {QStringLiteral("token"), token}};
        },
        [&app, screen](const Reply &reply) {
            app.backend.readChange(reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Handle,
                                   [&app, screen] {
                                       if (screen)
                                           app.navigator.pop(screen);
                                   });
        });
}
