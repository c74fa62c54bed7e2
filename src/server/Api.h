#pragma once

// The kelvra protocol: one POST endpoint per operation, form fields in, JSON
// out, every value a JSON string. Checks tokens, rights and input, then asks
// the Store. Password hashing runs on a worker pool, never on the thread that
// serves requests.

#include "Auth.h"
#include "HttpServer.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace kelvra::server {

class Form;
class Store;
struct Caller;

class Api final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Api)

public:
    using Clock = std::function<qint64()>;  // seconds since the epoch

    // store must outlive the Api.
    explicit Api(Store &store, Clock clock = {}, QObject *parent = nullptr);
    ~Api() override;

    void handle(const HttpRequest &request, const HttpReply &reply);

    // The paths the API answers, for the request log and the tests.
    static QList<QByteArray> paths();

private:
    using Handler = void (Api::*)(const Form &form, const Caller &caller, const HttpReply &reply);
    static const QHash<QByteArray, Handler> &routes();

    void login(const Form &form, const HttpReply &reply);
    void finishLogin(const QString &name, qint64 userId, const QByteArray &hash, bool verified,
                     const HttpReply &reply);

    void config(const Form &form, const Caller &caller, const HttpReply &reply);
    void events(const Form &form, const Caller &caller, const HttpReply &reply);
    void notify(const Form &form, const Caller &caller, const HttpReply &reply);
    void addEvent(const Form &form, const Caller &caller, const HttpReply &reply);
    void updateEvent(const Form &form, const Caller &caller, const HttpReply &reply);
    void deleteEvent(const Form &form, const Caller &caller, const HttpReply &reply);
    void addUser(const Form &form, const Caller &caller, const HttpReply &reply);
    void updateUser(const Form &form, const Caller &caller, const HttpReply &reply);
    void deleteUser(const Form &form, const Caller &caller, const HttpReply &reply);
    void addStudent(const Form &form, const Caller &caller, const HttpReply &reply);
    void updateStudent(const Form &form, const Caller &caller, const HttpReply &reply);
    void deleteStudent(const Form &form, const Caller &caller, const HttpReply &reply);
    void addPlate(const Form &form, const Caller &caller, const HttpReply &reply);
    void updatePlate(const Form &form, const Caller &caller, const HttpReply &reply);
    void deletePlate(const Form &form, const Caller &caller, const HttpReply &reply);

    // Runs work on the hashing pool and then done on this object's thread.
    // False when too many hashes are already waiting.
    bool runHashing(std::function<QByteArray()> work, std::function<void(const QByteArray &)> done);
    qint64 now() const;

    struct EventsKey {
        qint64 userId;
        qint64 fromDay;
        qint64 toDay;
        bool operator==(const EventsKey &) const = default;
    };
    friend size_t qHash(const EventsKey &key, size_t seed) { return qHashMulti(seed, key.userId, key.fromDay, key.toDay); }
    struct EventsReply {
        qint64 counter;
        QByteArray json;
    };

    Store &m_store;
    QHash<EventsKey, EventsReply> m_eventsCache;
    Clock m_clock;
    std::unique_ptr<LoginFailureLog> m_failureLog;  // in the database, shared by every server on it
    LoginThrottle m_throttle;
    QThreadPool m_hashing;
    int m_pendingHashes = 0;
};

}  // namespace kelvra::server
