/*
 * Parses the server program's command line and runs one of its commands. runCli picks a row of the
 * commands table by the first argument. runCommand builds a QCommandLineParser from that row's
 * options; it answers --help and refuses stray arguments and missing required options. It then
 * hands an Invocation to the row's function. serve checks every option before opening anything,
 * then wires the store, read pool and Api into the HTTP server and runs the Qt event loop until a
 * signal drains it. The other commands open a Store, do one job and print one line.
 */
#include "Cli.h"

#include "api/Api.h"
#include "api/Form.h"
#include "auth/Auth.h"
#include "kelvra_version.h"
#include "net/HttpServer.h"
#include "net/RequestLog.h"
#include "store/Backup.h"
#include "store/Database.h"
#include "store/ReadPool.h"
#include "store/Seed.h"
#include "store/Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exit code for bad arguments, kept apart from 1, which failure returns when a command fails while
// running.
constexpr int kUsageError = 2;

const QString kDbHelp = QStringLiteral(
    "The database: a SQLite file (created when missing) or postgresql://USER@HOST:PORT/DBNAME "
    "(password from PGPASSWORD or ~/.pgpass).");

int usageError(const QString &reason)
{
    std::fprintf(stderr, "kelvra-server: %s\n", qPrintable(reason));
    return kUsageError;
}

int failure(const QString &reason)
{
    std::fprintf(stderr, "kelvra-server: %s\n", qPrintable(reason));
    return 1;
}

// What a command is given: its options as parsed, by name ("db" for --db),
// and its messages, which start with its name.
class Invocation final {
public:
    // The parser is held by reference, so an Invocation must not outlive the QCommandLineParser in
    // runCommand that it is built from.
    Invocation(const QString &command, const QCommandLineParser &parser)
        : m_command(command)
        , m_parser(parser)
    { }

    bool isSet(const char *option) const { return m_parser.isSet(QLatin1String(option)); }
    QString value(const char *option) const { return m_parser.value(QLatin1String(option)); }
    QStringList values(const char *option) const { return m_parser.values(QLatin1String(option)); }
    // "kelvra-server: COMMAND: reason"; returns the exit code of bad arguments.
    int usageError(const QString &reason) const { return ::usageError(m_command + QStringLiteral(": ") + reason); }
    // The same; returns the exit code of a failure.
    int failure(const QString &reason) const { return ::failure(m_command + QStringLiteral(": ") + reason); }

private:
    QString m_command;
    const QCommandLineParser &m_parser;
};

bool isPostgresql(const QString &db)
{
    // Both URL schemes count as PostgreSQL. backup and restore take anything else as a SQLite file
    // path.
    return db.startsWith(QLatin1String("postgresql://")) || db.startsWith(QLatin1String("postgres://"));
}

bool openStore(Store &store, const QString &path, QString *error)
{
    // An empty path is refused here, with the same wording as a missing required option, before
    // Store::open sees it.
    if (path.isEmpty()) {
        *error = QStringLiteral("--db DB is required");
        return false;
    }
    return store.open(path, error);
}

// --- serve -----------------------------------------------------------------

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The handler only writes one byte to the socket pair: write is async-signal-safe, while Qt
    // calls are not. The event loop picks the byte up through the QSocketNotifier in serve.
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

struct ListenAddress {
    QHostAddress address;
    QString host; // as shown in the "listening on" line
    quint16 port = 0;
};

