/*
 * Holds the calendar state and loads it. getEvents posts an events request, and receiver hands the
 * reply to takeReply. takeReply reads it through read, then replaces events, empties them on an
 * invalid token, or marks what is held stale. read tries the fast plain reader on an unparsed body
 * and otherwise parses JSON for eventsReader::readEvents; both paths go through add, which drops a
 * repeated id within a day. After a load or takeKept the selection object is made anew, while a
 * day or range selection changes only its value.
 */
#include "calendarOperations.h"

#include "core/appointments/eventsReader.h"
#include "core/backend/Backend.h"
#include "core/platform/Clock.h"
#include "core/store/LoginState.h"

#include <QJsonArray>
#include <QJsonObject>

calendarOperations::calendarOperations(const Clock &clock, QObject *parent)
    : QObject(parent)
    , focusedDay(clock.now())
    , m_clock(clock)
{ }

EventList &calendarOperations::selectedEvents()
{
    // Made lazily with today's appointments; parented to this state, so Qt deletes it with it.
    if (!m_selected)
        m_selected = new EventList(getEventsForDay(m_clock.now()), this);
    return *m_selected;
}

QList<Event> &calendarOperations::getEventsForDay(const QDateTime &day)
{
    const auto it = events.find(dayKey(day));
    if (it != events.end())
        return *it;
    // m_noEvents is one shared list that a caller may have changed through the reference, so it is
    // emptied before each handout.
    m_noEvents.clear();
    return m_noEvents;
}

QList<Event> calendarOperations::getEventsForRange(const QDateTime &first, const QDateTime &last)
{
    QList<Event> out;
    for (const QDateTime &day : daysInRange(first, last))
        out += getEventsForDay(day);
    return out;
}

void calendarOperations::onDaySelected(const QDateTime &selected, const QDateTime &)
{
    selectedDay = selected;
    rangeStart.reset();
    rangeEnd.reset();
    selectedEvents().setValue(getEventsForDay(selected));
    notify();
}

void calendarOperations::onRangeSelected(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                                         const QDateTime &)
{
    selectedDay.reset();
    rangeStart = start;
    rangeEnd = end;
    // With only one end chosen, that single day is shown; with neither, the selection keeps its
    // old appointments but screens are still notified.
    if (start && end)
        selectedEvents().setValue(getEventsForRange(*start, *end));
    else if (start)
        selectedEvents().setValue(getEventsForDay(*start));
    else if (end)
        selectedEvents().setValue(getEventsForDay(*end));
    notify();
}

void calendarOperations::clearOperations()
{
    needsReload = true;
    calendarFormat = Format::Month;
    focusedDay = m_clock.now();
    events.clear();
    loadedAt.reset();
    stale = false;
    m_instructor.clear();
}

void calendarOperations::add(QMap<QDate, QList<Event>> &into, QDate day, Event &&e)
{
    // The duplicate check looks only at this day's list: two appointments with id 7 on the same
    // day keep the first, but on different days both stay.
    QList<Event> &list = into[day];
    const bool repeated = std::any_of(list.cbegin(), list.cend(),
                                      [&](const Event &other) { return other.activities_id == e.activities_id; });
    if (!repeated)
        list.append(std::move(e));
}

