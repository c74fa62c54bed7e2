#pragma once

// The API layer: routes, token and rights checks, form checks, JSON answers.
//
// The kelvra protocol: one POST endpoint per operation, form fields in, JSON
// out, every value a JSON string. Checks tokens, rights and input, then asks
// the Store, on the thread that owns the Api and the Store. Password hashing
// runs on a queue of its own (HashingQueue), never on that thread or on a
// network thread.
//
// One class, its handlers in one file per resource (Login.cpp,
// CalendarReads.cpp, Appointments.cpp, Users.cpp, MasterData.cpp, Feeds.cpp);
// the answers in Replies.h, the field reader in FieldReader.h, the retries of
// a write that finds the database locked in WriteRetry.cpp. What a route needs
// before its handler runs is a column of the route table (Api.cpp), checked
// once in handle().

#include "CallerCache.h"
#include "auth/Auth.h"
#include "auth/ClientAddress.h"
#include "auth/HashingQueue.h"
#include "net/HttpServer.h"
#include "store/MasterDataKind.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

class FieldReader;
class Form;
class ReadPool;
class Store;
struct Caller;
struct Edit;
enum class Versioned;
struct Credentials;
struct PhoneCaller;

class Api final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Api)

public:
    using Clock = std::function<qint64()>; // seconds since the epoch

    // store must outlive the Api.
    explicit Api(Store &store, Clock clock = {}, QObject *parent = nullptr);
    ~Api() override;

    // Proxies whose X-Forwarded-For names the client of a login (for the
    // wrong-password limit per address); none by default.
    void setTrustedProxies(TrustedProxies proxies) { m_proxies = std::move(proxies); }
    // Long reads (a student's record) run there, beside the store's thread;
    // none by default. pool must outlive the Api's requests.
    void setReadPool(ReadPool *pool) { m_readPool = pool; }
    // Deleted appointments are kept this many days, then removed: now, and
    // every hour from now on.
    void keepDeletedAppointments(int days);
    static constexpr int kDefaultKeepDeletedDays = 30;

    void handle(const HttpRequest &request, const HttpReply &reply);
    // Thread-safe, for the network threads: answers a change poll or an
    // events request from memory (a token checked against the database
    // lately, the counter as last read, an events reply kept for that
    // counter) and returns true, or returns false and leaves the request to
    // handle(). Only while the database's changes are watched and nothing
    // changed since the counter was read (ChangeWatch: the SQLite WAL index,
    // PostgreSQL's notifications); where a SQLite file's commits cannot be
    // watched, a connection's first request always goes to handle().
    bool answerFromMemory(const HttpRequestView &request, const HttpReply &reply) const;

    // The paths the API answers, for the tests.
    static QList<QByteArray> paths();
    // Beginnings of paths that carry a secret after them (the calendar
    // feeds), which the request log must not show.
    static QList<QByteArray> secretPathPrefixes();

