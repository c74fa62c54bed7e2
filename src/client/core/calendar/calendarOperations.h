#pragma once

#include "core/appointments/Event.h"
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
    // When the appointments held were last loaded whole; unset before the first load.
    std::optional<QDateTime> loadedAt;
    // The last load failed: what is held is older than the backend's.
    bool stale = false;

    // The appointments of the selection. Made at the first call with the
    // current day's; getEvents replaces the object itself, so whoever
    // listens to it must connect again after each changed() of this state.
    EventList &selectedEvents();

    // The day an instant belongs to: its own calendar date, whatever its
    // time of day or time zone.
    static QDate dayKey(const QDateTime &day) { return day.date(); }

    // Called once a load is over: true when its reply was read whole.
    using OnLoaded = std::function<void(bool loaded)>;
    // Loads the appointments of instructor id around day (eventsRequest)
    // with the stored token; see takeReply for what its reply does. What is
    // held stays until then, unless it is another instructor's: then events
    // and selectedEvents are emptied at once.
    void getEvents(Backend &backend, LoginState &loginState, const QString &id, QDate day, OnLoaded onLoaded = {});
    // The same load with the token given.
    void getEvents(Backend &backend, LoginState &loginState, const QString &token, const QString &id, QDate day,
                   OnLoaded onLoaded = {});
    // The second half of getEvents. A reply read whole replaces events and
    // selectedEvents, sets loadedAt and clears stale. Anything else (no
    // answer, a refused status, a reply that cannot be read) keeps what is
    // held and sets stale; an "invalid token" reply stores "login" = false
    // and empties events. Notifies in every case; true when loaded.
    bool takeReply(const Reply &reply, LoginState &loginState);

    // Shows appointments kept from an earlier run, loaded at loadedAt, as
    // not current (stale), replacing events and selectedEvents; notifies.
    void takeKept(QMap<QDate, QList<Event>> kept, const QDateTime &keptAt);

    // The stored list of the day itself (so a caller may reorder it), or an
    // empty list when the day has none (valid until the next call).
    QList<Event> &getEventsForDay(const QDateTime &day);
    QList<Event> getEventsForRange(const QDateTime &first, const QDateTime &last);

    void onDaySelected(const QDateTime &selected, const QDateTime &focused);
    void onRangeSelected(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                         const QDateTime &focused);

    // The logout reset: reload needed, month format, focused on now, no
    // appointments, never loaded; the selection, the names and the flags stay. Notifies nobody.
    void clearOperations();

    // Writers of the fields above call this after their change.
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    // Hands an events reply to takeReply while this state exists.
    std::function<void(const Reply &)> receiver(LoginState &loginState, OnLoaded onLoaded);
    // Reads an events reply; nullopt when it is not an OK reply read whole
    // (*refused set when it says "invalid token").
    static std::optional<QMap<QDate, QList<Event>>> read(const Reply &reply, bool *refused);
    // Appends e to its day in into unless the day has an appointment of that id already.
    static void add(QMap<QDate, QList<Event>> &into, QDate day, Event &&e);

    // Empties events when id is not the instructor whose appointments they are.
    void showInstructor(const QString &id);

    const Clock &m_clock;
    QString m_instructor; // whose appointments events holds
    QPointer<EventList> m_selected;
    QList<Event> m_noEvents;
};

// The fields of an events request: the appointments of instructor id around
// day, whose date is sent as "yyyy-MM-dd 00:00:00.000".
FormFields eventsRequest(const QString &token, const QString &id, QDate day);

// The days from first to last inclusive, as UTC midnights: as many as the
// whole days between the two (truncated) plus one, counted from first's date.
QList<QDateTime> daysInRange(const QDateTime &first, const QDateTime &last);