std::optional<ListenAddress> parseListen(const QString &text, QString *error)
{
    // The last colon splits host from port, so an IPv6 host such as "[::1]:8443" keeps its inner
    // colons. A colon at index 0, or none at all, means there is no host.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        *error = QStringLiteral("--listen wants HOST:PORT, got '%1'").arg(text);
        return std::nullopt;
    }
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt fails on empty or non-numeric text, and values above 65535 do not fit a port. Port 0
    // passes, and the server then picks a free port.
    if (!ok || port > 65535) {
        *error = QStringLiteral("--listen: '%1' is not a port number").arg(portText);
        return std::nullopt;
    }
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    ListenAddress result;
    result.port = quint16(port);
    // "localhost" in any case is matched by name and mapped straight to the IPv4 loopback, with no
    // resolver lookup.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        result.address = QHostAddress(QHostAddress::LocalHost);
        result.host = QStringLiteral("localhost");
        return result;
    }
    if (!result.address.setAddress(host)) {
        *error = QStringLiteral("--listen: '%1' is not an IP address (or localhost)").arg(host);
        return std::nullopt;
    }
    // IPv6 hosts are bracketed again for display, so "::1" shows as "[::1]" and the host:port line
    // stays unambiguous.
    result.host = result.address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host + u']' : host;
    return result;
}

// Each connection holds one file descriptor; the database, the log and the
// listener need a few more. Asks for a soft limit that fits the connection
// limit (within the hard limit) and returns the connection limit that the
// file limit allows.
int fitFileLimit(int maxConnections)
{
    // kReserve descriptors are kept for the database, the log and the listener, on top of one per
    // connection.
    constexpr rlim_t kReserve = 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return maxConnections;
    const rlim_t wanted = rlim_t(maxConnections) + kReserve;
    // An infinite soft limit needs no raising. Otherwise the soft limit is raised toward wanted,
    // but never past the hard limit. If setrlimit fails, limit keeps its old values.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted)
        return int(std::max<rlim_t>(1, limit.rlim_cur > kReserve ? limit.rlim_cur - kReserve : 1));
    return maxConnections;
}

// Test runs shorten the deadlines: "HANDSHAKE,HEADER,BODY,IDLE" in milliseconds.
bool parseDeadlines(const QString &text, HttpLimits *limits)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return false;
    // targets follow the order of the text: the first number sets handshake, the second header,
    // the third body and the fourth idle.
    std::chrono::milliseconds *targets[] = {&limits->handshake, &limits->header, &limits->body, &limits->idle};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int ms = parts[i].toInt(&ok);
        // A zero, negative or non-numeric part rejects the whole option, and serve then stops with
        // a usage error.
        if (!ok || ms <= 0)
            return false;
        *targets[i] = std::chrono::milliseconds(ms);
    }
    return true;
}

