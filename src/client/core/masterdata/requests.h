#pragma once

#include "MasterDataKind.h"

#include "core/backend/Reply.h"

#include <QString>
#include <functional>

class Backend;
class QJsonObject;
class QObject;

// Why the backend refused a record's text or the record itself.
enum class Refusal {
    None,
    Empty, // nothing left once the white space around it is taken off
    TooLong, // longer than masterdata::kMaxTextLength
    BadCharacters, // control characters, such as a line break or a tab
    Taken, // another record has this text
    InUse, // appointments still refer to the record
    Gone, // no such record (deleted elsewhere)
    NotAllowed, // the user may not change it
    Stale, // changed elsewhere since the version sent
    Unknown, // refused without a reason this client knows
};

// How a create request ended, for callers that go on from there.
struct AddOutcome {
    enum class Kind {
        Accepted, // "successful" "true"
        Refused, // an object reply saying anything else, or nothing typed
        Nothing, // no usable answer: other status, empty, unreadable, unreachable, other shape
    };
    Kind kind = Kind::Nothing;
    QString newId; // the new record's id when the accepted reply names it
    Refusal why = Refusal::None; // when refused
};

// The requests of the master-data lists (students, plates), without any
// screen: the list screens and the new-appointment form send through them.
// screen is the asking screen (see Backend::sendChange); each done runs
// once the reply was read.
namespace masterdata {
// The backend's longest record text, in characters (UTF-16 code units).
inline constexpr qsizetype kMaxTextLength = 200;

// Nothing typed: Refused (Empty) at once, no request. No invalid-token handling.
void sendAdd(Backend &backend, const MasterDataKind &kind, const QString &text, QObject *screen,
             std::function<void(const AddOutcome &)> done);
// The version the user saw goes along when known ("": sent without); a
// record changed since is refused as Stale, and onStale (when given) hears
// by whom before done runs.
using OnStale = std::function<void(const StaleChange &stale)>;
// done(confirmed, why): why says what a refusal gave as its reason (None when
// confirmed or without an answer); an invalid token: the login screen in
// place of screen.
void sendUpdate(Backend &backend, const MasterDataKind &kind, const QString &id, const QString &text,
                const QString &version, QObject *screen, std::function<void(bool confirmed, Refusal why)> done,
                OnStale onStale = {});
// done(why) as above; an invalid token: the login screen in place of screen.
void sendRemove(Backend &backend, const MasterDataKind &kind, const QString &id, const QString &version,
                QObject *screen, std::function<void(Refusal why)> done, OnStale onStale = {});

// What a create's outcome says to the user: the kind's added message when
// accepted, "Korrigieren Sie alle Fehler im Formular." when refused, else "".
QString messageOf(const MasterDataKind &kind, const AddOutcome &outcome);

// The reason of a refusal reply ({"successful":"false","error":...}) to a
// request that sent text in the kind's text field. The backend names a text
// it cannot take only as malformed; the text itself tells why.
Refusal refusalOf(const MasterDataKind &kind, const QJsonObject &reply, const QString &text);
// The reason in a plain German sentence for the field that holds text
// (None gives "").
QString refusalText(const MasterDataKind &kind, Refusal why, const QString &text);
} // namespace masterdata
