#include "Cli.h"

#include "api/Api.h"
#include "api/Form.h"
#include "auth/Auth.h"
#include "kelvra_version.h"
#include "net/HttpServer.h"
#include "net/RequestLog.h"
#include "store/Backup.h"
#include "store/Database.h"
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
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kUsageError = 2;

const char kOverview[] = "Usage: kelvra-server COMMAND [OPTIONS]\n"
                         "The kelvra backend: the driving school's appointments over HTTPS.\n"
                         "\n"
                         "Commands:\n"
                         "  serve          --db DB --listen HOST:PORT --cert PEM --key PEM\n"
                         "                 create or migrate the database, then serve HTTPS\n"
                         "  add-user       --db DB --name NAME [--admin]\n"
                         "                 add a user; the password is the first line of standard input\n"
                         "  demo           --db DB\n"
                         "                 fill an empty database with a demo school and print its passwords\n"
                         "  copy           --from DB --to DB\n"
                         "                 copy a whole school into an empty database, also between engines\n"
                         "  backup         --db FILE --to FILE\n"
                         "                 copy the database consistently, also while a server uses it\n"
                         "  restore        --from FILE --db FILE\n"
                         "                 replace the database with a checked backup; refused while it is in use\n"
                         "  activity-type  --db DB [--name NAME --practical yes|no]\n"
                         "                 list the appointment types, or set whether one is practical instruction\n"
                         "\n"
                         "  --version      print the version\n"
                         "\n"
                         "DB is a SQLite file, or postgresql://USER@HOST:PORT/DBNAME with the password\n"
                         "in PGPASSWORD or ~/.pgpass (never in the URL).\n"
                         "\n"
                         "Run 'kelvra-server COMMAND --help' for the options of a command.\n";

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

// Parses the options of a sub-command. Returns an exit code when the command
// must end here (help shown, or bad arguments), nullopt to go on.
std::optional<int> parseOptions(QCommandLineParser &parser, const QString &command, const QString &description,
                                const QStringList &arguments)
{
    parser.setApplicationDescription(description);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    QStringList args = arguments;
    args.removeAt(1); // the command name
    if (!parser.parse(args))
        return usageError(QStringLiteral("%1: %2").arg(command, parser.errorText()));
    if (parser.isSet(help)) {
        std::fputs(
            qPrintable(parser.helpText().replace(QStringLiteral("[options]"), command + QStringLiteral(" [options]"))),
            stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("%1: unexpected argument '%2'").arg(command, parser.positionalArguments().first()));
    return std::nullopt;
}

bool isPostgresql(const QString &db)
{
    return db.startsWith(QLatin1String("postgresql://")) || db.startsWith(QLatin1String("postgres://"));
}

bool openStore(Store &store, const QString &path, QString *error)
{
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
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        *error = QStringLiteral("--listen wants HOST:PORT, got '%1'").arg(text);
        return std::nullopt;
    }
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535) {
        *error = QStringLiteral("--listen: '%1' is not a port number").arg(portText);
        return std::nullopt;
    }
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    ListenAddress result;
    result.port = quint16(port);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        result.address = QHostAddress(QHostAddress::LocalHost);
        result.host = QStringLiteral("localhost");
        return result;
    }
    if (!result.address.setAddress(host)) {
        *error = QStringLiteral("--listen: '%1' is not an IP address (or localhost)").arg(host);
        return std::nullopt;
    }
    result.host = result.address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + host + u']' : host;
    return result;
}

// Each connection holds one file descriptor; the database, the log and the
// listener need a few more. Asks for a soft limit that fits the connection
// limit (within the hard limit) and returns the connection limit that the
// file limit allows.
int fitFileLimit(int maxConnections)
{
    constexpr rlim_t kReserve = 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return maxConnections;
    const rlim_t wanted = rlim_t(maxConnections) + kReserve;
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
    std::chrono::milliseconds *targets[] = {&limits->handshake, &limits->header, &limits->body, &limits->idle};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int ms = parts[i].toInt(&ok);
        if (!ok || ms <= 0)
            return false;
        *targets[i] = std::chrono::milliseconds(ms);
    }
    return true;
}