int serve(const Invocation &command)
{
    QString error;
    // Every option is checked before any lock, file, database or socket is touched, so a bad
    // command line exits with code 2 and changes nothing.
    const std::optional<DatabaseLocation> location = parseDatabaseLocation(command.value("db"), &error);
    if (!location)
        return command.usageError(QStringLiteral("--db: ") + error);
    const auto address = parseListen(command.value("listen"), &error);
    if (!address)
        return command.usageError(error);
    // Giving exactly one of --cert and --key is refused, since TLS needs the certificate and its
    // key together.
    if (command.isSet("cert") != command.isSet("key"))
        return command.usageError(QStringLiteral("give both --cert and --key, or neither"));
    HttpLimits limits;
    bool numberOk = false;
    limits.maxConnections = command.value("max-connections").toInt(&numberOk);
    if (!numberOk || limits.maxConnections < 1)
        return command.usageError(QStringLiteral("--max-connections wants a number of at least 1"));
    if (command.isSet("deadlines") && !parseDeadlines(command.value("deadlines"), &limits))
        return command.usageError(QStringLiteral("--deadlines wants four numbers of milliseconds"));
    // The table's default "30" supplies the value when the option is absent, so toInt always sees
    // text. Zero days is accepted.
    const int keepDeletedDays = command.value("keep-deleted-days").toInt(&numberOk);
    if (!numberOk || keepDeletedDays < 0 || keepDeletedDays > 36500)
        return command.usageError(QStringLiteral("--keep-deleted-days wants a number of days from 0 to 36500"));
    qint64 clockOffset = 0;
    if (command.isSet("clock-offset")) {
        // Parsed only when given, since the option has no default value. A negative number moves
        // the clock back.
        clockOffset = command.value("clock-offset").toLongLong(&numberOk);
        if (!numberOk)
            return command.usageError(QStringLiteral("--clock-offset wants a number of seconds"));
    }
    TrustedProxies proxies;
    for (const QString &value : command.values("trusted-proxy")) {
        // An empty value names none (the service's setting may be empty).
        for (const QString &proxy : value.split(u',', Qt::SkipEmptyParts)) {
            if (!proxies.add(proxy))
                return command.usageError(
                    QStringLiteral("--trusted-proxy: '%1' is not an address or ADDR/BITS").arg(proxy.trimmed()));
        }
    }
    const int allowed = fitFileLimit(limits.maxConnections);
    // When the file limit cannot fit the requested connections, the server still starts with the
    // smaller limit and only warns.
    if (allowed < limits.maxConnections) {
        std::fprintf(stderr, "kelvra-server: the file limit allows %d connections, not %d (raise ulimit -Hn)\n",
                     allowed, limits.maxConnections);
        limits.maxConnections = allowed;
    }
    HttpServer server(limits);
    if (command.isSet("cert")) {
        if (!server.setTls(command.value("cert"), command.value("key"), &error))
            return command.usageError(error);
    } else if (!address->address.isLoopback()) {
        return command.usageError(QStringLiteral("refusing plain HTTP on %1; give --cert and --key "
                                                 "(plain HTTP only on a loopback address)")
                                      .arg(address->host));
    }
    if (!auth::initialise())
        return failure(QStringLiteral("cannot initialise libsodium"));

    // Held until the server ends: restore refuses a database that is served.
    // Servers share a PostgreSQL database; it needs no lock of ours.
    DatabaseLock databaseLock;
    // Only SQLite files are locked. The lock is taken before the store opens and released when
    // databaseLock goes out of scope at the end of serve.
    if (location->engine == Engine::Sqlite && !databaseLock.acquire(location->path, &error))
        return command.failure(error);
    Store store;
    if (!openStore(store, command.value("db"), &error))
        return failure(error);

    // SQLite in WAL mode lets reads run beside each other and beside the
    // one writer: long reads go to a small pool (PostgreSQL: they stay on
    // the store's one session).
    std::unique_ptr<ReadPool> readPool;
    if (location->engine == Engine::Sqlite)
        // Half the processors: the rest serve the network and the writes.
        readPool = std::make_unique<ReadPool>(*location, std::max(1, QThread::idealThreadCount() / 2));
    // A zero offset passes a default Api::Clock. Otherwise the clock returns the current epoch
    // seconds plus the offset, read anew on each call.
    Api api(store, clockOffset == 0 ? Api::Clock() : Api::Clock([clockOffset] {
                return QDateTime::currentSecsSinceEpoch() + clockOffset;
            }));
    api.setTrustedProxies(proxies);
    api.setReadPool(readPool.get());
    api.keepDeletedAppointments(keepDeletedDays);
    // The full handler gets the whole request. The fast handler gets a view of it and returns what
    // Api::answerFromMemory returns. Both capture api by reference.
    server.setHandler([&api](const HttpRequest &request, const HttpReply &reply) { api.handle(request, reply); });
    server.setFastHandler([&api](const HttpRequestView &request, const HttpReply &reply) {
        return api.answerFromMemory(request, reply);
    });
    std::unique_ptr<RequestLog> requestLog;
    // With --quiet no log is set. The log sits in a unique_ptr so it can be destroyed explicitly
    // after the server stops.
    if (!command.isSet("quiet")) {
        requestLog = std::make_unique<RequestLog>(stderr, Api::secretPathPrefixes());
        server.setRequestLog(requestLog.get());
    }
    // listen returns the port actually bound, which differs from the requested one when port 0 was
    // given; 0 means listening failed.
    const quint16 port = server.listen(address->address, address->port);
    if (port == 0)
        return failure(QStringLiteral("cannot listen on %1:%2: %3")
                           .arg(address->host)
                           .arg(address->port)
                           .arg(server.errorString()));

    // A connected socket pair serves as the self-pipe: onSignal writes to signalPipe[1] and the
    // notifier watches signalPipe[0]. It exists before sigaction installs the handler, so a signal
    // never finds -1 there.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return failure(QStringLiteral("cannot set up signal handling"));
    // A clean stop: no new connections, the requests already read are
    // answered (for up to 5 seconds), then the database is closed.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QTimer drain;
    drain.setInterval(10);
    QDeadlineTimer drainDeadline;
    // Every 10 ms the drain checks whether all requests in flight are answered or the 5-second
    // deadline has passed, then leaves the event loop.
    QObject::connect(&drain, &QTimer::timeout, [&] {
        if (server.requestsInFlight() == 0 || drainDeadline.hasExpired())
            QCoreApplication::quit();
    });
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte;
        (void)!::read(signalPipe[0], &byte, 1);
        // The byte is always read, so the notifier does not fire again for it. A second signal
        // during the drain changes nothing: it neither restarts the deadline nor calls
        // stopAccepting again.
        if (drain.isActive())
            return;
        server.stopAccepting();
        drainDeadline = QDeadlineTimer(5000);
        drain.start();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls interrupted by the signal instead of letting them fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "kelvra-server: version %s\n", KELVRA_VERSION);
    // The listening line goes to stdout with the port actually bound and is flushed at once, so a
    // reader on a pipe sees it right away. Other messages go to stderr.
    std::printf("listening on %s://%s:%u\n", server.isTls() ? "https" : "http", qPrintable(address->host),
                unsigned(port));
    std::fflush(stdout);

    const int code = QCoreApplication::exec();
    // Shutdown follows a fixed order: the server stops first, then the read pool and the log are
    // destroyed, and the store closes last.
    server.stop();
    readPool.reset();
    requestLog.reset();
    store.close();
    std::fprintf(stderr, "kelvra-server: stopped\n");
    return code;
}

