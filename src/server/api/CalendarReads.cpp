// Api: what the calendar reads — the lookup lists, an instructor's
// appointments, a student's record and the change poll — the last two of them
// also answered from memory on the network threads.

#include "Api.h"
#include "FieldReader.h"
#include "Replies.h"
#include "net/Gzip.h"
#include "store/ReadPool.h"
#include "store/Store.h"

#include <QJsonArray>

using namespace replies;

namespace {

// The token of a poll whose body is just "token=<64 hex digits>", as the
// client sends it; anything else is left to the full form reader.
QByteArrayView plainToken(QByteArrayView body)
{
    if (body.size() != 70 || !body.startsWith("token="))
        return {};
    const QByteArrayView value = QByteArrayView(body).sliced(6);
    const bool hex = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    return hex ? value : QByteArrayView();
}

} // namespace

void Api::config(const Call &call)
{
    sendJson(call.reply, QJsonDocument(m_store.config()));
}

std::optional<Api::EventsQuery> Api::eventsQuery(FieldReader &read)
{
    const auto userId = read("id", parseId);
    const auto date = read("date", parseDayWithOptionalTime);
    if (!userId || !date)
        return std::nullopt;
    // Three months back and three months and a week ahead: what the calendar
    // pages around today can show.
    const QDate from = date->addMonths(-3);
    const QDate to = date->addMonths(3).addDays(7);
    return EventsQuery{{*userId, from.toJulianDay(), to.toJulianDay()}, from, to};
}

std::optional<Api::EventsReply> Api::keptEvents(const EventsKey &key, qint64 counter, quint64 usersGeneration) const
{
    const std::lock_guard lock(m_eventsLock);
    const auto kept = m_eventsCache.constFind(key);
    if (kept == m_eventsCache.cend() || kept->counter != counter || kept->usersGeneration != usersGeneration)
        return std::nullopt;
    return *kept;
}

