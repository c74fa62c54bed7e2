/*
 * Ends an accepted change: it shows the message when there is one, then pops screen only while its
 * QPointer still holds it.
 */
#include "changes.h"

#include "AppContext.h"
#include "Messenger.h"
#include "Navigator.h"

void endAccepted(AppContext &app, const QPointer<QWidget> &screen, const QString &message)
{
    if (!message.isEmpty())
        app.messenger.show(message);
    if (screen)
        app.navigator.pop(screen);
}