// --- add-user --------------------------------------------------------------

int addUser(const Invocation &command)
{
    // Any name parseName rejects is reported as empty.
    const std::optional<QString> userName = parseName(command.value("name"));
    if (!userName)
        return command.usageError(QStringLiteral("--name must not be empty"));

    std::string line;
    // Only the first line of standard input is read. A trailing carriage return from a CRLF line
    // ending is dropped, so it does not become part of the password.
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QByteArray password = QByteArray::fromStdString(line);
    if (password.isEmpty())
        return command.usageError(QStringLiteral("the password (first line of standard input) is empty"));
    // libsodium is set up only after both the name and the password are known to be present.
    if (!auth::initialise())
        return failure(QStringLiteral("cannot initialise libsodium"));

    Store store;
    QString error;
    if (!openStore(store, command.value("db"), &error))
        return failure(error);
    // An existing user of that name, found by credentials, is refused before the slow hash is
    // computed.
    if (store.credentials(*userName))
        return command.failure(QStringLiteral("a user named '%1' exists already").arg(*userName));
    const QByteArray hash = auth::hashPassword(password);
    if (hash.isEmpty())
        return command.failure(QStringLiteral("cannot hash the password"));
    // With --admin the user gets kAdminUserType, and without it the literal type 2.
    const auto [outcome, id] = store.addUser(*userName, command.isSet("admin") ? kAdminUserType : 2, hash);
    // Busy is reported apart from other failures because the operator can simply run the command
    // again.
    if (outcome == Outcome::Busy)
        return command.failure(QStringLiteral("the database stayed locked by another writer; try again"));
    if (outcome != Outcome::Ok)
        return command.failure(QStringLiteral("cannot add '%1'").arg(*userName));
    std::printf("added user %s (id %lld%s)\n", qPrintable(*userName), static_cast<long long>(id),
                command.isSet("admin") ? ", administrator" : "");
    return 0;
}

// --- demo ------------------------------------------------------------------

