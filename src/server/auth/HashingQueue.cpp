/*
 * Keeps the waiting hashing jobs under one mutex and lets a fixed set of worker threads take them.
 * submit files a job either in the known lane or under its source and name, then wakes one worker.
 * Each worker's run loop waits on the condition variable until takeNext hands it a job whose name
 * is not running, and marks that name as running. It runs the work unless the job waited past the
 * longest wait, then frees the name and posts done to the context object's thread. The destructor
 * sets m_stop and clears the queues under the lock before joining the workers.
 */
#include "HashingQueue.h"

#include <QMetaObject>
#include <QObject>

HashingQueue::HashingQueue(QObject *context, int threads, std::chrono::milliseconds longestWait, int maxWaiting,
                           int maxKnownWaiting)
    : m_context(context)
    , m_longestWait(longestWait)
    , m_maxWaiting(maxWaiting)
    , m_maxKnownWaiting(maxKnownWaiting)
{
    // At least one worker starts even when threads is zero or negative, so a submitted job is
    // always picked up.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

HashingQueue::~HashingQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        // Clearing under the lock drops the waiting jobs, so their done callbacks are never
        // posted. Jobs already running still finish and post theirs before their workers see
        // m_stop.
        m_sources.clear();
        m_turns.clear();
        m_known.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool HashingQueue::submit(const QString &source, const QString &name, Work work, Done done, Lane lane)
{
    {
        const std::lock_guard lock(m_mutex);
        if (lane == Lane::Known) {
            // A maxKnownWaiting of zero, the constructor's default, refuses every known-lane job.
            if (int(m_known.size()) >= m_maxKnownWaiting)
                return false;
            m_known.push_back({Clock::now(), name, std::move(work), std::move(done)});
        } else {
            if (m_waitingCount >= m_maxWaiting)
                return false;
            Source &waiting = m_sources[source];
            // A source enters the rotation only when it had no waiting names; otherwise it keeps
            // its current place in m_turns.
            if (waiting.names.empty())
                m_turns.push_back(source);
            std::deque<Job> &jobs = waiting.byName[name];
            if (jobs.empty())
                waiting.names.push_back(name);
            jobs.push_back({Clock::now(), name, std::move(work), std::move(done)});
            ++m_waitingCount;
        }
    }
    m_wake.notify_one();
    return true;
}

std::optional<HashingQueue::Job> HashingQueue::takeNext()
{
    // Known jobs are scanned oldest first, skipping any whose name is already running, so one busy
    // name does not hold up the rest of the lane.
    const auto known = std::find_if(m_known.begin(), m_known.end(),
                                    [this](const Job &job) { return !m_running.contains(job.name); });
    if (known != m_known.end()) {
        Job job = std::move(*known);
        m_known.erase(known);
        return job;
    }
    // Only as many names run as there are threads, so each source's walk
    // past running names is short.
    for (auto turn = m_turns.begin(); turn != m_turns.end(); ++turn) {
        const auto sourceIt = m_sources.find(*turn);
        Source &source = sourceIt.value();
        const auto nameAt = std::find_if(source.names.begin(), source.names.end(),
                                         [this](const QString &name) { return !m_running.contains(name); });
        if (nameAt == source.names.end())
            continue;
        const QString name = *nameAt;
        source.names.erase(nameAt);
        const auto jobsIt = source.byName.find(name);
        Job job = std::move(jobsIt->front());
        jobsIt->pop_front();
        if (jobsIt->empty())
            source.byName.erase(jobsIt);
        else
            source.names.push_back(name); // the name's next job waits for the source's other names
        // The source's name is copied before erase, since erasing invalidates turn; the loop
        // returns right afterwards.
        const QString sourceName = *turn;
        m_turns.erase(turn);
        if (source.names.empty())
            m_sources.erase(sourceIt);
        else
            m_turns.push_back(sourceName); // the source's next job waits for the other sources
        --m_waitingCount;
        return job;
    }
    return std::nullopt;
}

void HashingQueue::run()
{
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(m_mutex);
            // The predicate runs under the lock on entry and after every wake. m_stop is tested
            // first, so no job is taken out once stopping. A nullopt from takeNext keeps the
            // worker waiting.
            m_wake.wait(lock, [this, &job] { return m_stop || (job = takeNext()).has_value(); });
            if (m_stop)
                return;
            m_running.insert(job->name);
        }
        std::optional<QByteArray> result;
        // A job queued more than m_longestWait ago leaves result empty, which done receives as the
        // expired case; its name is still freed below.
        if (Clock::now() - job->queuedAt <= m_longestWait)
            result = job->work();
        {
            const std::lock_guard lock(m_mutex);
            m_running.remove(job->name);
        }
        // A job of this name may wait for it on another thread.
        m_wake.notify_all();
        // An empty done posts nothing. The callback and result are moved into the queued lambda,
        // so they live until it runs on the context's thread.
        if (job->done) {
            QMetaObject::invokeMethod(
                m_context, [done = std::move(job->done), result = std::move(result)] { done(result); },
                Qt::QueuedConnection);
        }
    }
}
