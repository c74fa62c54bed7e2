#pragma once

#include "MasterDataKind.h"

#include <QString>
#include <functional>

class Backend;
class QObject;

// How a create request ended, for callers that go on from there.
struct AddOutcome {
    enum class Kind {
        Accepted, // "successful" "true"
        Refused, // an object reply saying anything else, or nothing typed
        Nothing, // no usable answer: other status, empty, unreadable, unreachable, other shape
    };
    Kind kind = Kind::Nothing;
    QString newId; // the new record's id when the accepted reply names it
};

// The requests of the master-data lists (students, plates), without any
// screen: the list screens and the new-appointment form send through them.
// screen is the asking screen (see Backend::sendChange); each done runs
// once the reply was read.
namespace masterdata {
// Nothing typed: Refused at once, no request. No invalid-token handling.
void sendAdd(Backend &backend, const MasterDataKind &kind, const QString &text, QObject *screen,
             std::function<void(const AddOutcome &)> done);
// done(confirmed); an invalid token: the login screen in place of screen.
void sendUpdate(Backend &backend, const MasterDataKind &kind, const QString &id, const QString &text, QObject *screen,
                std::function<void(bool confirmed)> done);
// An invalid token: the login screen in place of screen.
void sendRemove(Backend &backend, const MasterDataKind &kind, const QString &id, QObject *screen,
                std::function<void()> done);

// What a create's outcome says to the user: the kind's added message when
// accepted, "Korrigieren Sie alle Fehler im Formular." when refused, else "".
QString messageOf(const MasterDataKind &kind, const AddOutcome &outcome);
} // namespace masterdata
