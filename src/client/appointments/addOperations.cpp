#include "addOperations.h"

#include "appointmentFields.h"

#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "backend/Backend.h"

void addOperations::AddEvent(AppContext &app, const QString &studentId, QDate day, const QString &startTime,
                             const QString &duration, const QString &lessonTypeId, const QString &activityTypeId,
                             const QString &userId, const QString &meetingPlaceId, const QString &note,
                             QPointer<QWidget> screen)
{
    const FormFields fields = appointmentFields(studentId, day, startTime, duration, activityTypeId, lessonTypeId,
                                                userId, meetingPlaceId, note, QStringLiteral("0"));
    app.backend.postWithToken(
        app.backend.endpoints().apiAddEvents,
        [fields](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}} + fields;
        },
        [&app, screen](const Reply &reply) {
            app.backend.readChange(reply, QPointer<QObject>(screen.data()), Backend::TokenCheck::Handle,
                                   [&app, screen] {
                                       app.messenger.show(QStringLiteral("Erfolgreich hinzugefügt."));
                                       if (screen)
                                           app.navigator.pop(screen);
                                   });
        });
}
