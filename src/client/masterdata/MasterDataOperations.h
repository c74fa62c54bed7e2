#pragma once

#include "core/masterdata/MasterDataKind.h"
#include "core/masterdata/requests.h"

#include <QPointer>
#include <QWidget>
#include <functional>

struct AppContext;

// The create, change and delete requests of a master-data list screen (see
// requests.h), each reporting to the user itself; done runs once the reply
// was read.
namespace masterdata {
// Nothing typed: "Korrigieren Sie alle Fehler im Formular." and no request.
// Accepted: the kind's added message (and the add screen closes when the
// kind says so); refused: "Korrigieren Sie alle Fehler im Formular." (the
// reason is the outcome's why, for the screen to show at its field). A
// refusal that shows the lists to be old (the text is taken, the record
// gone) fetches them again.
void add(AppContext &app, const MasterDataKind &kind, const QString &text, QPointer<QWidget> screen,
         std::function<void(const AddOutcome &)> done = {});
// Confirmed: "Erfolgreich aktualisiert."; an invalid token: the login screen
// in place of screen. done(confirmed, why) runs after every outcome; why is
// a refusal's reason, for the screen to show.
// version and onStale as for sendUpdate.
void update(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &text, const QString &version,
            QPointer<QWidget> screen, std::function<void(bool confirmed, Refusal why)> done = {}, OnStale onStale = {});
// No message; an invalid token: the login screen in place of screen.
// done(why) runs after every outcome, why as for update.
void remove(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &version,
            QPointer<QWidget> screen, std::function<void(Refusal why)> done = {}, OnStale onStale = {});
} // namespace masterdata
