#pragma once

#include "Event.h"
#include "core/backend/Reply.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class Backend;
class Clock;
class LoginState;

// The shared calendar state: the appointments of the shown instructor by day,
// the view's page and format, the selection and its appointments, who is
// shown, and whether the calendar must load at its next drawing. One
// instance lives for the whole run; changed() tells its screens to redraw.
class calendarOperations final : public QObject {
    Q_OBJECT
public:
    enum class Format { Month, TwoWeeks, Week };

    explicit calendarOperations(const Clock &clock, QObject *parent = nullptr);

    bool needsReload = true;
    Format calendarFormat = Format::Month;
    QDateTime focusedDay;
    std::optional<QDateTime> selectedDay;
    std::optional<QDateTime> rangeStart;
    std::optional<QDateTime> rangeEnd;
    std::optional<QString> currentUser;
    std::optional<bool> isAdmin;
    QMap<QDate, QList<Event>> events;

    // The appointments of the selection. Made at the first call with the
    // current day's; getEvents replaces the object itself, so whoever
    // listens to it must connect again after each changed() of this state.
    EventList &selectedEvents();

    // The day an instant belongs to: its own calendar date, whatever its
    // time of day or time zone.
    static QDate dayKey(const QDateTime &day) { return day.date(); }
    // The day of an appointment's date text: its first ten characters read
    // as "yyyy-MM-dd"; invalid when they are not such a date.
    static QDate parseDay(QStringView text);

    // Loads the appointments of instructor id around day (eventsRequest)
    // with the stored token, replacing events and selectedEvents, then
    // notifies. An "invalid token" reply stores "login" = false. A reply that
    // cannot be read stops the load where it is, without notifying.
    void getEvents(Backend &backend, LoginState &loginState, const QString &id, QDate day);
    // The same load with the token given.
    void getEvents(Backend &backend, LoginState &loginState, const QString &token, const QString &id, QDate day);
    // The second half of getEvents: reads an events reply into events,
    // replaces selectedEvents and notifies (unless the reply is unreadable).
    void takeReply(const Reply &reply, LoginState &loginState);

    // The stored list of the day itself (so a caller may reorder it), or an
    // empty list when the day has none (valid until the next call).
    QList<Event> &getEventsForDay(const QDateTime &day);
    QList<Event> getEventsForRange(const QDateTime &first, const QDateTime &last);

    void onDaySelected(const QDateTime &selected, const QDateTime &focused);
    void onRangeSelected(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                         const QDateTime &focused);

    // The logout reset: reload needed, month format, focused on now, no
    // appointments; the selection, the names and the flags stay. Notifies nobody.
    void clearOperations();

    // Writers of the fields above call this after their change.
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    // Hands an events reply to takeReply while this state exists.
    std::function<void(const Reply &)> receiver(LoginState &loginState);
    // Appends e to its day unless the day has an appointment of that id already.
    void add(QDate day, Event &&e);

    const Clock &m_clock;
    QPointer<EventList> m_selected;
    QList<Event> m_noEvents;
};

// The fields of an events request: the appointments of instructor id around
// day, whose date is sent as "yyyy-MM-dd 00:00:00.000".
FormFields eventsRequest(const QString &token, const QString &id, QDate day);

// The days from first to last inclusive, as UTC midnights: as many as the
// whole days between the two (truncated) plus one, counted from first's date.
QList<QDateTime> daysInRange(const QDateTime &first, const QDateTime &last);