int demo(const Invocation &command)
{
    if (!auth::initialise())
        return failure(QStringLiteral("cannot initialise libsodium"));
    Store store;
    QString error;
    if (!openStore(store, command.value("db"), &error))
        return failure(error);
    QList<DemoAccount> accounts;
    // The school is built around today's date. The generated passwords come back through accounts
    // and are printed only here.
    if (!createDemoSchool(store, QDate::currentDate(), &accounts, &error))
        return command.failure(error);
    std::printf("demo school created; these passwords are shown only now:\n");
    for (const DemoAccount &account : accounts) {
        std::printf("  %-16s %s%s\n", qPrintable(account.name), account.password.constData(),
                    account.admin ? "  (administrator)" : "");
    }
    return 0;
}

// --- backup and restore ----------------------------------------------------

int backup(const Invocation &command)
{
    // Only SQLite files are backed up. A PostgreSQL URL is refused as a usage error before
    // anything is opened.
    if (isPostgresql(command.value("db")))
        return command.usageError(QStringLiteral("only for SQLite files; back up PostgreSQL with pg_dump"));
    QString error;
    if (!backupDatabase(command.value("db"), command.value("to"), &error))
        return command.failure(error);
    std::printf("backed up %s to %s\n", qPrintable(command.value("db")), qPrintable(command.value("to")));
    return 0;
}

int restore(const Invocation &command)
{
    // Both sides are checked, so a PostgreSQL source or a PostgreSQL target is refused alike.
    if (isPostgresql(command.value("db")) || isPostgresql(command.value("from")))
        return command.usageError(QStringLiteral("only for SQLite files; restore PostgreSQL with pg_restore"));
    QString error;
    if (!restoreDatabase(command.value("from"), command.value("db"), &error))
        return command.failure(error);
    std::printf("restored %s from %s\n", qPrintable(command.value("db")), qPrintable(command.value("from")));
    return 0;
}

// --- copy ------------------------------------------------------------------

int copy(const Invocation &command)
{
    QString error;
    const auto source = parseDatabaseLocation(command.value("from"), &error);
    if (!source)
        return command.usageError(QStringLiteral("--from: ") + error);
    const auto target = parseDatabaseLocation(command.value("to"), &error);
    if (!target)
        return command.usageError(QStringLiteral("--to: ") + error);
    // Two locations with equal display forms are taken as the same database and refused, since
    // copying into the source would be meaningless.
    if (source->display() == target->display())
        return command.usageError(QStringLiteral("--from and --to name the same database"));
    // A missing SQLite source is refused here, since opening it through a Store would create it
    // empty.
    if (source->engine == Engine::Sqlite && !QFileInfo::exists(source->path))
        return command.failure(QStringLiteral("%1 does not exist").arg(source->path));
    // No server may start on a SQLite target while it is filled.
    DatabaseLock targetLock;
    // Only a SQLite target is locked; the lock is held until copy returns.
    if (target->engine == Engine::Sqlite && !targetLock.acquire(target->path, &error))
        return command.failure(error);
    Store sourceStore;
    Store targetStore;
    // The source opens before the target; if either fails, error holds that store's message and
    // nothing is copied.
    if (!sourceStore.open(command.value("from"), &error) || !targetStore.open(command.value("to"), &error))
        return command.failure(error);
    if (!targetStore.copySchoolFrom(sourceStore, &error))
        return command.failure(error);
    std::printf("copied the school from %s to %s\n", qPrintable(source->display()), qPrintable(target->display()));
    return 0;
}

// --- activity-type -----------------------------------------------------------