void Api::sendEvents(const EventsReply &entry, bool gzipAccepted, const HttpReply &reply)
{
    if (gzipAccepted && !entry.gzip.isEmpty())
        reply.send(200, kJson, entry.gzip, {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
    else
        reply.send(200, kJson, entry.json);
}

bool Api::isOwnCalendar(qint64 userId, const Caller &caller, const HttpReply &reply)
{
    if (!caller.admin && userId != caller.userId) {
        refuse(reply, kForbidden);
        return false;
    }
    if (!m_store.userExists(userId)) {
        refuse(reply, QStringLiteral("unknown user"));
        return false;
    }
    return true;
}

void Api::events(const Call &call)
{
    const HttpReply &reply = call.reply;
    FieldReader read(call.form);
    const std::optional<EventsQuery> query = eventsQuery(read);
    if (read.refused(reply))
        return;
    const qint64 userId = query->key.userId;
    if (!isOwnCalendar(userId, call.caller, reply))
        return;
    // Every client reloads at once when the counter moves; the first one
    // builds the reply, the others get it from here. The counter moves on
    // every change an events reply shows, in the change's own transaction,
    // and is read from the database here: an entry of the same value is
    // current, also when other servers write to the database. The counter
    // is read before the appointments, so an entry is never older than its
    // value.
    const quint64 usersGeneration = m_memory.usersGeneration();
    const std::optional<qint64> counterRead = m_store.changeCounter();
    if (!counterRead) {
        failInternally(reply);
        return;
    }
    const qint64 counter = *counterRead;
    EventsReply entry = keptEvents(query->key, counter, usersGeneration).value_or(EventsReply{});
    if (entry.json.isEmpty()) {
        const QByteArray json = m_store.eventsJson(userId, query->from, query->to);
        if (json.isEmpty()) {
            failInternally(reply);
            return;
        }
        // Large replies travel compressed to clients that accept it (the
        // client's HTTP stack does and unpacks them itself); made once here.
        entry = {counter, usersGeneration, json, json.size() >= 1024 ? gzip(json) : QByteArray()};
        const std::lock_guard lock(m_eventsLock);
        if (m_eventsCache.size() >= 64)
            m_eventsCache.clear();
        m_eventsCache.insert(query->key, entry);
    }
    sendEvents(entry, acceptsGzip(call.request.acceptEncoding), reply);
}

bool Api::eventsFromMemory(const HttpRequestView &request, const std::optional<ChangeWatch::Stamp> &current,
                           const HttpReply &reply) const
{
    const std::optional<qint64> counter = m_memory.counter(current);
    const std::optional<Form> form = counter ? Form::parse(request.body()) : std::nullopt;
    if (!form)
        return false;
    const QString token = form->value(QStringLiteral("token")).value_or(QString());
    const std::optional<Caller> caller = token.size() == 64 ? m_memory.caller(auth::tokenDigest(token.toLatin1()))
                                                            : std::nullopt;
    FieldReader read(*form);
    const std::optional<EventsQuery> query = caller ? eventsQuery(read) : std::nullopt;
    // Refusals are left to the full path.
    if (!query || (!caller->admin && query->key.userId != caller->userId))
        return false;
    const std::optional<EventsReply> entry = keptEvents(query->key, *counter, m_memory.usersGeneration());
    if (!entry)
        return false;
    sendEvents(*entry, acceptsGzip(request.acceptEncoding()), reply);
    return true;
}

namespace {

// Reads a student's record from store and answers it (a long one gzip-
// compressed when accepted); on whichever thread store belongs to.
void answerStudentRecord(Store *store, qint64 studentId, std::optional<qint64> userId, bool gzipAccepted,
                         const HttpReply &reply)
{
    bool failed = store == nullptr;
    const std::optional<QByteArray> json = failed ? std::nullopt : store->studentRecordJson(studentId, userId, &failed);
    if (failed) {
        failInternally(reply);
        return;
    }
    if (!json) {
        refuse(reply, QStringLiteral("unknown student"));
        return;
    }
    // A long record (2,000 appointments are about 900 KB) travels
    // compressed, like an events reply, to clients that accept it.
    if (json->size() >= 1024 && gzipAccepted) {
        const QByteArray packed = gzip(*json);
        if (!packed.isEmpty()) {
            reply.send(200, kJson, packed, {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
            return;
        }
    }
    reply.send(200, kJson, *json);
}

} // namespace

void Api::studentRecord(const Call &call)
{
    const Caller &caller = call.caller;
    FieldReader read(call.form);
    const auto studentId = read("student_id", parseId);
    if (read.refused(call.reply))
        return;
    // An instructor sees the student's appointments in their own calendar
    // only, as in the events reply.
    const std::optional<qint64> userId = caller.admin ? std::nullopt : std::optional<qint64>(caller.userId);
    const bool gzipAccepted = acceptsGzip(call.request.acceptEncoding);
    // The longest read there is: beside the store's thread where a pool
    // reads (SQLite), so that the requests behind it are not held up.
    if (m_readPool) {
        m_readPool->post([studentId = *studentId, userId, gzipAccepted, reply = call.reply](Store *store) {
            answerStudentRecord(store, studentId, userId, gzipAccepted, reply);
        });
        return;
    }
    answerStudentRecord(&m_store, *studentId, userId, gzipAccepted, call.reply);
}

void Api::notify(const Call &call)
{
    // A counter that cannot be read is a failure, never a value: a made-up
    // one would make every client reload, or miss a change.
    const std::optional<qint64> counter = m_store.changeCounter();
    if (!counter) {
        failInternally(call.reply);
        return;
    }
    sendJson(call.reply, QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("value"), QString::number(*counter)}}}));
}

bool Api::notifyFromMemory(const HttpRequestView &request, const std::optional<ChangeWatch::Stamp> &current,
                           const HttpReply &reply) const
{
    const std::optional<QByteArray> answer = m_memory.pollReply(current);
    if (!answer)
        return false;
    const QByteArrayView token = plainToken(request.body());
    if (token.isEmpty() || !m_memory.caller(auth::tokenDigest(token)))
        return false;
    reply.send(200, kJson, *answer);
    return true;
}
