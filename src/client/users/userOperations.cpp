#include "userOperations.h"

#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "calendar/calendarOperations.h"
#include "store/LoginState.h"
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
    calendar.needsReload = true;
    calendar.currentUser = app.loginState.currentUser();
    calendar.notify();
    if (screen)
        app.navigator.pop(screen);
}
