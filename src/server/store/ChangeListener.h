#pragma once

// Hears of every change of a PostgreSQL database that memory depends on,
// from any server, through PostgreSQL's LISTEN/NOTIFY.
//
// The schema's triggers notify on kChannel, at the commit of the change:
// "counter" when the change counter moves, "users" when a user or a token
// is changed or deleted. The listener holds a connection of its own
// (application_name kApplicationName) on a thread of its own, and moves its
// stamp with every notification. While it is not listening (at start until
// LISTEN is in place, after the connection was lost, until a new one
// listens) it gives no stamp, so that every request goes to the database;
// it reconnects by itself. The connection is asked every second whether it
// answers: while an answer is more than 2 seconds late it gives no stamp
// either, and with none after 10 seconds the connection counts as lost.
//
// libpq is used directly rather than QtSql's notifications: those arrive
// only through the event loop of the thread that owns the connection, and a
// lost connection goes unnoticed there until the next query.

#include "ChangeWatch.h"
#include "Database.h"

#include <atomic>
#include <functional>
#include <thread>

class ChangeListener final : public ChangeWatch {
public:
    static constexpr const char *kChannel = "kelvra_changes";
    static constexpr const char *kApplicationName = "kelvra-server-changes";

    struct Handlers {
        // Before the stamp moves: a user or a token changed, or listening
        // began again after a time in which such a change may have been
        // missed. Memory that depends on users is to be forgotten.
        std::function<void()> usersChanged;
        // After the stamp moved (the counter or the users changed, or
        // listening began): memory may be read again.
        std::function<void()> stampMoved;
    };

    // Starts listening at once, on a thread of its own. The handlers run on
    // that thread and must not block.
    ChangeListener(DatabaseLocation location, Handlers handlers);
    ~ChangeListener() override; // stops listening and joins the thread
    Q_DISABLE_COPY_MOVE(ChangeListener)

    bool isValid() const override { return true; }
    std::optional<Stamp> stamp() const override;

    // Whether LISTEN is in place now.
    bool isListening() const { return m_current.load(std::memory_order_acquire) != 0; }

private:
    void run();
    struct Connection;
    // Listens on one connection until it is lost or the listener stops;
    // false when LISTEN failed. down: whether the listener said that it is
    // not listening (and is to say that it is again).
    bool listenOn(Connection &connection, bool &down);
    void moveStamp();
    bool stopping() const { return m_stop.load(std::memory_order_acquire); }

    const DatabaseLocation m_location;
    const Handlers m_handlers;
    quint64 m_generation = 0; // the listening thread's alone
    std::atomic<quint64> m_current{0}; // the stamp's generation; 0 while not listening
    std::atomic<bool> m_stop{false};
    int m_wake = -1; // an eventfd that ends the thread's waits
    std::thread m_thread;
};
