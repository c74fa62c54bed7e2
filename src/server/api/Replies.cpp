/*
 * Turns store outcomes and errors into JSON replies whose values are all strings. unsuccessful
 * builds the shared {"successful":"false","error":…} base that refuse, answerBusy, failInternally
 * and answerStale extend. answer is the switch point for writes: Busy sends nothing and returns
 * false so the caller can retry, Ok succeeds, Failed gives 500, and every other outcome is a
 * refusal sent with status 200 and the reason from refusal. Only busy (503) and internal failure
 * (500) change the HTTP status.
 */
#include "Replies.h"

#include <QJsonArray>

namespace replies {

namespace {

// Why a store write was refused; empty for Ok, Busy and Failed.
QString refusal(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotFound:
        return QStringLiteral("not found");
    case Outcome::Duplicate:
        return QStringLiteral("name already taken");
    case Outcome::InUse:
        return QStringLiteral("still has appointments");
    case Outcome::BadReference:
        return QStringLiteral("unknown referenced record");
    case Outcome::LastAdmin:
        return QStringLiteral("the last administrator must stay");
    case Outcome::Forbidden:
        return kForbidden;
    case Outcome::Stale:
        return QStringLiteral("stale");
    case Outcome::NotDeleted:
        return QStringLiteral("not deleted");
    case Outcome::Ok:
    case Outcome::Busy:
    case Outcome::Failed:
        break;
    }
    // answer handles Ok, Busy and Failed before calling refuse, so this empty reason is never sent
    // by it.
    return {};
}

QJsonObject unsuccessful(const QString &error)
{
    return {{QStringLiteral("successful"), QStringLiteral("false")}, {QStringLiteral("error"), error}};
}

} // namespace

void sendJson(const HttpReply &reply, const QJsonDocument &document, int status)
{
    reply.send(status, kJson, document.toJson(QJsonDocument::Compact));
}

void succeed(const HttpReply &reply, QJsonObject extra)
{
    // Inserted last, so a "successful" member in extra is overwritten and cannot report failure.
    extra.insert(QStringLiteral("successful"), QStringLiteral("true"));
    sendJson(reply, QJsonDocument(extra));
}

void refuse(const HttpReply &reply, const QString &reason)
{
    sendJson(reply, QJsonDocument(unsuccessful(reason)));
}

void errorArray(const HttpReply &reply, const QString &error, int status)
{
    sendJson(reply, QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("error"), error}}}), status);
}

void answerBusy(const HttpReply &reply)
{
    sendJson(reply, QJsonDocument(unsuccessful(QStringLiteral("busy, try again"))), 503);
}

void failInternally(const HttpReply &reply)
{
    sendJson(reply, QJsonDocument(unsuccessful(QStringLiteral("internal error"))), 500);
}

bool answer(const HttpReply &reply, Outcome outcome, QJsonObject extra)
{
    // Nothing is sent, which leaves the reply free for the retry or the busy answer that follows.
    if (outcome == Outcome::Busy)
        return false;
    if (outcome == Outcome::Ok)
        succeed(reply, std::move(extra));
    else if (outcome == Outcome::Failed)
        failInternally(reply);
    else
        refuse(reply, refusal(outcome));
    return true;
}

void answerStale(const HttpReply &reply, const CurrentRecord &current)
{
    // Numbers become strings to keep every value a string; for example version 7 is sent as
    // "version":"7".
    QJsonObject stale = unsuccessful(QStringLiteral("stale"));
    stale.insert(QStringLiteral("version"), QString::number(current.version));
    stale.insert(QStringLiteral("changed_by"), current.changedBy);
    stale.insert(QStringLiteral("changed_at"), QString::number(current.changedAt));
    // The record's members go in as a nested object, not flattened into the answer.
    stale.insert(QStringLiteral("current"), current.members);
    sendJson(reply, QJsonDocument(stale));
}

} // namespace replies
