#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

class Backend;

// The change poller: every 5 seconds it asks the backend for its change
// counter and says counterMoved() when the counter differs from the last
// one seen. At most one runs per application run; it never stops.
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

Q_SIGNALS:
    // Something changed on the backend: the calendar is to reload.
    void counterMoved();

private:
    Backend &m_backend;
    QTimer m_timer;
    std::optional<qint64> m_lastValue;
};
