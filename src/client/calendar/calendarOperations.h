#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

class Clock;

// The shared calendar state: the view's page and format, the selection, who
// is shown, and whether the calendar must load at its next drawing. One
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

    // The logout reset: reload needed, month format, focused on now; the
    // selection, the names and the flags stay. Notifies nobody.
    void clearOperations();

    // Writers of the fields above call this after their change.
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    const Clock &m_clock;
};
