// Api: the route table, the checks every request passes before its handler
// runs, and what memory keeps of the database.

#include "Api.h"

#include "Form.h"
#include "Replies.h"
#include "WriteRetry.h"
#include "store/ChangeListener.h"
#include "store/CommitWatch.h"
#include "store/Store.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QThread>

using namespace replies;

namespace {

// A login waits this long at most for the hashing threads; after that it is
// answered "busy".
constexpr std::chrono::seconds kLongestHashingWait{5};
// More waiting than this could never be served within that time; they are
// turned away at once.
constexpr int kMaxWaitingHashes = 4096;
// Logins with a device proof wait apart from the others, this many per
// hashing thread at most, so that each is checked within a second or so
// however many others wait; beyond that they wait their address's turn.
constexpr int kKnownHashesPerThread = 4;

// A write finds another writer's lock (an outside program's on the SQLite
// file, another server's row on PostgreSQL) and waits this long at most,
// blocking this thread, before it is left for a later try (WriteRetry.cpp).
constexpr std::chrono::milliseconds kLockWait{20};

} // namespace

Api::Api(Store &store, Clock clock, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(std::move(clock))
    , m_hashing(this, std::max(1, QThread::idealThreadCount()), kLongestHashingWait, kMaxWaitingHashes,
                kKnownHashesPerThread * std::max(1, QThread::idealThreadCount()))
{
    // A write that finds the database locked must not hold up the reads
    // behind it: it gives up soon and is tried again later (writeWhenFree).
    m_store.setLockWait(kLockWait);
    // SQLite: every commit to the file, by this server or another writer (a
    // command, a tool), shows in the WAL index. PostgreSQL: other servers
    // and writers are heard of through the database's notifications.
    if (m_store.engine() == Engine::Sqlite) {
        m_watch = std::make_unique<CommitWatch>(m_store.database());
    } else {
        m_watch = std::make_unique<ChangeListener>(
            m_store.location(),
            ChangeListener::Handlers{
                [this] { m_memory.forgetCallers(); },
                [this] { QMetaObject::invokeMethod(this, &Api::keepMemoryCurrent, Qt::QueuedConnection); }});
    }
    // Memory follows a change within this time at the latest; usually at
    // once (the next request after a SQLite commit, the notification on
    // PostgreSQL).
    m_memoryRefresh.setInterval(100);
    connect(&m_memoryRefresh, &QTimer::timeout, this, &Api::keepMemoryCurrent);
    m_memoryRefresh.start();
    refreshMemory();
    // Makes the hash that unknown names are checked against now, so that the
    // first unknown name does not take longer than a wrong password.
    m_hashing.submit({}, {},
                     [] {
                         auth::spendVerifyTime({});
                         return QByteArray();
                     },
                     {});
}

// Waiting hashes are dropped and running ones waited for (m_hashing); their
// completions die with this object.
Api::~Api() = default;

qint64 Api::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

std::span<const Api::Route> Api::routes()
{
    using enum Access;
    using enum Effect;
    // Who may rename and delete records of a kind; anybody with a token adds them.
    static constexpr auto changing = [](const MasterDataKind &kind) {
        return kind.changesNeedAdmin ? Administrator : Token;
    };
    static constexpr Route table[] = {
        // For load balancers: needs no token, says only whether the database answers.
        {"/health", false, Anybody, Reads, &Api::health, nullptr},
        {"/ical/", true, Anybody, Reads, &Api::feed, nullptr},
        {"/api/login/index.php", false, Password, Reads, &Api::login, nullptr},
        {"/api/config/index.php", false, Token, Reads, &Api::config, nullptr},
        {"/api/events/index.php", false, Token, Reads, &Api::events, &Api::eventsFromMemory},
        {"/api/notify/index.php", false, Token, Reads, &Api::notify, &Api::notifyFromMemory},
        {"/api/addevent/index.php", false, Token, Writes, &Api::addEvent, nullptr},
        {"/api/addevents/index.php", false, Token, Writes, &Api::addEvents, nullptr},
        {"/api/updateevent/index.php", false, Token, Writes, &Api::updateEvent, nullptr},
        {"/api/deleteevent/index.php", false, Token, Writes, &Api::deleteEvent, nullptr},
        {"/api/restoreevent/index.php", false, Token, Writes, &Api::restoreEvent, nullptr},
        {"/api/eventhistory/index.php", false, Token, Reads, &Api::eventHistory, nullptr},
        {"/api/deletedevents/index.php", false, Administrator, Reads, &Api::deletedEvents, nullptr},
        {"/api/adduser/index.php", false, Administrator, ChangesUsers, &Api::addUser, nullptr},
        {"/api/updateuser/index.php", false, Administrator, ChangesUsers, &Api::updateUser, nullptr},
        {"/api/deleteuser/index.php", false, Administrator, ChangesUsers, &Api::deleteUser, nullptr},
        {"/api/calendarfeed/index.php", false, Token, Writes, &Api::calendarFeed, nullptr},
        {"/api/studentrecord/index.php", false, Token, Reads, &Api::studentRecord, nullptr},
        {"/api/updateactivitytype/index.php", false, Administrator, Writes, &Api::updateActivityType, nullptr},
        {"/api/addstudent/index.php", false, Token, Writes, &Api::addRecord, nullptr, &kStudents},
        {"/api/updatestudent/index.php", false, changing(kStudents), Writes, &Api::updateRecord, nullptr, &kStudents},
        {"/api/deletestudent/index.php", false, changing(kStudents), Writes, &Api::deleteRecord, nullptr, &kStudents},
        {"/api/addplate/index.php", false, Token, Writes, &Api::addRecord, nullptr, &kPlates},
        {"/api/updateplate/index.php", false, changing(kPlates), Writes, &Api::updateRecord, nullptr, &kPlates},
        {"/api/deleteplate/index.php", false, changing(kPlates), Writes, &Api::deleteRecord, nullptr, &kPlates},
    };
    return table;
}

const Api::Route *Api::route(QByteArrayView path)
{
    for (const Route &route : routes()) {
        const QByteArrayView known(route.path.data(), qsizetype(route.path.size()));
        if (route.secretFollows ? path.startsWith(known) : path == known)
            return &route;
    }
    return nullptr;
}

QList<QByteArray> Api::paths()
{
    QList<QByteArray> list;
    for (const Route &route : routes()) {
        if (!route.secretFollows)
            list.append(QByteArray(route.path.data(), qsizetype(route.path.size())));
    }
    return list;
}

QList<QByteArray> Api::secretPathPrefixes()
{
    QList<QByteArray> list;
    for (const Route &route : routes()) {
        if (route.secretFollows)
            list.append(QByteArray(route.path.data(), qsizetype(route.path.size())));
    }
    return list;
}

void Api::refreshMemory()
{
    // The stamp before the reads: a change after it shows as a new stamp.
    const std::optional<ChangeWatch::Stamp> stamp = m_watch->stamp();
    if (m_watch->isValid() && !stamp) {
        // A commit under way, or PostgreSQL's notifications not heard:
        // nothing read now could be trusted.
        m_memory.suspendCounter();
        return;
    }
    // On PostgreSQL, changes of users and tokens by others are heard of
    // (ChangeListener::Handlers::usersChanged).
    if (m_store.engine() == Engine::Sqlite) {
        const qint64 version = m_store.dataVersion();
        if (version != m_dataVersion) {
            m_memory.forgetCallers();
            m_dataVersion = version;
        }
    }
    // A counter that cannot be read is not kept: the requests go to the
    // database, which answers them 500 while it fails.
    if (const std::optional<qint64> counter = m_store.changeCounter())
        m_memory.setCounter(*counter, stamp);
    else
        m_memory.suspendCounter();
}

void Api::keepMemoryCurrent()
{
    if (const std::optional<ChangeWatch::Stamp> now = m_watch->stamp(); now && m_memory.isReadAt(*now))
        return;
    refreshMemory();
}

bool Api::answerFromMemory(const HttpRequestView &request, const HttpReply &reply) const
{
    const Route *const route = Api::route(request.path());
    if (!route || !route->fromMemory || request.method() != "POST")
        return false;
    // Memory is current while nothing changed since it was read, also for a
    // connection's first request. Unwatched, that request checks the token
    // against the database, so that a client that connects anew sees
    // another writer's change of users at once.
    std::optional<ChangeWatch::Stamp> current;
    if (m_watch->isValid()) {
        current = m_watch->stamp();
        if (!current)
            return false;
    } else if (request.sequence() == 0) {
        return false;
    }
    return (this->*route->fromMemory)(request, current, reply);
}

void Api::handle(const HttpRequest &request, const HttpReply &reply)
{
    // A request here may have written (a login's token, a token's last use)
    // or found memory out of date: the next ones are answered from memory
    // again.
    const auto current = qScopeGuard([this] { keepMemoryCurrent(); });
    if (request.path == "/m" || request.path.startsWith("/m/")) {
        phone(request, reply);
        return;
    }
    const Route *const route = Api::route(request.path);
    if (!route) {
        reply.send(404, kJson, R"({"error":"not found"})");
        return;
    }
    const Form none;
    const Caller nobody;
    if (route->access == Access::Anybody) {
        // The network layer answers HEAD with the header of the GET answer alone.
        if (request.method != "GET" && request.method != "HEAD")
            reply.send(405, kText, "method not allowed", {{"Allow", "GET, HEAD"}});
        else
            (this->*route->handler)({request, none, nobody, reply, *route});
        return;
    }
    if (request.method != "POST") {
        reply.send(405, kJson, R"({"error":"method not allowed"})", {{"Allow", "POST"}});
        return;
    }
    std::optional<WriteScope> write;
    if (route->effect != Effect::Reads)
        write.emplace(m_memory, changesUsers(*route), [this] { refreshMemory(); });
    const std::optional<Form> form = Form::parse(request.body);
    if (route->access == Access::Password) {
        (this->*route->handler)({request, form.value_or(none), nobody, reply, *route});
        return;
    }
    if (!form) {
        refuse(reply, QStringLiteral("malformed form"));
        return;
    }
    const QString token = form->value(QStringLiteral("token")).value_or(QString());
    // A well-formed token is 64 hexadecimal characters; anything else is not ours.
    std::optional<Caller> caller;
    bool databaseFailed = false;
    if (token.size() == 64) {
        const QByteArray plain = token.toLatin1();
        // Users changed while the token was read (heard of on another
        // thread): the caller read may be gone already, and is not kept.
        const quint64 usersGeneration = m_memory.usersGeneration();
        caller = m_store.caller(auth::tokenHash(plain), now(), &databaseFailed);
        if (caller)
            m_memory.rememberCaller(auth::tokenDigest(plain), *caller, usersGeneration);
    }
    // The client signs out on "invalid token"; a database that does not
    // answer must not sign out everybody.
    if (databaseFailed) {
        failInternally(reply);
        return;
    }
    if (!caller) {
        errorArray(reply, QStringLiteral("invalid token"));
        return;
    }
    if (route->access == Access::Administrator && !caller->admin) {
        refuse(reply, kForbidden);
        return;
    }
    (this->*route->handler)({request, *form, *caller, reply, *route});
}

void Api::health(const Call &call)
{
    const bool up = m_store.ping();
    call.reply.send(up ? 200 : 503, kText, up ? "ok" : "database unavailable");
}
