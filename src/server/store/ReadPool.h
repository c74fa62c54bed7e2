#pragma once

// Reads that run beside the server's database thread. On a SQLite file in
// WAL mode readers wait neither for the writer nor for each other, so a
// long read (a student's record of thousands of appointments) need not hold
// up the requests behind it: it runs on one of a few threads of the pool,
// each with a read-only connection of its own, while the server's thread
// goes on with config, bookings and the rest, one write at a time.

#include "Database.h"

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Store;

class ReadPool final {
    Q_DISABLE_COPY_MOVE(ReadPool)

public:
    // A job gets its thread's store, or nullptr when that could not be
    // opened (the job is then to answer that the database failed).
    using Job = std::function<void(Store *store)>;

    // Starts threads threads, each opening its connection to location.
    ReadPool(DatabaseLocation location, int threads);
    // Lets the jobs under way end, drops those not started (their replies
    // answer 500 as they go) and joins the threads.
    ~ReadPool();

    // Runs job on the next free thread, in the order posted.
    void post(Job job);

private:
    void run();

    const DatabaseLocation m_location;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
