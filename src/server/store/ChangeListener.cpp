#include "ChangeListener.h"

#include <libpq-fe.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a connection may take to be made and to answer before it counts
// as lost (and is made anew).
constexpr std::chrono::seconds kAnswerTime{10};
// A listening connection is asked whether it still answers (an empty query)
// this long after its last answer...
constexpr std::chrono::milliseconds kCheckEvery{1000};
// ...and while an answer is later than this, what it would have told is not
// trusted: no stamp, every request reads the database. A backend that hangs
// (stopped, swapping, its machine frozen) keeps the connection open and
// sends nothing; this bounds the time memory may go stale to about 3 s.
constexpr std::chrono::milliseconds kAnswerWithin{2000};
// After a failed connection, the next try.
constexpr std::chrono::seconds kRetryAfter{1};

int millisecondsUntil(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return int(std::clamp<qint64>(left, 0, 60'000));
}

void logLine(const char *what, PGconn *connection)
{
    const char *why = connection ? PQerrorMessage(connection) : "";
    std::string reason = why ? why : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    for (char &c : reason) {
        if (c == '\n')
            c = ' ';
    }
    if (reason.empty())
        std::fprintf(stderr, "kelvra-server: %s\n", what);
    else
        std::fprintf(stderr, "kelvra-server: %s (%s)\n", what, reason.c_str());
    std::fflush(stderr);
}

} // namespace

struct ChangeListener::Connection {
    PGconn *pg = nullptr;
    Connection() = default;
    Q_DISABLE_COPY_MOVE(Connection)
    ~Connection()
    {
        if (pg)
            PQfinish(pg);
    }
};

ChangeListener::ChangeListener(DatabaseLocation location, Handlers handlers)
    : m_location(std::move(location))
    , m_handlers(std::move(handlers))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    m_thread = std::thread([this] { run(); });
}

ChangeListener::~ChangeListener()
{
    m_stop.store(true, std::memory_order_release);
    if (m_wake >= 0) {
        const quint64 one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
}

std::optional<ChangeWatch::Stamp> ChangeListener::stamp() const
{
    const quint64 generation = m_current.load(std::memory_order_acquire);
    if (generation == 0)
        return std::nullopt;
    Stamp stamp{};
    stamp[0] = quint32(generation);
    stamp[1] = quint32(generation >> 32);
    return stamp;
}

void ChangeListener::moveStamp()
{
    m_current.store(++m_generation, std::memory_order_release);
    if (m_handlers.stampMoved)
        m_handlers.stampMoved();
}

namespace {

// Waits until fd is ready for events, the wake-up descriptor fires or the
// deadline passes. Returns the events of fd (0 when it is not ready).
short await(int fd, short events, int wake, SteadyClock::time_point deadline)
{
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, millisecondsUntil(deadline));
    return ready > 0 ? fds[0].revents : short(0);
}

} // namespace

