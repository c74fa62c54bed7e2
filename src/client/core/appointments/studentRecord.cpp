/*
 * Loads and totals one student's record. fetch posts the student id with the stored token and
 * hands the body to readReply, which tries the fast reader and then the parsed JSON reader.
 * summarise orders the events newest first and tallies done, planned, unpaid and total minutes per
 * type. startOf gives the moment each appointment is sorted and judged by.
 */
#include "studentRecord.h"

#include "core/backend/Backend.h"
#include "eventsReader.h"
#include "schedule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>

namespace studentrecord {

QString TypeSummary::sentence() const
{
    return QStringLiteral("%1: %2 erledigt (%3 Minuten), %4 geplant (%5 Minuten)")
        .arg(name)
        .arg(doneCount)
        .arg(doneMinutes)
        .arg(plannedCount)
        .arg(plannedMinutes);
}

QDateTime startOf(const Event &event)
{
    // Only the first ten characters are read, so "2024-05-03 00:00:00" style dates still parse,
    // and an unreadable day yields a null QDateTime.
    const QDate day = QDate::fromString(event.activities_date.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return {};
    // "HH:mm:ss" is tried first, then "HH:mm", so both "16:00:00" and "16:00" read; anything else
    // falls back to midnight.
    QTime start = QTime::fromString(event.activities_hour.left(8), QStringLiteral("HH:mm:ss"));
    if (!start.isValid())
        start = QTime::fromString(event.activities_hour.left(5), QStringLiteral("HH:mm"));
    return QDateTime(day, start.isValid() ? start : QTime(0, 0));
}

Record summarise(QList<Event> appointments, const QDateTime &now)
{
    Record record;
    // Newest first; the sort keys are made once, not per comparison.
    QList<std::pair<QDateTime, qsizetype>> order;
    order.reserve(appointments.size());
    for (qsizetype i = 0; i < appointments.size(); ++i)
        order.append({startOf(appointments.at(i)), i});
    // Descending by start; equal starts keep their input order because the sort is stable.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    record.appointments.reserve(appointments.size());
    // Each event is moved out of appointments by its index, so order.at(n) lines up with
    // record.appointments.at(n) in the loop below.
    for (const auto &[start, i] : order)
        record.appointments.append(std::move(appointments[i]));

    QMap<QString, TypeSummary> types;
    for (qsizetype n = 0; n < record.appointments.size(); ++n) {
        const Event &event = record.appointments.at(n);
        const int minutes = schedule::minutesOf(event.activities_time).value_or(0);
        // Keyed by name, so record.types comes out sorted by name; the colour is taken from the
        // first, thus newest, appointment of the type that has one.
        TypeSummary &type = types[event.activity_type_name];
        type.name = event.activity_type_name;
        if (type.color.isEmpty())
            type.color = event.activity_type_color;
        // An appointment without a readable day has no place in time; it counts as done.
        if (order.at(n).first.isValid() && order.at(n).first >= now) {
            ++type.plannedCount;
            type.plannedMinutes += minutes;
        } else {
            ++type.doneCount;
            type.doneMinutes += minutes;
        }
        record.totalMinutes += minutes;
        // Only "1" counts as paid; "", "0" or any other text is unpaid. unpaid keeps the
        // newest-first order.
        if (event.activity_payment != QLatin1String("1")) {
            record.unpaid.append(event);
            record.unpaidMinutes += minutes;
        }
    }
    record.types = types.values();
    return record;
}

std::optional<QList<Event>> readReply(QByteArrayView body)
{
    eventsReader::DatedEvents dated;
    // If the fast reader declines, the body is parsed as JSON; a non-array body or an unreadable
    // element gives nullopt. The day paired with each event is dropped.
    if (auto plain = eventsReader::readPlainEvents(body)) {
        dated = std::move(*plain);
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray());
        if (!document.isArray() || !eventsReader::readEvents(document.array(), &dated))
            return std::nullopt;
    }
    QList<Event> out;
    out.reserve(dated.size());
    for (auto &[day, event] : dated)
        out.append(std::move(event));
    return out;
}

void fetch(Backend &backend, const QString &studentId, std::function<void(const Fetched &fetched)> onDone)
{
    backend.postWithToken(
        backend.endpoints().apiStudentRecord,
        [studentId](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}, {QStringLiteral("student_id"), studentId}};
        },
        [onDone = std::move(onDone)](const Reply &reply) {
            Fetched fetched;
            // A failed request keeps the default outcome Failed.
            if (!reply.isOk())
                return onDone(fetched);
            if (auto list = readReply(reply.body)) {
                fetched.outcome = Fetched::Outcome::Loaded;
                fetched.appointments = std::move(*list);
                return onDone(fetched);
            }
            // With Parse::Later the backend leaves json unset, so it is filled here for
            // replies::isInvalidToken to inspect.
            const QJsonDocument document = QJsonDocument::fromJson(reply.body);
            Reply parsed = reply;
            parsed.json = document.isArray()    ? QJsonValue(document.array())
                          : document.isObject() ? QJsonValue(document.object())
                                                : QJsonValue(QJsonValue::Undefined);
            if (replies::isInvalidToken(parsed))
                fetched.outcome = Fetched::Outcome::InvalidToken;
            else if (document.object().value(QStringLiteral("error")).toString() == QLatin1String("unknown student"))
                fetched.outcome = Fetched::Outcome::UnknownStudent;
            // Any other reply stays Failed; each path calls onDone exactly once.
            onDone(fetched);
        },
        Backend::Parse::Later);
}

} // namespace studentrecord
