#pragma once

// The answers the API gives: JSON documents whose values are all strings, a
// refusal as {"successful":"false","error":"<why>"}, and a store write's
// outcome turned into one of them.

#include "net/HttpServer.h"
#include "store/Store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace replies {

inline const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");
inline const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");
// The refusal of a request that the caller has no right to.
inline const QString kForbidden = QStringLiteral("not allowed");

void sendJson(const HttpReply &reply, const QJsonDocument &document, int status = 200);
// {"successful":"true"} with the members of extra before it.
void succeed(const HttpReply &reply, QJsonObject extra = {});
// A refused request: bad input, a missing right, a record that is not there.
void refuse(const HttpReply &reply, const QString &reason);
// [{"error":"<error>"}]: how a login and a bad token are answered.
void errorArray(const HttpReply &reply, const QString &error, int status = 200);
// A write that did not get past another writer's lock in time: 503.
void answerBusy(const HttpReply &reply);
// The database failed: 500 "internal error".
void failInternally(const HttpReply &reply);
// Answers a write's outcome and returns true, or returns false and answers
// nothing when the database was busy (for Api::writeWhenFree).
bool answer(const HttpReply &reply, Outcome outcome, QJsonObject extra = {});

// A write refused because the record changed since the version the writer
// saw: {"successful":"false","error":"stale","version":…,"changed_by":…,
// "changed_at":…,"current":{the record's members}}.
void answerStale(const HttpReply &reply, const CurrentRecord &current);

} // namespace replies