int activityType(const Invocation &command)
{
    // --name and --practical go together. With neither, the command lists the types instead of
    // setting one.
    if (command.isSet("name") != command.isSet("practical"))
        return command.usageError(QStringLiteral("give both --name and --practical, or neither"));
    std::optional<bool> counts;
    std::optional<QString> typeName;
    if (command.isSet("name")) {
        const QString answer = command.value("practical");
        // Only the exact lowercase words yes and no are accepted; "Yes" or "true" is a usage
        // error.
        if (answer != u"yes" && answer != u"no")
            return command.usageError(QStringLiteral("--practical wants yes or no, got '%1'").arg(answer));
        counts = answer == u"yes";
        typeName = parseName(command.value("name"));
        if (!typeName)
            return command.usageError(QStringLiteral("--name must not be empty"));
    }
    Store store;
    QString error;
    if (!openStore(store, command.value("db"), &error))
        return failure(error);
    if (typeName) {
        // NotFound points the operator at the listing form of this command, Busy asks for a retry,
        // and any other failed outcome gives a general message.
        switch (store.setActivityTypePractical(*typeName, *counts)) {
        case Outcome::Ok:
            break;
        case Outcome::NotFound:
            return command.failure(QStringLiteral("there is no appointment type named '%1' "
                                                  "('kelvra-server activity-type --db DB' lists them)")
                                       .arg(*typeName));
        case Outcome::Busy:
            return command.failure(QStringLiteral("the database stayed locked by another writer; try again"));
        default:
            return command.failure(QStringLiteral("cannot change '%1'").arg(*typeName));
        }
        std::printf("%s: %s\n", qPrintable(*typeName), *counts ? "practical instruction" : "no practical instruction");
        return 0;
    }
    // nullopt means the types could not be read. An empty list prints nothing and still exits 0.
    const std::optional<QList<ActivityType>> types = store.activityTypes();
    if (!types)
        return command.failure(QStringLiteral("cannot read the appointment types"));
    for (const ActivityType &type : *types)
        std::printf("%-24s %s\n", qPrintable(type.name), type.practical ? "practical" : "not practical");
    return 0;
}

// --- the command table -------------------------------------------------------

// An option of a command, as its --help shows it.
struct Option {
    const char *name; // "db" for --db
    const char *valueName; // "DB"; nullptr for a switch
    QString help;
    // The command does not run without it: "COMMAND: --db DB is required",
    // in the order of the options.
    bool required = false;
    // With a default value, isSet stays false but value() returns the default, so serve reads
    // --listen and --max-connections without checking isSet.
    const char *defaultValue = nullptr;
    bool hidden = false; // left out of --help
};

struct Command {
    const char *name;
    const char *synopsis; // its options, in the overview
    const char *summary; // what it does, in the overview
    QString description; // what it does, at the head of its --help
    QList<Option> options; // in the order of its --help
    // Called by runCommand once parsing and the required checks pass; its return value becomes the
    // process exit code.
    int (*run)(const Invocation &command);
};