private:
    // Who may ask, and how.
    enum class Access {
        Anybody, // GET or HEAD, no form (a feed's secret is its handler's to check)
        Password, // POST, a form without a token (a malformed one is an empty one)
        Token, // POST, a form with a valid token
        Administrator, // as Token, and the token's user is an administrator; others are answered "not allowed"
    };
    // What a request does to what memory keeps of the database.
    enum class Effect {
        Reads, // changes nothing memory shows (a login writes only attempts and tokens)
        Writes, // may move the change counter: memory is not trusted until it is done
        ChangesUsers, // may change users or passwords: the callers in memory are forgotten too
    };
    struct Route;
    // What a handler is given of its request.
    struct Call {
        const HttpRequest &request;
        const Form &form; // empty for a GET route
        const Caller &caller; // nobody (user 0) for a route without a token
        const HttpReply &reply;
        const Route &route;
    };
    using Handler = void (Api::*)(const Call &call);
    // Answers from memory on a network thread and returns true, or returns
    // false and leaves the request to handle(). current: the watch's stamp,
    // when changes are watched.
    using MemoryHandler = bool (Api::*)(const HttpRequestView &request,
                                        const std::optional<ChangeWatch::Stamp> &current, const HttpReply &reply) const;
    // Every fact about a route: handle() checks them before the handler runs,
    // answerFromMemory() dispatches by them, and paths() and
    // secretPathPrefixes() list them.
    struct Route {
        std::string_view path;
        bool secretFollows; // path is a beginning, a secret follows it
        Access access;
        Effect effect;
        Handler handler;
        MemoryHandler fromMemory; // nullptr: never answered from memory
        const MasterDataKind *kind = nullptr; // the students' or plates' routes: which of them
    };
    static std::span<const Route> routes();
    static const Route *route(QByteArrayView path);
    static bool changesUsers(const Route &route) { return route.effect == Effect::ChangesUsers; }

    // The handlers, by resource. A handler runs once its route's access is
    // checked, inside its route's write scope, and reads its own fields.

    void health(const Call &call);

    void login(const Call &call);
    // What a login gives: a token (the API's login) or a phone view's
    // session cookie. Both go through the same count, lock and check.
    enum class LoginKind { Token, PhoneSession };
    void signIn(const HttpRequest &request, const Form &form, LoginKind kind, const HttpReply &reply);
    // Once the attempt is counted: the password check on the hashing queue.
    // proofHash: the device proof the attempt was counted on (the known
    // lane), or empty (the address's turn).
    void checkPassword(const QString &name, const QString &address, const Credentials &user, const QByteArray &password,
                       const QByteArray &proofHash, LoginKind kind, const HttpReply &reply);
    void finishLogin(const QString &name, const QString &address, const Credentials &credentials, bool verified,
                     const QByteArray &proofHash, LoginKind kind, const HttpReply &reply);
    // A refused login as its kind answers it: [{"error":...}] for a token,
    // {"successful":"false","error":...} for the phone view.
    static void loginRefused(LoginKind kind, const HttpReply &reply, const QString &error, int status = 200);

    // The phone view under /m/ (Phone.cpp): its pages, its sign-in with a
    // session cookie, and its own narrow JSON routes, which alone accept the
    // cookie.
    void phone(const HttpRequest &request, const HttpReply &reply);
    void phoneApi(const HttpRequest &request, const HttpReply &reply);
    // The session cookie for a login that succeeded, and who signed in.
    static void phoneSignedIn(const Credentials &user, const QByteArray &session, const HttpReply &reply);
    // The caller behind the request's session cookie; answers 401 (or 500
    // when the database failed) and returns nullopt otherwise.
    std::optional<PhoneCaller> phoneCaller(const HttpRequest &request, const HttpReply &reply);
    void phoneList(const HttpRequest &request, const PhoneCaller &caller, const HttpReply &reply);
    void phoneWrite(const HttpRequest &request, const PhoneCaller &caller, const HttpReply &reply);

    void config(const Call &call);
    void events(const Call &call);
    bool eventsFromMemory(const HttpRequestView &request, const std::optional<ChangeWatch::Stamp> &current,
                          const HttpReply &reply) const;
    // True when userId names an existing user whose calendar the caller may
    // see (their own, or any for an administrator); answers the refusal
    // otherwise.
    bool isOwnCalendar(qint64 userId, const Caller &caller, const HttpReply &reply);
    // One student's appointments over all time, for the student's record.
    void studentRecord(const Call &call);
    void notify(const Call &call);
    bool notifyFromMemory(const HttpRequestView &request, const std::optional<ChangeWatch::Stamp> &current,
                          const HttpReply &reply) const;

    void addEvent(const Call &call);
    // A weekly series: addevent's fields with `dates` in place of
    // activities_date, created all or nothing.
    void addEvents(const Call &call);
    void updateEvent(const Call &call);
    void deleteEvent(const Call &call);
    // An appointment's history (administrators any, instructors their own).
    void eventHistory(const Call &call);
    // Administrators: the deleted appointments still kept.
    void deletedEvents(const Call &call);
    // Brings a deleted appointment back with its id.
    void restoreEvent(const Call &call);
    // Removes the deleted appointments kept longer than m_keepDeletedDays.
    void removeOldDeletedAppointments();

    // A versioned write (see Store's Edit). The edit of the write's current
    // try: the caller, now, and the version that the request names; a
    // request that names none, once its first try found the database
    // locked, is held to the version the record had then, so that a later
    // write answered first is not overwritten by it on a retry.
    struct VersionedWrite {
        Versioned table;
        qint64 id = 0;
        qint64 userId = 0;
        std::optional<qint64> version;
        bool named = false; // the request named the version
    };
    // The version field of a versioned write: absent or empty is none;
    // nullopt with the refusal answered when malformed.
    static std::optional<std::shared_ptr<VersionedWrite>> readVersion(const Call &call, Versioned table, qint64 id);
    Edit editOf(const VersionedWrite &write) const;
    // Answers a versioned write's outcome like replies::answer, a Stale one
    // with the record as it is now; on Busy notes the version to hold a
    // later try to (see VersionedWrite).
    bool answerVersioned(const HttpReply &reply, Outcome outcome, VersionedWrite &write, QJsonObject extra = {});

    void addUser(const Call &call);
    void updateUser(const Call &call);
    void deleteUser(const Call &call);
    // Hashes a new password in the turn of the user name `name`, then runs
    // attempt with the hash on this thread as the call's write
    // (writeWhenFree); answers "busy" when the queue is full or the job
    // waited too long.
    void hashThenWrite(const Call &call, const QString &name, const QString &password,
                       std::function<bool(const QByteArray &hash)> attempt);

    // Students and plates: the route's kind says which.
    void addRecord(const Call &call);
    void updateRecord(const Call &call);
    void deleteRecord(const Call &call);
    // Administrators: whether an appointment type counts as practical instruction.
    void updateActivityType(const Call &call);

    // Shows, renews or revokes an instructor's feed secret.
    void calendarFeed(const Call &call);
    // GET /ical/<secret>.ics: an instructor's appointments as an iCalendar
    // feed, for calendar programs that subscribe to it.
    void feed(const Call &call);

    // Runs a write that may find the database locked by another writer
    // (WriteRetry.cpp): attempt() tries it once and answers the request, or
    // answers nothing and returns false when the database was busy
    // (Outcome::Busy, nothing written). Then it is tried again from the event
    // loop after a pause that grows with every try, this thread serving other
    // requests meanwhile, until 5 seconds after the first try; then giveUp()
    // answers. The first try runs at once, in the caller's WriteScope if any;
    // a later one in a WriteScope of its own (usersChange as there). For this
    // object's thread, also from a completion callback (a hash, a login).
    void writeWhenFree(std::function<bool()> attempt, std::function<void()> giveUp, bool usersChange = false);
    // The same for a handler's write, as its route's effect says, answering
    // 503 {"successful":"false","error":"busy, try again"} when the lock stays.
    void writeWhenFree(const Call &call, std::function<bool()> attempt);
    struct PendingWrite;
    void tryAgainLater(const std::shared_ptr<PendingWrite> &write);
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
    // nullopt when a field is bad; read says which.
    static std::optional<EventsQuery> eventsQuery(FieldReader &read);
    // The reply kept for key, when it was made for this counter and users generation.
    std::optional<EventsReply> keptEvents(const EventsKey &key, qint64 counter, quint64 usersGeneration) const;
    static void sendEvents(const EventsReply &entry, bool gzipAccepted, const HttpReply &reply);

    mutable std::mutex m_eventsLock; // the network threads read the kept replies
    QHash<EventsKey, EventsReply> m_eventsCache;
    Clock m_clock;
    TrustedProxies m_proxies;
    ReadPool *m_readPool = nullptr;
    CallerCache m_memory;
    // Tells whether memory is current; after m_memory, whose callers it
    // forgets from its own thread.
    std::unique_ptr<ChangeWatch> m_watch;
    QTimer m_memoryRefresh;
    qint64 m_dataVersion = -1;
    int m_keepDeletedDays = kDefaultKeepDeletedDays;
    QTimer m_removals;
    HashingQueue m_hashing;
};
