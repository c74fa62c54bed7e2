/*
 * Switches whose calendar is shown. It rejects a malformed id with a message, otherwise updates
 * loginState and the calendar, then pops the screen if it still exists.
 */
#include "userOperations.h"

#include "core/calendar/calendarOperations.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "userRules.h"

void userOperations::changeUser(AppContext &app, const QString &userId, const QString &userName,
                                calendarOperations &calendar, QPointer<QWidget> screen)
{
    const std::optional<int> id = users::readId(userId);
    if (!id) {
        app.messenger.show(QStringLiteral("Die Benutzernummer ist ungültig."));
        return;
    }
    app.loginState.switchInstructor(*id, userName);
    // needsReload is set before notify(), so listeners see a calendar that must be fetched again.
    calendar.needsReload = true;
    calendar.currentUser = app.loginState.currentUser();
    calendar.notify();
    if (screen)
        app.navigator.pop(screen);
}
