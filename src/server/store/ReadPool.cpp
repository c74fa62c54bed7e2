/*
 * A fixed set of threads takes read jobs in posted order from one deque guarded by m_mutex and
 * m_wake, each thread using a Store of its own opened for reading. post appends a job and wakes
 * one thread; the destructor sets m_stop, moves the waiting jobs out and joins every thread.
 */
#include "ReadPool.h"

#include "Store.h"

#include <cstdio>

ReadPool::ReadPool(DatabaseLocation location, int threads)
    : m_location(std::move(location))
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

ReadPool::~ReadPool()
{
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        // The jobs moved out are destroyed only when the destructor ends, after the joins and
        // outside the lock.
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void ReadPool::post(Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ReadPool::run()
{
    // The connection belongs to this thread (QtSql's rule); it is opened
    // again for the next job after a failure.
    Store store;
    bool open = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (!open) {
            QString error;
            open = store.openForReading(m_location, &error);
            if (!open) {
                std::fprintf(stderr, "kelvra-server: a reading connection failed: %s\n", qPrintable(error));
                std::fflush(stderr);
            }
        }
        // A failed open passes nullptr to the job, and the next job tries opening again.
        job(open ? &store : nullptr);
    }
}