const QList<Command> &commands()
{
    // Built once on the first call. Its row order sets the order of the overview, and each option
    // list sets the order of that command's --help and of the required checks.
    static const QList<Command> table = {
        {"serve",
         "--db DB --listen HOST:PORT --cert PEM --key PEM",
         "create or migrate the database, then serve HTTPS",
         QStringLiteral("Creates or migrates the database, then serves HTTPS.\n"
                        "Without --cert and --key it serves plain HTTP, and only on a "
                        "loopback address (behind a TLS-terminating proxy)."),
         {
             {"db", "DB", kDbHelp, true},
             {"listen", "HOST:PORT",
              QStringLiteral("Address and port to listen on; port 0 picks a free one. Default 127.0.0.1:8443."), false,
              "127.0.0.1:8443"},
             {"cert", "PEM", QStringLiteral("Server certificate (chain), PEM.")},
             {"key", "PEM", QStringLiteral("Private key of the certificate, PEM.")},
             {"quiet", nullptr, QStringLiteral("Do not log each request.")},
             {"max-connections", "N",
              QStringLiteral("Connections served at once; further ones wait until one ends. Default 10000. "
                             "Each needs a file descriptor: the server raises its file limit to fit, "
                             "up to the hard limit (ulimit -Hn)."),
              false, "10000"},
             {"trusted-proxy", "ADDR",
              QStringLiteral("A proxy in front of the server (an address, or a network as ADDR/BITS; repeat the "
                             "option or separate by commas). For the limit of wrong passwords per client address, "
                             "a login through it counts for the address its X-Forwarded-For header names (the "
                             "right-most one that is no trusted proxy); that header is ignored from anyone else. "
                             "Default: none, each connection's own peer address counts.")},
             {"keep-deleted-days", "N",
              QStringLiteral("Deleted appointments are kept this many days (administrators may restore them), "
                             "then removed; their history stays. Default 30."),
              false, "30"},
             // Test runs shorten the deadlines.
             {"deadlines", "MS,MS,MS,MS", QStringLiteral("HANDSHAKE,HEADER,BODY,IDLE in ms."), false, nullptr, true},
             // Test runs move the server's clock (seconds added to it).
             {"clock-offset", "SECONDS", QStringLiteral("Seconds added to the clock."), false, nullptr, true},
         },
         serve},
        {"add-user",
         "--db DB --name NAME [--admin]",
         "add a user; the password is the first line of standard input",
         QStringLiteral("Adds a user. The password is read from the first line of standard input; there is no "
                        "default password."),
         {
             {"db", "DB", kDbHelp, true},
             {"name", "NAME", QStringLiteral("The new user's name."), true},
             {"admin", nullptr, QStringLiteral("Make the user an administrator.")},
         },
         addUser},
        {"demo",
         "--db DB",
         "fill an empty database with a demo school and print its passwords",
         QStringLiteral("Fills an empty database with a demo school: instructors, students, plates and appointments "
                        "around today. Prints each account's random password once."),
         {
             {"db", "DB", kDbHelp, true},
         },
         demo},
        {"copy",
         "--from DB --to DB",
         "copy a whole school into an empty database, also between engines",
         QStringLiteral("Copies a whole school (ids, password hashes, tokens, the change counter) into a database "
                        "that holds none, also from SQLite to PostgreSQL and back. DB is a SQLite file or "
                        "postgresql://USER@HOST:PORT/DBNAME (password from PGPASSWORD or ~/.pgpass)."),
         {
             {"from", "DB", QStringLiteral("The database to copy; it may be in use."), true},
             {"to", "DB", QStringLiteral("The database to fill; it must hold no school yet."), true},
         },
         copy},
        {"backup",
         "--db FILE --to FILE",
         "copy the database consistently, also while a server uses it",
         QStringLiteral("Writes a consistent copy of a SQLite database, also while a server serves it: the copy "
                        "holds every change committed before the backup began. It is checked before it replaces "
                        "--to."),
         {
             {"db", "FILE", QStringLiteral("The database file to copy; it may be in use."), true},
             {"to", "FILE",
              QStringLiteral("The backup file to write (replaced when it exists; refused when it is a database in "
                             "use, the database itself, or a file kept beside a database: -wal, -shm, -journal, "
                             ".lock)."),
              true},
         },
         backup},
        {"restore",
         "--from FILE --db FILE",
         "replace the database with a checked backup; refused while it is in use",
         QStringLiteral("Replaces a database with a backup. The backup must pass SQLite's integrity check; a "
                        "database that a server or any other process has open is refused (stop it first)."),
         {
             {"from", "FILE", QStringLiteral("The backup file to restore."), true},
             {"db", "FILE", QStringLiteral("The database file to replace (created when missing)."), true},
         },
         restore},
        {"activity-type",
         "--db DB [--name NAME --practical yes|no]",
         "list the appointment types, or set whether one is practical instruction",
         QStringLiteral("Lists the appointment types and whether each is practical instruction, which the clients "
                        "count against an instructor's daily limit. With --name and --practical, sets it for one "
                        "type."),
         {
             {"db", "DB", kDbHelp, true},
             {"name", "NAME", QStringLiteral("The appointment type to set.")},
             {"practical", "yes|no",
              QStringLiteral("yes: the type is practical instruction and counts against the daily limit (the "
                             "default of every type); no: it does not count (theory, for instance).")},
         },
         activityType},
    };
    return table;
}

