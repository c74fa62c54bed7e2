#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

class Backend;

// The change poller: every 5 seconds it asks the backend for its change
// counter and says counterMoved() when the counter differs from the last
// one seen. A counter counts as seen once the reload it caused succeeded
// (settle()), so a failed reload is tried again at the next poll. It also
// tells whether the backend answers. At most one runs per application run;
// it never stops.
class notify final : public QObject {
    Q_OBJECT
public:
    explicit notify(Backend &backend, QObject *parent = nullptr);

    // Starts the periodic check unless it runs already.
    void stream();
    // One poll.
    void check();

    bool isRunning() const { return m_timer.isActive(); }
    std::optional<qint64> lastValue() const { return m_lastValue; }
    void setPeriodMs(int ms) { m_timer.setInterval(ms); }
    // A poll without an answer in this time counts as unanswered (default
    // 10 s, so that a server that hangs shows as away as one that is down).
    void setPollTimeoutMs(int ms) { m_pollTimeoutMs = ms; }

    // The reload for value is over: value is seen when loaded, else the
    // next poll that reads it moves again.
    void settle(qint64 value, bool loaded);

    // False after two polls in a row got no answer, until one is answered.
    bool connected() const { return m_unanswered < unansweredLimit; }
    static constexpr int unansweredLimit = 2;

Q_SIGNALS:
    // Something changed on the backend: the calendar is to reload, then to
    // settle(value, ...).
    void counterMoved(qint64 value);
    // connected() changed.
    void connectionChanged(bool connected);

private:
    // Counts a poll's outcome towards connected().
    void answered(bool reached);

    Backend &m_backend;
    QTimer m_timer;
    std::optional<qint64> m_lastValue;
    std::optional<qint64> m_pending; // a reload for it is under way
    int m_unanswered = 0; // polls in a row without an answer
    int m_pollTimeoutMs = 10000;
};