void ChangeListener::run()
{
    const QByteArray host = m_location.host.toUtf8();
    const QByteArray port = QByteArray::number(m_location.port);
    const QByteArray user = m_location.user.toUtf8();
    const QByteArray name = m_location.name.toUtf8();
    const QByteArray timeout = QByteArray::number(qint64(kAnswerTime.count()));
    // The password comes from PGPASSWORD or ~/.pgpass, as for the store's
    // own connection. Keepalives notice a peer that vanished without a word.
    std::vector<const char *> keys = {"host",
                                      "port",
                                      "dbname",
                                      "connect_timeout",
                                      "keepalives",
                                      "keepalives_idle",
                                      "keepalives_interval",
                                      "keepalives_count",
                                      "tcp_user_timeout",
                                      "application_name"};
    // Data the peer does not acknowledge for kAnswerTime ends the connection.
    const QByteArray userTimeout = QByteArray::number(qint64(kAnswerTime.count()) * 1000);
    std::vector<const char *> values = {
        host.constData(),        port.constData(), name.constData(), timeout.constData(), "1", "10", "5", "3",
        userTimeout.constData(), kApplicationName};
    if (!user.isEmpty()) {
        keys.push_back("user");
        values.push_back(user.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    bool down = false; // said so on standard error
    while (!stopping()) {
        Connection connection;
        connection.pg = PQconnectStartParams(keys.data(), values.data(), 0);
        // The server's farewell when it ends the session arrives while the
        // connection is idle; libpq would print it. The loss is logged once.
        if (connection.pg)
            PQsetNoticeProcessor(
                connection.pg, [](void *, const char *) {}, nullptr);
        bool connected = false;
        if (connection.pg && PQstatus(connection.pg) != CONNECTION_BAD) {
            const auto deadline = SteadyClock::now() + kAnswerTime;
            PostgresPollingStatusType state = PGRES_POLLING_WRITING;
            while (!stopping() && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
                const short wanted = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
                if (await(PQsocket(connection.pg), wanted, m_wake, deadline) == 0 && SteadyClock::now() >= deadline) {
                    break;
                }
                state = PQconnectPoll(connection.pg);
            }
            connected = state == PGRES_POLLING_OK;
        }
        if (stopping())
            return;
        const bool listened = connected && listenOn(connection, down);
        if (stopping())
            return;
        if (!down) {
            logLine(listened ? "lost the database's change notifications; every request reads the database until "
                               "they are back"
                             : "cannot listen to the database's change notifications; every request reads the "
                               "database until it can",
                    connection.pg);
            down = true;
        }
        PQfinish(connection.pg);
        connection.pg = nullptr;
        pollfd wake = {m_wake, POLLIN, 0};
        ::poll(&wake, 1, int(std::chrono::milliseconds(kRetryAfter).count()));
    }
}

bool ChangeListener::listenOn(Connection &connection, bool &down)
{
    PGconn *pg = connection.pg;
    const int fd = PQsocket(pg);
    // Sends sql and waits for its end; false when it failed or took too long.
    const auto run = [&](const char *sql) {
        if (!PQsendQuery(pg, sql))
            return false;
        const auto deadline = SteadyClock::now() + kAnswerTime;
        while (PQisBusy(pg)) {
            if (stopping() || (await(fd, POLLIN, m_wake, deadline) == 0 && SteadyClock::now() >= deadline)
                || !PQconsumeInput(pg)) {
                return false;
            }
        }
        bool ok = true;
        while (PGresult *result = PQgetResult(pg)) {
            const ExecStatusType status = PQresultStatus(result);
            ok = ok && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY);
            PQclear(result);
        }
        return ok;
    };
    if (!run(QByteArray(QByteArray("LISTEN ") + kChannel).constData()))
        return false;

    // Listening: what changed before now is read from the database after
    // this point, what changes after it is heard of.
    while (PGnotify *notification = PQnotifies(pg))
        PQfreemem(notification);
    if (m_handlers.usersChanged)
        m_handlers.usersChanged();
    moveStamp();
    if (down) {
        logLine("listens to the database's change notifications again", nullptr);
        down = false;
    }

    // Every kCheckEvery the connection is asked whether it answers. An
    // answer that is late makes the stamp go (trusted = false) until it
    // comes; none within kAnswerTime ends the connection.
    bool asking = false; // a check is under way, sent at askedAt
    bool trusted = true;
    auto askedAt = SteadyClock::now();
    auto nextCheck = askedAt + kCheckEvery;
    while (!stopping()) {
        const auto deadline = !asking ? nextCheck : askedAt + (trusted ? kAnswerWithin : kAnswerTime);
        const short ready = await(fd, POLLIN, m_wake, deadline);
        if (stopping())
            break;
        if (ready != 0) {
            if (!PQconsumeInput(pg))
                break;
            bool answered = false;
            if (asking && !PQisBusy(pg)) {
                while (PGresult *result = PQgetResult(pg))
                    PQclear(result);
                asking = false;
                answered = true;
                nextCheck = SteadyClock::now() + kCheckEvery;
            }
            bool users = false;
            bool any = false;
            while (PGnotify *notification = PQnotifies(pg)) {
                any = true;
                users = users || (notification->extra && std::strcmp(notification->extra, "users") == 0);
                PQfreemem(notification);
            }
            if (users && m_handlers.usersChanged)
                m_handlers.usersChanged();
            if (answered && !trusted) {
                // Whatever was heard meanwhile has arrived with the answer;
                // memory starts afresh from the database.
                trusted = true;
                if (m_handlers.usersChanged)
                    m_handlers.usersChanged();
                moveStamp();
                logLine("the database's change notifications answer again", nullptr);
            } else if (any && trusted) {
                moveStamp();
            }
        } else if (SteadyClock::now() >= deadline) {
            if (!asking) {
                if (!PQsendQuery(pg, ""))
                    break;
                asking = true;
                askedAt = SteadyClock::now();
            } else if (trusted) {
                trusted = false;
                m_current.store(0, std::memory_order_release);
                logLine("the database's change notifications do not answer; every request reads the database "
                        "until they do",
                        nullptr);
            } else {
                break; // no answer within kAnswerTime: lost
            }
        }
        if (PQstatus(pg) != CONNECTION_OK)
            break;
    }
    m_current.store(0, std::memory_order_release);
    return true;
}
