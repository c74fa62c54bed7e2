#pragma once

// Runs password hashing on worker threads of its own, never on a thread that
// serves requests. Jobs wait in one queue per user name and the names take
// turns, so that a burst of attempts for one name cannot crowd out everybody
// else's login. A job that has waited longer than the queue's longest wait is
// not run: it is reported as expired. Results are delivered on the thread of
// the context object given to the constructor.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QObject;

class HashingQueue final {
    Q_DISABLE_COPY_MOVE(HashingQueue)

public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<QByteArray()>;
    // The work's result, or nullopt when the job waited too long and did not run.
    using Done = std::function<void(const std::optional<QByteArray> &)>;

    // context must outlive the queue; done runs on its thread.
    HashingQueue(QObject *context, int threads, std::chrono::milliseconds longestWait, int maxWaiting);
    // Drops the waiting jobs (their done never runs) and waits for the running ones.
    ~HashingQueue();

    // False (and done never runs) when maxWaiting jobs are waiting already.
    bool submit(const QString &name, Work work, Done done);

private:
    struct Job {
        Clock::time_point queuedAt;
        Work work;
        Done done;
    };
    void run();

    QObject *m_context;
    const std::chrono::milliseconds m_longestWait;
    const int m_maxWaiting;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QHash<QString, std::deque<Job>> m_waiting; // per name, oldest first
    std::deque<QString> m_turns; // names with waiting jobs, next first
    int m_waitingCount = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
