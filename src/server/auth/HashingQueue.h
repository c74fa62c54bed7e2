#pragma once

// Runs password hashing on worker threads of its own, never on a thread that
// serves requests. Jobs wait in turns: the sources (client addresses) take
// turns first, and within a source its user names, so that a burst of
// attempts from one address, under any number of names, cannot crowd out a
// login from another. Jobs in the known lane (logins from a device that
// proved its user's password before) wait apart, in order, and run before
// any job in the turns. Two jobs of one name never run at once. A job that
// has waited longer than the queue's longest wait is not run: it is reported
// as expired. Results are delivered on the thread of the context object given
// to the constructor.

#include <QByteArray>
#include <QHash>
#include <QSet>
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

    enum class Lane {
        Turns, // the sources' turns, at most maxWaiting waiting
        Known, // before the turns, at most maxKnownWaiting waiting
    };

    // context must outlive the queue; done runs on its thread.
    HashingQueue(QObject *context, int threads, std::chrono::milliseconds longestWait, int maxWaiting,
                 int maxKnownWaiting = 0);
    // Drops the waiting jobs (their done never runs) and waits for the running ones.
    ~HashingQueue();

    // False (and done never runs) when the lane's most jobs are waiting already.
    bool submit(const QString &source, const QString &name, Work work, Done done, Lane lane = Lane::Turns);

private:
    struct Job {
        Clock::time_point queuedAt;
        QString name;
        Work work;
        Done done;
    };
    // One source's waiting jobs.
    struct Source {
        QHash<QString, std::deque<Job>> byName; // oldest first
        std::deque<QString> names; // names with waiting jobs, next first
    };
    // The next job to run, taken out of the queue; nullopt when every
    // waiting job's name is running. Needs m_mutex.
    std::optional<Job> takeNext();
    void run();

    QObject *m_context;
    const std::chrono::milliseconds m_longestWait;
    const int m_maxWaiting;
    const int m_maxKnownWaiting;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QHash<QString, Source> m_sources;
    std::deque<QString> m_turns; // sources with waiting jobs, next first
    std::deque<Job> m_known; // the known lane, oldest first
    QSet<QString> m_running; // names whose job runs now
    int m_waitingCount = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
