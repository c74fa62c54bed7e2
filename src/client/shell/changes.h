#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

struct AppContext;

// The end of an accepted change: message (when one) shows over whatever is
// on display, then screen closes if it is still open (closing "nothing"
// would close the screen below).
void endAccepted(AppContext &app, const QPointer<QWidget> &screen, const QString &message = {});
