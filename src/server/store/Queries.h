#pragma once

// Queries that one resource's file of the Store lends the others. Internal
// to store/.

#include "Store.h"

class QSqlDatabase;
class QString;

namespace store {

// Ends every token and device proof and the feed secret of a user (a new password, the user
// deleted). In Secrets.cpp.
Outcome deleteSecrets(const QSqlDatabase &db, qint64 userId);

// InUse when an appointment refers (by column) to the record, Ok when none
// does, or why the read failed. In Appointments.cpp.
Outcome appointmentsOf(const QSqlDatabase &db, const char *column, qint64 id);

// Writes a line of an appointment's history in the caller's transaction:
// who (edit's user, author their name), when (edit's time), the action
// ("created", "changed", "deleted", "restored", "removed"), whose the
// appointment is after it, and changes, the JSON array of the fields it
// changed (empty: "[]"). In Appointments.cpp.
Outcome writeHistory(const QSqlDatabase &db, qint64 appointmentId, const Edit &edit, const QString &author,
                     const char *action, qint64 ownerId, const QString &changes);

} // namespace store