FormFields eventsRequest(const QString &token, const QString &id, QDate day)
{
    // The time is always midnight: 2026-12-01 is sent as "2026-12-01 00:00:00.000".
    return {{QStringLiteral("token"), token},
            {QStringLiteral("id"), id},
            {QStringLiteral("date"), day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000")}};
}

std::function<void(const Reply &)> calendarOperations::receiver(LoginState &loginState, OnLoaded onLoaded)
{
    return
        [self = QPointer<calendarOperations>(this), &loginState, onLoaded = std::move(onLoaded)](const Reply &reply) {
            const bool loaded = self && self->takeReply(reply, loginState);
            if (onLoaded)
                onLoaded(loaded);
        };
}

void calendarOperations::getEvents(Backend &backend, LoginState &loginState, const QString &id, QDate day,
                                   OnLoaded onLoaded)
{
    // Emptied before the request goes out, so another instructor's appointments vanish at once
    // rather than when the reply comes.
    showInstructor(id);
    backend.postWithToken(
        backend.endpoints().apiEvents, [id, day](const QString &token) { return eventsRequest(token, id, day); },
        receiver(loginState, std::move(onLoaded)), Backend::Parse::Later);
}

// The token is passed in, so this posts directly instead of asking the backend for the stored one.
void calendarOperations::getEvents(Backend &backend, LoginState &loginState, const QString &token, const QString &id,
                                   QDate day, OnLoaded onLoaded)
{
    showInstructor(id);
    backend.post(backend.endpoints().apiEvents, eventsRequest(token, id, day),
                 receiver(loginState, std::move(onLoaded)), Backend::Parse::Later);
}

void calendarOperations::showInstructor(const QString &id)
{
    // Another instructor's appointments are no stand-in for these, neither
    // in the month view nor in the list below it: both show none of them
    // while this instructor's load is under way, nor after it failed.
    if (id == m_instructor)
        return;
    m_instructor = id;
    events.clear();
    loadedAt.reset();
    stale = false;
    // Only a non-empty selection is replaced, so an already empty list sees no change.
    if (m_selected && !m_selected->value().isEmpty())
        m_selected->setValue({});
}

std::optional<QMap<QDate, QList<Event>>> calendarOperations::read(const Reply &reply, bool *refused)
{
    // A reply that is not OK leaves *refused false, so takeReply marks the calendar stale.
    if (!reply.isOk())
        return std::nullopt;
    QMap<QDate, QList<Event>> out;
    // The plain shape of a large reply is read straight from its bytes.
    std::optional<eventsReader::DatedEvents> plain;
    // The plain reader runs only on a body the backend has not parsed yet and whose content type
    // names UTF-8 or no charset; a nullopt from it falls through to the general path.
    if (!reply.isJson() && namesUtf8OrNothing(reply.contentType))
        plain = eventsReader::readPlainEvents(reply.body);
    if (plain) {
        for (auto &[day, e] : *plain)
            add(out, day, std::move(e));
        return out;
    }
    // A copy, so parsing never changes the caller's reply.
    Reply parsed = reply;
    if (!parsed.isJson())
        parsed.json = parseBody(reply.body, reply.contentType);
    if (!parsed.json.isArray())
        return std::nullopt;
    const QJsonArray items = parsed.json.toArray();
    // An empty array is a valid empty calendar, answered before the invalid-token test.
    if (items.isEmpty())
        return out;
    if (replies::isInvalidToken(parsed)) {
        *refused = true;
        return std::nullopt;
    }
    eventsReader::DatedEvents read;
    if (!eventsReader::readEvents(items, &read))
        return std::nullopt;
    for (auto &[day, e] : read)
        add(out, day, std::move(e));
    return out;
}

bool calendarOperations::takeReply(const Reply &reply, LoginState &loginState)
{
    bool refused = false;
    std::optional<QMap<QDate, QList<Event>>> loaded = read(reply, &refused);
    if (refused) {
        // Signed out: nothing of the instructor's stays.
        loginState.setLogin(false);
        events.clear();
        loadedAt.reset();
        stale = false;
    } else if (loaded) {
        events = std::move(*loaded);
        loadedAt = m_clock.now();
        stale = false;
    } else {
        stale = true;
    }
    // On a failed load the selection object is kept, so its listeners stay connected; otherwise
    // the old one is deleted later and listeners must reconnect after changed().
    if (loaded || refused) {
        // The selection shows what the calendar now holds.
        const QDateTime day = selectedDay.value_or(m_clock.now());
        if (m_selected)
            m_selected->deleteLater();
        m_selected = new EventList(getEventsForDay(day), this);
    }
    notify();
    // A refused reply returns false even though it changed the state.
    return loaded.has_value();
}

void calendarOperations::takeKept(QMap<QDate, QList<Event>> kept, const QDateTime &keptAt)
{
    events = std::move(kept);
    loadedAt = keptAt;
    // Kept appointments are always shown as stale, whatever their age.
    stale = true;
    const QDateTime day = selectedDay.value_or(m_clock.now());
    if (m_selected)
        m_selected->deleteLater();
    m_selected = new EventList(getEventsForDay(day), this);
    notify();
}

QList<QDateTime> daysInRange(const QDateTime &first, const QDateTime &last)
{
    // Whole days are truncated: from 2026-12-01 10:00 to 2026-12-03 09:00 is 47 hours, so 1 whole
    // day, giving only 12-01 and 12-02. A last that is earlier by more than a day gives a negative
    // count and an empty list.
    const qint64 wholeDays = first.msecsTo(last) / (24LL * 60 * 60 * 1000);
    QList<QDateTime> days;
    const QDate start = first.date();
    for (qint64 i = 0; i <= wholeDays; ++i)
        days.append(QDateTime(start.addDays(i), QTime(0, 0), Qt::UTC));
    return days;
}
