#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

struct AppContext;

// The change poller: every 5 seconds it asks the backend for its change
// counter and reloads the calendar when the counter differs from the last
// one seen. At most one runs per application run; it never stops.
class notify final : public QObject {
    Q_OBJECT
public:
    explicit notify(QObject *parent = nullptr);

    // Starts the periodic check unless it runs already.
    void stream(AppContext &app);
    // One poll.
    void check(AppContext &app);

    bool isRunning() const { return m_timer.isActive(); }
    std::optional<qint64> lastValue() const { return m_lastValue; }
    void setPeriodMs(int ms) { m_timer.setInterval(ms); }

private:
    QTimer m_timer;
    std::optional<qint64> m_lastValue;
};