// kelvra-server --help: every command with its synopsis and summary.
QString overview()
{
    // width is the length of the longest command name, so every synopsis and summary starts in one
    // column.
    qsizetype width = 0;
    for (const Command &command : commands())
        width = std::max(width, qsizetype(qstrlen(command.name)));
    const auto row = [width](const char *name, const char *text) {
        // The negative field width left-aligns the name and pads it with spaces up to width.
        return QStringLiteral("  %1  %2\n").arg(QLatin1String(name), -int(width)).arg(QLatin1String(text));
    };
    QString text = QStringLiteral("Usage: kelvra-server COMMAND [OPTIONS]\n"
                                  "The kelvra backend: the driving school's appointments over HTTPS.\n"
                                  "\n"
                                  "Commands:\n");
    for (const Command &command : commands())
        text += row(command.name, command.synopsis) + row("", command.summary);
    text += QStringLiteral("\n") + row("--version", "print the version")
            + QStringLiteral("\n"
                             "DB is a SQLite file, or postgresql://USER@HOST:PORT/DBNAME with the password\n"
                             "in PGPASSWORD or ~/.pgpass (never in the URL).\n"
                             "\n"
                             "Run 'kelvra-server COMMAND --help' for the options of a command.\n");
    return text;
}

// Parses a command's options as its table row says, answers --help, refuses
// bad arguments and missing required options, and runs it.
int runCommand(const Command &command, const QStringList &arguments)
{
    const QString name = QLatin1String(command.name);
    QCommandLineParser parser;
    for (const Option &option : command.options) {
        QCommandLineOption added(QLatin1String(option.name), option.help);
        if (option.valueName)
            added.setValueName(QLatin1String(option.valueName));
        if (option.defaultValue)
            added.setDefaultValue(QLatin1String(option.defaultValue));
        if (option.hidden)
            added.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(added);
    }
    parser.setApplicationDescription(command.description);
    // ParseAsLongOptions lets a single dash work as well, so -db reads as --db.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Help is added after the command's own options, so it is listed last in the help text.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    QStringList args = arguments;
    // arguments[0] is the program and arguments[1] the command, which runCli guarantees. Removing
    // the command leaves a list that QCommandLineParser reads as options following the program.
    args.removeAt(1); // the command name
    if (!parser.parse(args))
        return usageError(QStringLiteral("%1: %2").arg(name, parser.errorText()));
    if (parser.isSet(help)) {
        // The usage line of the help gets the command name inserted before "[options]".
        std::fputs(
            qPrintable(parser.helpText().replace(QStringLiteral("[options]"), name + QStringLiteral(" [options]"))),
            stdout);
        return 0;
    }
    // No command takes positional arguments; the first one found is named in the error.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("%1: unexpected argument '%2'").arg(name, parser.positionalArguments().first()));
    for (const Option &option : command.options) {
        // Checked in table order, so only the first missing option is reported, as in "serve: --db
        // DB is required". Each required option in the table has a value name for this message.
        if (option.required && !parser.isSet(QLatin1String(option.name)))
            return usageError(QStringLiteral("%1: --%2 %3 is required")
                                  .arg(name, QLatin1String(option.name), QLatin1String(option.valueName)));
    }
    return command.run(Invocation(name, parser));
}

} // namespace

int runCli(const QStringList &arguments)
{
    // arguments[0] is the program name, so fewer than two entries means no command was given.
    if (arguments.size() < 2)
        return usageError(QStringLiteral("no command given; try 'kelvra-server --help'"));
    const QString name = arguments.at(1);
    // The word help is accepted alongside --help and -h, but only in the command position.
    if (name == u"--help" || name == u"-h" || name == u"help") {
        std::fputs(qPrintable(overview()), stdout);
        return 0;
    }
    if (name == u"--version") {
        std::printf("kelvra-server %s\n", KELVRA_VERSION);
        return 0;
    }
    // Commands match by exact name; a prefix or a different case falls through to the
    // unknown-command error.
    for (const Command &command : commands()) {
        if (name == QLatin1String(command.name))
            return runCommand(command, arguments);
    }
    return usageError(QStringLiteral("unknown command '%1'; try 'kelvra-server --help'").arg(name));
}
