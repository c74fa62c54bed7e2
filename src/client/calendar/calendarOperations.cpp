/*
 * Keeps the loaded appointments grouped by day in events, plus a selection list (an EventList
 * owned by this object and created on first use). The day and range handlers store the choice,
 * refill the selection from events, then call notify(). getEvents empties events and posts token,
 * id and date to the events endpoint. When the reply arrives it is parsed into events through
 * readReply, the selection is rebuilt for the selected day (or now), and screens are notified.
 * daysInRange turns a span into the midnight-UTC days that getEventsForRange reads.
 */
#include "calendarOperations.h"

#include "backend/Backend.h"
#include "platform/Clock.h"
#include "store/LoginState.h"

#include <QJsonArray>
#include <QJsonObject>

calendarOperations::calendarOperations(const Clock &clock, QObject *parent)
    : QObject(parent)
    , focusedDay(clock.now())
    , m_clock(clock)
{
}

EventList &calendarOperations::selectedEvents()
{
    // Created on first use for the clock's current day, with this object as parent, so it is
    // deleted with it.
    if (!m_selected)
        m_selected = new EventList(getEventsForDay(m_clock.now()), this);
    return *m_selected;
}

QList<Event> &calendarOperations::getEventsForDay(const QDateTime &day)
{
    const auto it = events.find(dayKey(day));
    if (it != events.end())
        return *it;
    // A day with no entry returns a reference to one shared empty list. It is cleared on every
    // miss, so anything written into it never reaches events and never lasts past the next miss.
    m_noEvents.clear();
    return m_noEvents;
}

// Concatenates the days in order, using getEventsForDay for each day that daysInRange yields.
QList<Event> calendarOperations::getEventsForRange(const QDateTime &first, const QDateTime &last)
{
    QList<Event> out;
    for (const QDateTime &day : daysInRange(first, last))
        out += getEventsForDay(day);
    return out;
}

void calendarOperations::onDaySelected(const QDateTime &selected, const QDateTime &)
{
    // A single day and a range exclude each other, so choosing a day drops any range.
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
    // With both ends set, the whole span is shown; with only one end, just that day. With neither
    // end, the selection keeps its previous contents, but notify() still fires.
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
    // The selection list is left as it is, so it can still show appointments that are no longer in
    // events.
    events.clear();
}

namespace {
// A member that must be text when present; missing or null reads as "".
bool text(const QJsonObject &o, const char *name, QString *out)
{
    // A missing or null member reads as an empty string and counts as success. Any other
    // non-string (a number, a bool, an object) fails the whole reply.
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) {
        out->clear();
        return true;
    }
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}
} // namespace

// Stops at the first bad item and returns false. Items read before it stay in events, so a failure
// can leave the calendar partly filled.
bool calendarOperations::readReply(const QJsonArray &items)
{
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            return false;
        const QJsonObject o = item.toObject();
        const QJsonValue dateValue = o.value(QLatin1String("activities_date"));
        if (!dateValue.isString())
            return false;
        // Only the first ten characters are parsed. For example, "2024-03-05 00:00:00" becomes 5
        // March 2024, and a value that does not start with yyyy-MM-dd fails the reply.
        const QDate day = QDate::fromString(dateValue.toString().left(10), QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            return false;
        Event e;
        // These members are only checked to be text; their values are thrown away.
        QString unusedId;
        const bool ok = text(o, "activities_id", &e.activities_id) && text(o, "students_id", &unusedId)
            && text(o, "student_name", &e.student_name) && text(o, "activities_date", &e.activities_date)
            && text(o, "activities_hour", &e.activities_hour) && text(o, "activities_time", &e.activities_time)
            && text(o, "activity_type_id", &unusedId) && text(o, "activity_type_name", &e.activity_type_name)
            && text(o, "activity_type_color", &e.activity_type_color) && text(o, "lesson_type_id", &unusedId)
            && text(o, "lesson_type_name", &e.lesson_type_name) && text(o, "user_id", &unusedId)
            && text(o, "user_name", &e.user_name) && text(o, "meeting_place_id", &unusedId)
            && text(o, "meeting_place_name", &e.meeting_place_name) && text(o, "info", &e.info)
            && text(o, "activity_payment", &e.activity_payment);
        if (!ok)
            return false;
        // Duplicates are found by activities_id within the same day only: a second copy on that
        // day is skipped, but the same id under another date is kept.
        QList<Event> &list = events[day];
        const bool repeated = std::any_of(list.cbegin(), list.cend(),
                                          [&](const Event &other) { return other.activities_id == e.activities_id; });
        if (!repeated)
            list.append(std::move(e));
    }
    return true;
}

void calendarOperations::getEvents(Backend &backend, LoginState &loginState, const QString &token, const QString &id,
                                   const QString &date)
{
    // Cleared before the request is sent, so until the reply arrives the calendar holds nothing.
    events.clear();
    const FormFields fields{{QStringLiteral("token"), token}, {QStringLiteral("id"), id}, {QStringLiteral("date"), date}};
    // The QPointer turns into null if this object is destroyed before the reply, and the callback
    // then does nothing.
    QPointer<calendarOperations> self(this);
    backend.post(backend.endpoints().apiEvents, fields, [self, &loginState](const Reply &reply) {
        if (!self)
            return;
        if (reply.isOk()) {
            // A non-array reply, or an array that readReply rejects, returns before the selection
            // is rebuilt. An empty array, a rejected token or a failed request still rebuilds it
            // from whatever events now holds.
            if (!reply.json.isArray())
                return; // unreadable: keep what there is, tell nobody
            const QJsonArray items = reply.json.toArray();
            if (!items.isEmpty()) {
                if (replies::isInvalidToken(reply))
                    loginState.setLogin(false);
                else if (!self->readReply(items))
                    return;
            }
        }
        // Whatever the outcome so far (a refused status, no answer at all):
        // the selection shows what the calendar now holds.
        const QDateTime day = self->selectedDay.value_or(self->m_clock.now());
        // The old list is deleted on the next return to the event loop rather than at once. From
        // here on, selectedEvents() returns the new list.
        if (self->m_selected)
            self->m_selected->deleteLater();
        self->m_selected = new EventList(self->getEventsForDay(day), self);
        self->notify();
    });
}

QList<QDateTime> daysInRange(const QDateTime &first, const QDateTime &last)
{
    // Integer division drops any part of a day. For example, first 3 March 10:00 and last 5 March
    // 09:00 are 47 hours apart, which gives 1 whole day, so the result is 3 and 4 March but not 5
    // March. When last is before first by more than a day, the list is empty.
    const qint64 wholeDays = first.msecsTo(last) / (24LL * 60 * 60 * 1000);
    QList<QDateTime> days;
    const QDate start = first.date();
    for (qint64 i = 0; i <= wholeDays; ++i)
        days.append(QDateTime(start.addDays(i), QTime(0, 0), Qt::UTC));
    return days;
}
