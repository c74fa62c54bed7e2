#pragma once

// The API layer: routes, token and rights checks, form checks, JSON answers.
//
// The kelvra protocol: one POST endpoint per operation, form fields in, JSON
// out, every value a JSON string. Checks tokens, rights and input, then asks
// the Store, on the thread that owns the Api and the Store. Password hashing
// runs on a queue of its own (HashingQueue), never on that thread or on a
// network thread.

#include "CallerCache.h"
#include "auth/Auth.h"
#include "auth/HashingQueue.h"
#include "net/HttpServer.h"
#include "store/MasterDataKind.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>

class Form;
class Store;
struct Caller;

class Api final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Api)

public:
    using Clock = std::function<qint64()>; // seconds since the epoch

    // store must outlive the Api.
    explicit Api(Store &store, Clock clock = {}, QObject *parent = nullptr);
    ~Api() override;

    void handle(const HttpRequest &request, const HttpReply &reply);
    // Thread-safe, for the network threads: answers a change poll or an
    // events request from memory (a token checked against the database
    // lately, the counter as last read, an events reply kept for that
    // counter) and returns true, or returns false and leaves the request to
    // handle(). Only while the database's changes are watched and nothing
    // changed since the counter was read (ChangeWatch: the SQLite WAL index,
    // PostgreSQL's notifications); where a SQLite file's commits cannot be
    // watched, a connection's first request always goes to handle().
    bool answerFromMemory(const HttpRequest &request, const HttpReply &reply) const;

    // The paths the API answers, for the request log and the tests.
    static QList<QByteArray> paths();
    // Beginnings of paths that carry a secret after them (the calendar
    // feeds), which the request log must not show.
    static QList<QByteArray> secretPathPrefixes();

private:
    using Handler = void (Api::*)(const Form &form, const Caller &caller, const HttpReply &reply);
    void eventsRoute(const Form &form, const Caller &caller, const HttpReply &reply);
    static const QHash<QByteArray, Handler> &routes();

    void login(const Form &form, const HttpReply &reply);
    void finishLogin(const QString &name, qint64 userId, const QByteArray &hash, bool verified, const HttpReply &reply);

    void config(const Form &form, const Caller &caller, const HttpReply &reply);
    void events(const Form &form, const Caller &caller, const HttpReply &reply, bool gzipAccepted);
    // True when userId names an existing user whose calendar the caller may
    // see (their own, or any for an administrator); answers the refusal
    // otherwise.
    bool isOwnCalendar(qint64 userId, const Caller &caller, const HttpReply &reply);
    void notify(const Form &form, const Caller &caller, const HttpReply &reply);
    void addEvent(const Form &form, const Caller &caller, const HttpReply &reply);
    void updateEvent(const Form &form, const Caller &caller, const HttpReply &reply);
    void deleteEvent(const Form &form, const Caller &caller, const HttpReply &reply);
    // True when the appointment exists and is the caller's (or the caller an
    // administrator); answers the refusal otherwise.
    bool mayChangeAppointment(qint64 id, const Caller &caller, const HttpReply &reply);
    void addUser(const Form &form, const Caller &caller, const HttpReply &reply);
    void updateUser(const Form &form, const Caller &caller, const HttpReply &reply);
    void deleteUser(const Form &form, const Caller &caller, const HttpReply &reply);
    void calendarFeed(const Form &form, const Caller &caller, const HttpReply &reply);
    // GET /ical/<secret>.ics: an instructor's appointments as an iCalendar
    // feed, for calendar programs that subscribe to it.
    void feed(const HttpRequest &request, const HttpReply &reply);
    // Students and plates, one route each per kind.
    template <const MasterDataKind &kind>
    void addRecord(const Form &form, const Caller &caller, const HttpReply &reply);
    template <const MasterDataKind &kind>
    void updateRecord(const Form &form, const Caller &caller, const HttpReply &reply);
    template <const MasterDataKind &kind>
    void deleteRecord(const Form &form, const Caller &caller, const HttpReply &reply);

    // Runs work on the hashing queue, in the turn of `name`, and then done on
    // this object's thread; done gets nullopt when the job waited too long.
    // False when the queue is full.
    bool runHashing(const QString &name, HashingQueue::Work work, HashingQueue::Done done);
    // Hashes a new password in the turn of the user name `name`, then hands
    // the hash to write on this thread, as a change of users; answers "busy"
    // when the queue is full or the job waited too long.
    void hashThenWrite(const QString &name, const QString &password, const HttpReply &reply,
                       std::function<void(const QByteArray &hash)> write);
    qint64 now() const;
    // Forgets what memory holds when another writer changed the database,
    // and renews the counter; leaves memory untrusted when the watch cannot
    // tell or the counter cannot be read.
    void refreshMemory();
    // refreshMemory() when something changed since the counter was read
    // (or, where changes are not watched, always).
    void keepMemoryCurrent();

    struct EventsKey {
        qint64 userId;
        qint64 fromDay;
        qint64 toDay;
        bool operator==(const EventsKey &) const = default;
    };
    friend size_t qHash(const EventsKey &key, size_t seed)
    {
        return qHashMulti(seed, key.userId, key.fromDay, key.toDay);
    }
    struct EventsReply {
        qint64 counter = 0;
        quint64 usersGeneration = 0;
        QByteArray json;
        QByteArray gzip; // empty for small replies
    };

    Store &m_store;
    // What events() needs of a request, for both paths.
    struct EventsQuery {
        EventsKey key;
        QDate from;
        QDate to;
    };
    static std::optional<EventsQuery> eventsQuery(const Form &form, QString *why);
    bool answerEventsFromMemory(const HttpRequest &request, const std::optional<ChangeWatch::Stamp> &current,
                                const HttpReply &reply) const;
    // The reply kept for key, when it was made for this counter and users generation.
    std::optional<EventsReply> keptEvents(const EventsKey &key, qint64 counter, quint64 usersGeneration) const;
    static void sendEvents(const EventsReply &entry, bool gzipAccepted, const HttpReply &reply);

    mutable std::mutex m_eventsLock; // the network threads read the kept replies
    QHash<EventsKey, EventsReply> m_eventsCache;
    Clock m_clock;
    std::unique_ptr<LoginFailureLog> m_failureLog; // in the database, shared by every server on it
    LoginThrottle m_throttle;
    CallerCache m_memory;
    // Tells whether memory is current; after m_memory, whose callers it
    // forgets from its own thread.
    std::unique_ptr<ChangeWatch> m_watch;
    QTimer m_memoryRefresh;
    qint64 m_dataVersion = -1;
    HashingQueue m_hashing;
};