int serve(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), kDbHelp, QStringLiteral("DB"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on; port 0 picks a free one. "
                                                   "Default 127.0.0.1:8443."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8443"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("Server certificate (chain), PEM."),
                                  QStringLiteral("PEM"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Private key of the certificate, PEM."),
                                 QStringLiteral("PEM"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Do not log each request."));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections served at once; further ones wait until one ends. Default 10000. "
                       "Each needs a file descriptor: the server raises its file limit to fit, "
                       "up to the hard limit (ulimit -Hn)."),
        QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A proxy in front of the server (an address, or a network as ADDR/BITS; repeat the option "
                       "or separate by commas). For the limit of wrong passwords per client address, a login "
                       "through it counts for the address its X-Forwarded-For header names (the right-most one "
                       "that is no trusted proxy); that header is ignored from anyone else. Default: none, each "
                       "connection's own peer address counts."),
        QStringLiteral("ADDR"));
    QCommandLineOption deadlines(QStringLiteral("deadlines"), QStringLiteral("HANDSHAKE,HEADER,BODY,IDLE in ms."),
                                 QStringLiteral("MS,MS,MS,MS"));
    deadlines.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({db, listen, cert, key, quiet, maxConnections, trustedProxy, deadlines});
    if (auto code = parseOptions(parser, QStringLiteral("serve"),
                                 QStringLiteral("Creates or migrates the database, then serves HTTPS.\n"
                                                "Without --cert and --key it serves plain HTTP, and only on a "
                                                "loopback address (behind a TLS-terminating proxy)."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(db))
        return usageError(QStringLiteral("serve: --db DB is required"));
    QString error;
    const std::optional<DatabaseLocation> location = parseDatabaseLocation(parser.value(db), &error);
    if (!location)
        return usageError(QStringLiteral("serve: --db: ") + error);
    const auto address = parseListen(parser.value(listen), &error);
    if (!address)
        return usageError(QStringLiteral("serve: ") + error);
    if (parser.isSet(cert) != parser.isSet(key))
        return usageError(QStringLiteral("serve: give both --cert and --key, or neither"));
    HttpLimits limits;
    bool numberOk = false;
    limits.maxConnections = parser.value(maxConnections).toInt(&numberOk);
    if (!numberOk || limits.maxConnections < 1)
        return usageError(QStringLiteral("serve: --max-connections wants a number of at least 1"));
    if (parser.isSet(deadlines) && !parseDeadlines(parser.value(deadlines), &limits))
        return usageError(QStringLiteral("serve: --deadlines wants four numbers of milliseconds"));
    TrustedProxies proxies;
    for (const QString &value : parser.values(trustedProxy)) {
        // An empty value names none (the service's setting may be empty).
        for (const QString &proxy : value.split(u',', Qt::SkipEmptyParts)) {
            if (!proxies.add(proxy))
                return usageError(
                    QStringLiteral("serve: --trusted-proxy: '%1' is not an address or ADDR/BITS").arg(proxy.trimmed()));
        }
    }
    const int allowed = fitFileLimit(limits.maxConnections);
    if (allowed < limits.maxConnections) {
        std::fprintf(stderr, "kelvra-server: the file limit allows %d connections, not %d (raise ulimit -Hn)\n",
                     allowed, limits.maxConnections);
        limits.maxConnections = allowed;
    }
    HttpServer server(limits);
    if (parser.isSet(cert)) {
        if (!server.setTls(parser.value(cert), parser.value(key), &error))
            return usageError(QStringLiteral("serve: ") + error);
    } else if (!address->address.isLoopback()) {
        return usageError(QStringLiteral("serve: refusing plain HTTP on %1; give --cert and --key "
                                         "(plain HTTP only on a loopback address)")
                              .arg(address->host));
    }
    if (!auth::initialise())
        return failure(QStringLiteral("cannot initialise libsodium"));

    // Held until the server ends: restore refuses a database that is served.
    // Servers share a PostgreSQL database; it needs no lock of ours.
    DatabaseLock databaseLock;
    if (location->engine == Engine::Sqlite && !databaseLock.acquire(location->path, &error))
        return failure(QStringLiteral("serve: ") + error);
    Store store;
    if (!openStore(store, parser.value(db), &error))
        return failure(error);

    Api api(store);
    api.setTrustedProxies(proxies);
    server.setHandler([&api](const HttpRequest &request, const HttpReply &reply) { api.handle(request, reply); });
    server.setFastHandler([&api](const HttpRequestView &request, const HttpReply &reply) {
        return api.answerFromMemory(request, reply);
    });
    std::unique_ptr<RequestLog> requestLog;
    if (!parser.isSet(quiet)) {
        requestLog = std::make_unique<RequestLog>(stderr, Api::secretPathPrefixes());
        server.setRequestLog(requestLog.get());
    }
    const quint16 port = server.listen(address->address, address->port);
    if (port == 0)
        return failure(QStringLiteral("cannot listen on %1:%2: %3")
                           .arg(address->host)
                           .arg(address->port)
                           .arg(server.errorString()));

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return failure(QStringLiteral("cannot set up signal handling"));
    // A clean stop: no new connections, the requests already read are
    // answered (for up to 5 seconds), then the database is closed.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QTimer drain;
    drain.setInterval(10);
    QDeadlineTimer drainDeadline;
    QObject::connect(&drain, &QTimer::timeout, [&] {
        if (server.requestsInFlight() == 0 || drainDeadline.hasExpired())
            QCoreApplication::quit();
    });
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte;
        (void)!::read(signalPipe[0], &byte, 1);
        if (drain.isActive())
            return;
        server.stopAccepting();
        drainDeadline = QDeadlineTimer(5000);
        drain.start();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "kelvra-server: version %s\n", KELVRA_VERSION);
    std::printf("listening on %s://%s:%u\n", server.isTls() ? "https" : "http", qPrintable(address->host),
                unsigned(port));
    std::fflush(stdout);

    const int code = QCoreApplication::exec();
    server.stop();
    requestLog.reset();
    store.close();
    std::fprintf(stderr, "kelvra-server: stopped\n");
    return code;
}

// --- add-user --------------------------------------------------------------

int addUser(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), kDbHelp, QStringLiteral("DB"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("The new user's name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption admin(QStringLiteral("admin"), QStringLiteral("Make the user an administrator."));
    parser.addOptions({db, name, admin});
    if (auto code = parseOptions(parser, QStringLiteral("add-user"),
                                 QStringLiteral("Adds a user. The password is read from the first line of "
                                                "standard input; there is no default password."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(db))
        return usageError(QStringLiteral("add-user: --db DB is required"));
    if (!parser.isSet(name))
        return usageError(QStringLiteral("add-user: --name NAME is required"));
    const std::optional<QString> userName = parseName(parser.value(name));
    if (!userName)
        return usageError(QStringLiteral("add-user: --name must not be empty"));

    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QByteArray password = QByteArray::fromStdString(line);
    if (password.isEmpty())
        return usageError(QStringLiteral("add-user: the password (first line of standard input) is empty"));
    if (!auth::initialise())
        return failure(QStringLiteral("cannot initialise libsodium"));

    Store store;
    QString error;
    if (!openStore(store, parser.value(db), &error))
        return failure(error);
    if (store.credentials(*userName))
        return failure(QStringLiteral("add-user: a user named '%1' exists already").arg(*userName));
    const QByteArray hash = auth::hashPassword(password);
    if (hash.isEmpty())
        return failure(QStringLiteral("add-user: cannot hash the password"));
    const auto [outcome, id] = store.addUser(*userName, parser.isSet(admin) ? kAdminUserType : 2, hash);
    if (outcome == Outcome::Busy)
        return failure(QStringLiteral("add-user: the database stayed locked by another writer; try again"));
    if (outcome != Outcome::Ok)
        return failure(QStringLiteral("add-user: cannot add '%1'").arg(*userName));
    std::printf("added user %s (id %lld%s)\n", qPrintable(*userName), static_cast<long long>(id),
                parser.isSet(admin) ? ", administrator" : "");
    return 0;
}

// --- demo ------------------------------------------------------------------

int demo(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), kDbHelp, QStringLiteral("DB"));
    parser.addOption(db);
    if (auto code = parseOptions(parser, QStringLiteral("demo"),
                                 QStringLiteral("Fills an empty database with a demo school: instructors, "
                                                "students, plates and appointments around today. Prints each "
                                                "account's random password once."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(db))
        return usageError(QStringLiteral("demo: --db DB is required"));
    if (!auth::initialise())
        return failure(QStringLiteral("cannot initialise libsodium"));
    Store store;
    QString error;
    if (!openStore(store, parser.value(db), &error))
        return failure(error);
    QList<DemoAccount> accounts;
    if (!createDemoSchool(store, QDate::currentDate(), &accounts, &error))
        return failure(QStringLiteral("demo: ") + error);
    std::printf("demo school created; these passwords are shown only now:\n");
    for (const DemoAccount &account : accounts) {
        std::printf("  %-16s %s%s\n", qPrintable(account.name), account.password.constData(),
                    account.admin ? "  (administrator)" : "");
    }
    return 0;
}

// --- backup and restore ----------------------------------------------------

int backup(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("The database file to copy; it may be in use."),
                                QStringLiteral("FILE"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("The backup file to write (replaced when it exists; refused "
                                               "when it is a database in use)."),
                                QStringLiteral("FILE"));
    parser.addOptions({db, to});
    if (auto code = parseOptions(parser, QStringLiteral("backup"),
                                 QStringLiteral("Writes a consistent copy of a SQLite database, also while a "
                                                "server serves it: the copy holds every change committed "
                                                "before the backup began. It is checked before it replaces --to."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(db))
        return usageError(QStringLiteral("backup: --db FILE is required"));
    if (!parser.isSet(to))
        return usageError(QStringLiteral("backup: --to FILE is required"));
    if (isPostgresql(parser.value(db)))
        return usageError(QStringLiteral("backup: only for SQLite files; back up PostgreSQL with pg_dump"));
    QString error;
    if (!backupDatabase(parser.value(db), parser.value(to), &error))
        return failure(QStringLiteral("backup: ") + error);
    std::printf("backed up %s to %s\n", qPrintable(parser.value(db)), qPrintable(parser.value(to)));
    return 0;
}

int restore(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("The backup file to restore."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("The database file to replace (created when missing)."),
                                QStringLiteral("FILE"));
    parser.addOptions({from, db});
    if (auto code = parseOptions(parser, QStringLiteral("restore"),
                                 QStringLiteral("Replaces a database with a backup. The backup must pass "
                                                "SQLite's integrity check; a database that a server or any "
                                                "other process has open is refused (stop it first)."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(from))
        return usageError(QStringLiteral("restore: --from FILE is required"));
    if (!parser.isSet(db))
        return usageError(QStringLiteral("restore: --db FILE is required"));
    if (isPostgresql(parser.value(db)) || isPostgresql(parser.value(from)))
        return usageError(QStringLiteral("restore: only for SQLite files; restore PostgreSQL with pg_restore"));
    QString error;
    if (!restoreDatabase(parser.value(from), parser.value(db), &error))
        return failure(QStringLiteral("restore: ") + error);
    std::printf("restored %s from %s\n", qPrintable(parser.value(db)), qPrintable(parser.value(from)));
    return 0;
}

// --- copy ------------------------------------------------------------------

int copy(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("The database to copy; it may be in use."),
                                  QStringLiteral("DB"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("The database to fill; it must hold no school yet."),
                                QStringLiteral("DB"));
    parser.addOptions({from, to});
    if (auto code = parseOptions(parser, QStringLiteral("copy"),
                                 QStringLiteral("Copies a whole school (ids, password hashes, tokens, the change "
                                                "counter) into a database that holds none, also from SQLite to "
                                                "PostgreSQL and back. DB is a SQLite file or "
                                                "postgresql://USER@HOST:PORT/DBNAME (password from PGPASSWORD or "
                                                "~/.pgpass)."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(from))
        return usageError(QStringLiteral("copy: --from DB is required"));
    if (!parser.isSet(to))
        return usageError(QStringLiteral("copy: --to DB is required"));
    QString error;
    const auto source = parseDatabaseLocation(parser.value(from), &error);
    if (!source)
        return usageError(QStringLiteral("copy: --from: ") + error);
    const auto target = parseDatabaseLocation(parser.value(to), &error);
    if (!target)
        return usageError(QStringLiteral("copy: --to: ") + error);
    if (source->display() == target->display())
        return usageError(QStringLiteral("copy: --from and --to name the same database"));
    if (source->engine == Engine::Sqlite && !QFileInfo::exists(source->path))
        return failure(QStringLiteral("copy: %1 does not exist").arg(source->path));
    // No server may start on a SQLite target while it is filled.
    DatabaseLock targetLock;
    if (target->engine == Engine::Sqlite && !targetLock.acquire(target->path, &error))
        return failure(QStringLiteral("copy: ") + error);
    Store sourceStore;
    Store targetStore;
    if (!sourceStore.open(parser.value(from), &error) || !targetStore.open(parser.value(to), &error))
        return failure(QStringLiteral("copy: ") + error);
    if (!targetStore.copySchoolFrom(sourceStore, &error))
        return failure(QStringLiteral("copy: ") + error);
    std::printf("copied the school from %s to %s\n", qPrintable(source->display()), qPrintable(target->display()));
    return 0;
}

// --- activity-type -----------------------------------------------------------

int activityType(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), kDbHelp, QStringLiteral("DB"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("The appointment type to set."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption practical(
        QStringLiteral("practical"),
        QStringLiteral("yes: the type is practical instruction and counts against the daily limit (the default "
                       "of every type); no: it does not count (theory, for instance)."),
        QStringLiteral("yes|no"));
    parser.addOptions({db, name, practical});
    if (auto code = parseOptions(parser, QStringLiteral("activity-type"),
                                 QStringLiteral("Lists the appointment types and whether each is practical "
                                                "instruction, which the clients count against an instructor's "
                                                "daily limit. With --name and --practical, sets it for one type."),
                                 arguments)) {
        return *code;
    }
    if (!parser.isSet(db))
        return usageError(QStringLiteral("activity-type: --db DB is required"));
    if (parser.isSet(name) != parser.isSet(practical))
        return usageError(QStringLiteral("activity-type: give both --name and --practical, or neither"));
    std::optional<bool> counts;
    std::optional<QString> typeName;
    if (parser.isSet(name)) {
        const QString answer = parser.value(practical);
        if (answer != u"yes" && answer != u"no")
            return usageError(QStringLiteral("activity-type: --practical wants yes or no, got '%1'").arg(answer));
        counts = answer == u"yes";
        typeName = parseName(parser.value(name));
        if (!typeName)
            return usageError(QStringLiteral("activity-type: --name must not be empty"));
    }
    Store store;
    QString error;
    if (!openStore(store, parser.value(db), &error))
        return failure(error);
    if (typeName) {
        switch (store.setActivityTypePractical(*typeName, *counts)) {
        case Outcome::Ok:
            break;
        case Outcome::NotFound:
            return failure(QStringLiteral("activity-type: there is no appointment type named '%1' "
                                          "('kelvra-server activity-type --db DB' lists them)")
                               .arg(*typeName));
        case Outcome::Busy:
            return failure(QStringLiteral("activity-type: the database stayed locked by another writer; try again"));
        default:
            return failure(QStringLiteral("activity-type: cannot change '%1'").arg(*typeName));
        }
        std::printf("%s: %s\n", qPrintable(*typeName), *counts ? "practical instruction" : "no practical instruction");
        return 0;
    }
    const std::optional<QList<ActivityType>> types = store.activityTypes();
    if (!types)
        return failure(QStringLiteral("activity-type: cannot read the appointment types"));
    for (const ActivityType &type : *types)
        std::printf("%-24s %s\n", qPrintable(type.name), type.practical ? "practical" : "not practical");
    return 0;
}

} // namespace

int runCli(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return usageError(QStringLiteral("no command given; try 'kelvra-server --help'"));
    const QString command = arguments.at(1);
    if (command == u"--help" || command == u"-h" || command == u"help") {
        std::fputs(kOverview, stdout);
        return 0;
    }
    if (command == u"--version") {
        std::printf("kelvra-server %s\n", KELVRA_VERSION);
        return 0;
    }
    if (command == u"serve")
        return serve(arguments);
    if (command == u"add-user")
        return addUser(arguments);
    if (command == u"demo")
        return demo(arguments);
    if (command == u"backup")
        return backup(arguments);
    if (command == u"restore")
        return restore(arguments);
    if (command == u"copy")
        return copy(arguments);
    if (command == u"activity-type")
        return activityType(arguments);
    return usageError(QStringLiteral("unknown command '%1'; try 'kelvra-server --help'").arg(command));
}
