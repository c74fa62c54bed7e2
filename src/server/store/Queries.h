#pragma once

// Queries that one resource's file of the Store lends the others. Internal
// to store/.

#include "Store.h"

class QSqlDatabase;

namespace store {

// Ends every token and device proof and the feed secret of a user (a new password, the user
// deleted). In Secrets.cpp.
Outcome deleteSecrets(const QSqlDatabase &db, qint64 userId);

// InUse when an appointment refers (by column) to the record, Ok when none
// does, or why the read failed. In Appointments.cpp.
Outcome appointmentsOf(const QSqlDatabase &db, const char *column, qint64 id);

} // namespace store
