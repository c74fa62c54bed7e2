#include "HashingQueue.h"

#include <QMetaObject>
#include <QObject>

HashingQueue::HashingQueue(QObject *context, int threads, std::chrono::milliseconds longestWait, int maxWaiting)
    : m_context(context)
    , m_longestWait(longestWait)
    , m_maxWaiting(maxWaiting)
{
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

HashingQueue::~HashingQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_waiting.clear();
        m_turns.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool HashingQueue::submit(const QString &name, Work work, Done done)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_waitingCount >= m_maxWaiting)
            return false;
        std::deque<Job> &jobs = m_waiting[name];
        if (jobs.empty())
            m_turns.push_back(name);
        jobs.push_back({Clock::now(), std::move(work), std::move(done)});
        ++m_waitingCount;
    }
    m_wake.notify_one();
    return true;
}

void HashingQueue::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_turns.empty(); });
            if (m_stop)
                return;
            const QString name = m_turns.front();
            m_turns.pop_front();
            auto it = m_waiting.find(name);
            job = std::move(it->front());
            it->pop_front();
            if (it->empty())
                m_waiting.erase(it);
            else
                m_turns.push_back(name); // the name's next job waits for the others' turn
            --m_waitingCount;
        }
        std::optional<QByteArray> result;
        if (Clock::now() - job.queuedAt <= m_longestWait)
            result = job.work();
        if (job.done) {
            QMetaObject::invokeMethod(
                m_context, [done = std::move(job.done), result = std::move(result)] { done(result); },
                Qt::QueuedConnection);
        }
    }
}
