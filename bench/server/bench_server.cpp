// Load run against a real kelvra-server over HTTPS on loopback: requests per
// second and p50/p99 latency of the change poll ("notify") and of the
// calendar load ("events") of an instructor with 3,000 appointments, with 1
// and with 50 keep-alive connections; on SQLite, on PostgreSQL, and with two
// servers on one PostgreSQL database (the connections spread over both, as a
// balancer would), and how soon a write through one of them shows in a poll
// of the other. Bounded in time; reports, never fails on a figure.
//
// Then, when wrk and nginx are installed (scripts/install-deps --bench), the
// same wrk load (2 threads, 50 connections) against kelvra-server answering
// notify with a valid token and against nginx answering the same JSON with
// the same certificate, worker_processes = the server's I/O threads: first
// over keep-alive connections, then a new TLS connection per request (wrk
// sends "Connection: close" and reconnects after each answer); events at 1
// and 50 connections; and the server's resident memory over a longer run.
//
// Then, on SQLite, heavy readers: 8 connections pulling a student's record
// of 2,000 appointments without pause, and how config, a booking and the
// change poll fare beside them.
//
// Then logins during a flood of 64 logins from as many addresses: one from
// a known device (with its device proof) and one without, on SQLite.
//
//   bench_server [--seconds N] [--wrk-seconds N] [--rss-seconds N] [--flood-rounds N] [--heavy-readers]
//                (defaults 5, 10, 60 and 3; --heavy-readers: that part alone)
//   bench_server --changes [--rounds N] [--seconds N]
//                only the cost of a change of an appointment (which writes
//                a line of its history) and of the change poll, on each
//                engine, through the API alone; with KELVRA_SERVER_EXECUTABLE
//                naming another build's kelvra-server, the same for it (run
//                both in turns to compare on a loaded machine).
//
// Uses the certificates in KELVRA_TEST_CERTS, or makes fresh ones with
// scripts/dev-ca in a temporary folder; the PostgreSQL cluster of
// KELVRA_TEST_POSTGRES, or a throwaway one of scripts/test-postgres.

#include "ApiClient.h"
#include "ServerProcess.h"
#include "auth/Auth.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Shared by every connection of one run or stream: requests counts every complete answer, failures
// counts the answers without status 200 plus connection errors, and latenciesNs holds one sample
// per complete answer.
struct Result {
    qint64 requests = 0;
    qint64 failures = 0;
    double seconds = 0;
    std::vector<qint64> latenciesNs;

    // Sorts the samples in place and takes index floor(p * n), held to the last one: with 1,000
    // samples p = 0.99 picks index 990 and p = 0.5 index 500, while p = 1.0 would give 1,000 and
    // is clamped to 999. No samples give 0.
    double percentileMs(double p)
    {
        if (latenciesNs.empty())
            return 0;
        std::sort(latenciesNs.begin(), latenciesNs.end());
        const size_t i = std::min(latenciesNs.size() - 1, size_t(p * double(latenciesNs.size())));
        return double(latenciesNs[i]) / 1e6;
    }
};

// One keep-alive TLS connection that sends the same request again as soon as
// the previous answer is complete, until the run's deadline.
class LoadConnection final : public QObject {
public:
    // Starts the TLS handshake at once; the first request goes out when encrypted fires. result
    // and clock are held by reference, and the finished callback captures its counter and loop by
    // reference, so all must outlive the object, as runStreams and load keep them until the pool
    // is gone.
    LoadConnection(const QByteArray &request, quint16 port, const QSslConfiguration &tls, Result &result,
                   const QElapsedTimer &clock, qint64 deadlineNs, std::function<void()> finished, int pauseMs = 0)
        : m_request(request)
        , m_pauseMs(pauseMs)
        , m_result(result)
        , m_clock(clock)
        , m_deadlineNs(deadlineNs)
        , m_finished(std::move(finished))
    {
        m_socket.setSslConfiguration(tls);
        connect(&m_socket, &QSslSocket::encrypted, this, &LoadConnection::sendNext);
        connect(&m_socket, &QSslSocket::readyRead, this, &LoadConnection::onReadyRead);
        // A socket error counts one failure and ends the connection; m_done keeps any error after
        // finish from counting again or calling the finished callback twice.
        connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (!m_done) {
                ++m_result.failures;
                finish();
            }
        });
        // The name given here is the one the server certificate is verified against, with the peer
        // verification of clientTls.
        m_socket.connectToHostEncrypted(QStringLiteral("localhost"), port);
    }

private:
    // The deadline is checked only before a request starts, so a request sent just before it still
    // completes and is counted; the run ends when every connection has passed it.
    void sendNext()
    {
        if (m_clock.nsecsElapsed() >= m_deadlineNs) {
            finish();
            return;
        }
        // Resets the answer state for the request about to go out.
        m_buffer.clear();
        m_expected = -1;
        // Latency is measured from here, so it covers writing, the server's work and reading the
        // whole answer.
        m_sentAt = m_clock.nsecsElapsed();
        m_socket.write(m_request);
    }

    // Only one request is outstanding per connection, so the bytes gathered since sendNext belong
    // to one answer; the head is parsed once, then the method returns until the body is complete.
    void onReadyRead()
    {
        m_buffer += m_socket.readAll();
        if (m_expected < 0) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Lowercasing lets the status line and the header name match in any case; status 200
            // alone sets m_ok.
            const QByteArray head = m_buffer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            m_ok = head.startsWith("http/1.1 200");
            // The whole answer's size: the head, 4 bytes of blank line, and the Content-Length
            // value read after the 15 characters of "content-length:" up to the line's end. A head
            // ending at 120 with Content-Length 35 needs 159 bytes; without that header the head
            // alone is the answer.
            m_expected = end + 4
                         + (at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong());
        }
        if (m_buffer.size() < m_expected)
            return;
        ++m_result.requests;
        if (!m_ok)
            ++m_result.failures;
        m_result.latenciesNs.push_back(m_clock.nsecsElapsed() - m_sentAt);
        // The pause goes through a timer bound to this object, so a pending one is dropped if the
        // connection is destroyed first; without a pause the next request goes out at once.
        if (m_pauseMs > 0)
            QTimer::singleShot(m_pauseMs, this, &LoadConnection::sendNext);
        else
            sendNext();
    }

    // Idempotent: the first call closes the socket and reports once to the owner, whose callback
    // counts down the live connections.
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_socket.disconnectFromHost();
        m_finished();
    }

    QSslSocket m_socket;
    QByteArray m_request;
    int m_pauseMs = 0; // between an answer and the next request
    QByteArray m_buffer;
    // -1 until the head of the current answer is read; then the byte count the whole answer needs.
    qint64 m_expected = -1;
    // Clock reading when the current request was written.
    qint64 m_sentAt = 0;
    // Whether the current answer's status line is 200.
    bool m_ok = false;
    // Set once the connection has finished; later errors and calls to finish do nothing.
    bool m_done = false;
    Result &m_result;
    const QElapsedTimer &m_clock;
    // Nanoseconds on m_clock after which no new request is sent.
    qint64 m_deadlineNs;
    std::function<void()> m_finished;
};

// Builds one raw HTTP/1.1 POST with a fixed query string and a form body. Each line in
// extraHeaders must end in CRLF, as the gzip header of heavyReaders does, since it is placed
// straight before Content-Length.
QByteArray postRequest(const QString &path, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "POST " + path.toLatin1()
           + "?q=%7Bhttps%7D HTTP/1.1\r\nHost: localhost"
             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           + extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Adds the test CA to the default trusted set and requires the server's certificate to verify;
// every load connection and stream uses this.
QSslConfiguration clientTls()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(ServerProcess::caFile());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

// Requests on kept-alive connections of their own, all at once until the
// deadline: each stream sends its request again pauseMs after each answer.
struct Stream {
    // The full raw request that each connection of the stream sends.
    QByteArray request;
    // Connections opened for this stream, all adding to the same result.
    int connections = 1;
    // Milliseconds between an answer and the next request; 0 sends at once.
    int pauseMs = 0;
    Result result;
};

// Runs every stream at once on one event loop in this thread, so the streams compete for the
// server rather than for client threads; returns when every connection has finished or the time
// limit below passes.
void runStreams(std::vector<Stream> &streams, quint16 port, int seconds)
{
    const QSslConfiguration tls = clientTls();
    QElapsedTimer clock;
    clock.start();
    // seconds as a nanosecond deadline on clock: 5 s gives 5,000,000,000.
    const qint64 deadline = qint64(seconds) * 1'000'000'000;
    int running = 0;
    QEventLoop loop;
    std::vector<std::unique_ptr<LoadConnection>> pool;
    for (Stream &stream : streams) {
        for (int i = 0; i < stream.connections; ++i) {
            // running counts connections still going; each callback takes one off and the last one
            // quits the loop.
            ++running;
            pool.push_back(std::make_unique<LoadConnection>(
                stream.request, port, tls, stream.result, clock, deadline,
                [&] {
                    if (--running == 0)
                        loop.quit();
                },
                stream.pauseMs));
        }
    }
    // A last end 30 s past the deadline, in case a connection never finishes.
    QTimer::singleShot(seconds * 1000 + 30'000, &loop, &QEventLoop::quit);
    loop.exec();
    // Every stream gets the same elapsed time, which includes the last answers after the deadline;
    // rates divide by it.
    for (Stream &stream : streams)
        stream.result.seconds = double(clock.nsecsElapsed()) / 1e9;
}

// One request to one or more servers: connection i uses ports[i % ports.size()], so 50 connections
// over two ports put 25 on each, as a balancer would spread them.
Result load(const QList<quint16> &ports, const QString &path, const QByteArray &body, int connections, int seconds)
{
    const QSslConfiguration tls = clientTls();
    const QByteArray request = postRequest(path, body);
    Result result;
    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = qint64(seconds) * 1'000'000'000;
    // All connections exist before the loop runs, so the count starts full; each finished callback
    // lowers it and the last one quits the loop.
    int running = connections;
    QEventLoop loop;
    std::vector<std::unique_ptr<LoadConnection>> pool;
    for (int i = 0; i < connections; ++i) {
        pool.push_back(
            std::make_unique<LoadConnection>(request, ports[i % ports.size()], tls, result, clock, deadline, [&] {
                if (--running == 0)
                    loop.quit();
            }));
    }
    QTimer::singleShot(seconds * 1000 + 30'000, &loop, &QEventLoop::quit); // a hung server ends the run too
    loop.exec();
    // Rates divide requests by this time, the tail after the deadline included.
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    return result;
}

// With KELVRA_TEST_CERTS already set its certificates are used and dir stays empty. Otherwise
// scripts/dev-ca writes them into dir and the variable points there for the rest of the run, so
// dir must outlive the run, as main keeps it. The variable is set even when the script fails.
bool makeCertificates(QTemporaryDir &dir)
{
    if (!qEnvironmentVariableIsEmpty("KELVRA_TEST_CERTS"))
        return true;
    const int code = QProcess::execute(QStringLiteral(KELVRA_SOURCE_DIR "/scripts/dev-ca"), {dir.path()});
    qputenv("KELVRA_TEST_CERTS", dir.path().toLocal8Bit());
    return code == 0;
}

// --- wrk against kelvra-server and nginx ------------------------------------

struct WrkResult {
    // Each figure stays 0 when wrk's output has no matching line.
    double requestsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    QString errors; // wrk's error line, when it had one
};

// Turns a wrk latency into milliseconds: 850.00 with us gives 0.85, 1.20 with s gives 1,200, ms
// passes unchanged, and an empty value gives 0.
double toMs(const QString &value, const QString &unit)
{
    const double v = value.toDouble();
    if (unit == u"us")
        return v / 1000;
    if (unit == u"s")
        return v * 1000;
    return v;
}

// Runs wrk to completion, allowing 60 s beyond its duration, and reads its standard output;
// --latency makes it print the percentile table. When wrk does not start or prints nothing, every
// figure stays 0.
WrkResult runWrk(const QString &url, const QString &script, int threads, int connections, int seconds)
{
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t%1").arg(threads), QStringLiteral("-c%1").arg(connections),
               QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"), QStringLiteral("-s"), script, url});
    wrk.waitForFinished((seconds + 60) * 1000);
    const QString out = QString::fromUtf8(wrk.readAllStandardOutput());
    WrkResult result;
    const auto rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
    result.requestsPerSecond = rps.captured(1).toDouble();
    // The whitespace before 50% and 99% matches the rows of the latency table; the unit is kept
    // for toMs.
    const auto p50 = QRegularExpression(QStringLiteral("\\s50%\\s+([0-9.]+)(us|ms|s)")).match(out);
    const auto p99 = QRegularExpression(QStringLiteral("\\s99%\\s+([0-9.]+)(us|ms|s)")).match(out);
    result.p50Ms = toMs(p50.captured(1), p50.captured(2));
    result.p99Ms = toMs(p99.captured(1), p99.captured(2));
    // Only the first such line is kept: the socket errors if wrk reported any, else the count of
    // non-2xx answers.
    const auto errors = QRegularExpression(QStringLiteral("(Socket errors:[^\\n]*|Non-2xx[^\\n]*)")).match(out);
    result.errors = errors.captured(1);
    return result;
}

// Returns the path whether or not the file could be written.
QString writeFile(const QDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return file.fileName();
}

// A wrk Lua script sending body as a form POST; body is written as it stands into a double-quoted
// Lua string.
QByteArray wrkScript(const QByteArray &body, bool closeEach, bool gzip = false)
{
    QByteArray lua = "wrk.method = \"POST\"\nwrk.body = \"" + body
                     + "\"\n"
                       "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
    // Each answer then ends the connection, so every request pays a new TLS handshake.
    if (closeEach)
        lua += "wrk.headers[\"Connection\"] = \"close\"\n";
    if (gzip)
        lua += "wrk.headers[\"Accept-Encoding\"] = \"gzip, deflate\"\n";
    return lua;
}

// Lets the system pick a free loopback port; the probe releases it on return, leaving it free for
// nginx to bind just after.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The processor time a process has used so far (user and system), in
// milliseconds: on a loaded machine a steadier measure of a request's cost
// than the time it takes.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    const QByteArray text = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the split
    // starts 2 bytes past the last ')' to skip it and the space after it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // utime plus stime in clock ticks, turned into ms: 250 ticks at 100 ticks per second give
    // 2,500 ms. 0 when the process is gone.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Resident set from the VmRSS line, which the kernel gives in kB; 0 when the file cannot be read
// or has no such line.
qint64 rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const auto match = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)"))
                           .match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toLongLong();
}

// What a client negotiates with a server and gets back, so that the side-by-
// side run stays fair: protocol and suite, the key exchange, whether the
// session ticket of a first connection resumes a second one, and the size
// of the reply (header and body). Uses the openssl command.
QString negotiated(quint16 port, const QByteArray &request, const QDir &dir)
{
    // Without an openssl command the row says so instead of a result.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return QStringLiteral("(no openssl command to look)");
    // One session file per port, so the two servers never resume each other's sessions.
    const QString session = dir.filePath(QStringLiteral("session-%1").arg(port));
    // Each run writes request to s_client and closes its input; -ign_eof keeps it connected after
    // that end of input, so it reads the reply until the connection ends or 10 s pass.
    auto connect = [&](const QStringList &extra) {
        QProcess client;
        client.start(openssl, QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                          QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-servername"),
                                          QStringLiteral("localhost"), QStringLiteral("-CAfile"),
                                          ServerProcess::caFile(), QStringLiteral("-ign_eof")}
                                  + extra);
        client.write(request);
        client.closeWriteChannel();
        client.waitForFinished(10'000);
        return client.readAllStandardOutput();
    };
    // The first run is quiet, so its output is the reply alone, and it saves the session with its
    // ticket.
    const QByteArray reply = connect({QStringLiteral("-quiet"), QStringLiteral("-sess_out"), session});
    // The second run offers the saved session; its full output reports New or Reused, the protocol
    // and cipher, and the server's temporary key.
    const QString second = QString::fromLatin1(connect({QStringLiteral("-sess_in"), session}));
    const auto handshake = QRegularExpression(QStringLiteral("\\n(New|Reused), (\\S+), Cipher is (\\S+)"))
                               .match(second);
    const auto key = QRegularExpression(QStringLiteral("Server Temp Key: ([^,\\n]+)")).match(second);
    // A line of the form "<protocol> <cipher>, <key>, ticket resumed; reply <n> bytes"; a missing
    // match leaves its part empty.
    return QStringLiteral("%1 %2, %3, ticket %4; reply %5 bytes")
        .arg(handshake.captured(2), handshake.captured(3), key.captured(1),
             handshake.captured(1) == u"Reused" ? QStringLiteral("resumed") : QStringLiteral("NOT resumed"))
        .arg(reply.size());
}

// nginx serves a copy of one real notify answer, so both sides send the same bytes under the same
// certificate with the same number of workers. Then the events runs and the memory samples follow,
// all printed; nothing is held against a limit.
void compareWithNginx(const ServerProcess &server, const QString &token, const QByteArray &eventsBody, int seconds,
                      int rssSeconds)
{
    // Looks on PATH, then in /usr/sbin.
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty() || nginx.isEmpty()) {
        std::printf("\nwrk or nginx missing: scripts/install-deps --bench installs them for the side-by-side run\n");
        return;
    }
    // kelvra-server runs one I/O thread per processor.
    const int workers = std::max(1, QThread::idealThreadCount());
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QDir certs(ServerProcess::certificatesDir());
    // Fetched once with the given token; nginx answers these bytes to every request.
    const QByteArray notifyJson = ApiClient(server.baseUrl(), ServerProcess::caFile())
                                      .post(QStringLiteral("/api/notify/index.php"), {{"token", token}})
                                      .body;
    // Free at this moment; nginx binds it when it starts below.
    const quint16 nginxPort = freePort();
    d.mkpath(QStringLiteral("logs"));
    // daemon off keeps nginx in the foreground, so QProcess owns and stops it; pid, error log and
    // body temp files stay in the temporary folder; the very large keepalive_requests keeps a
    // kept-alive wrk connection open for the whole run; location / answers every path, so the
    // notify URL works unchanged. The JSON sits in single quotes.
    const QByteArray config = "worker_processes " + QByteArray::number(workers)
                              + ";\n"
                                "daemon off;\nmaster_process on;\npid "
                              + d.filePath("nginx.pid").toUtf8()
                              + ";\n"
                                "error_log "
                              + d.filePath("error.log").toUtf8()
                              + ";\n"
                                "events { worker_connections 4096; }\n"
                                "http {\n  access_log off;\n"
                                "  client_body_temp_path "
                              + d.filePath("tmp").toUtf8()
                              + ";\n"
                                "  server {\n    listen 127.0.0.1:"
                              + QByteArray::number(nginxPort)
                              + " ssl;\n"
                                "    ssl_certificate "
                              + certs.filePath("server.crt").toUtf8()
                              + ";\n"
                                "    ssl_certificate_key "
                              + certs.filePath("server.key").toUtf8()
                              + ";\n"
                                "    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_session_tickets on;\n"
                                "    keepalive_requests 100000000;\n    keepalive_timeout 30s;\n"
                                "    location / {\n      default_type \"application/json; charset=utf-8\";\n"
                                "      return 200 '"
                              + notifyJson + "';\n    }\n  }\n}\n";
    const QString configFile = writeFile(d, QStringLiteral("nginx.conf"), config);
    QProcess nginxProcess;
    // -p makes the temporary folder nginx's prefix, so its relative paths such as logs resolve
    // there.
    nginxProcess.start(nginx, {QStringLiteral("-p"), dir.path(), QStringLiteral("-c"), configFile});
    nginxProcess.waitForStarted();
    // A second to start; an nginx that failed on its configuration or its port has exited by then.
    QThread::msleep(1000);
    if (nginxProcess.state() != QProcess::Running) {
        std::printf("\nnginx did not start: %s\n", nginxProcess.readAllStandardError().constData());
        return;
    }

    const QString serverUrl = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    const QString nginxUrl = QStringLiteral("https://127.0.0.1:%1").arg(nginxPort);
    const QByteArray notifyBody = "token=" + token.toLatin1();
    std::printf(
        "\nwrk, 2 threads, 50 connections, %d s; nginx with %d worker processes, kelvra-server with %d I/O threads;"
        " neither logs requests\n",
        seconds, workers, workers);
    // Connection: close makes the server end the connection after its answer, so each s_client run
    // finishes.
    const QByteArray lookRequest = "POST /api/notify/index.php HTTP/1.1\r\nHost: localhost\r\nConnection: close"
                                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                   + QByteArray::number(notifyBody.size()) + "\r\n\r\n" + notifyBody;
    std::printf("TLS and reply, kelvra-server: %s\n", qPrintable(negotiated(server.port(), lookRequest, d)));
    std::printf("TLS and reply, nginx:         %s\n", qPrintable(negotiated(nginxPort, lookRequest, d)));
    std::printf("%-34s %12s %12s %8s %14s %12s %12s\n", "notify", "kelvra req/s", "nginx req/s", "ratio",
                "kelvra p50/p99", "nginx p50/p99", "errors");
    // Keep-alive first, then a new connection per request; both servers get the same script.
    for (const bool closeEach : {false, true}) {
        const QString script = writeFile(d, QStringLiteral("notify-%1.lua").arg(closeEach),
                                         wrkScript(notifyBody, closeEach));
        const WrkResult ours = runWrk(serverUrl + QStringLiteral("/api/notify/index.php"), script, 2, 50, seconds);
        const WrkResult theirs = runWrk(nginxUrl + QStringLiteral("/api/notify/index.php"), script, 2, 50, seconds);
        // The server's rate over nginx's; 0 when nginx reported no rate.
        std::printf("%-34s %12.0f %12.0f %8.2f %6.2f/%-7.2f %5.2f/%-6.2f %s %s\n",
                    closeEach ? "new TLS connection per request" : "keep-alive", ours.requestsPerSecond,
                    theirs.requestsPerSecond,
                    theirs.requestsPerSecond > 0 ? ours.requestsPerSecond / theirs.requestsPerSecond : 0.0, ours.p50Ms,
                    ours.p99Ms, theirs.p50Ms, theirs.p99Ms, qPrintable(ours.errors), qPrintable(theirs.errors));
        std::fflush(stdout);
    }
    // nginx only serves notify, so it stops before the events runs, which hit the server alone.
    nginxProcess.terminate();
    nginxProcess.waitForFinished(5000);

    // The client's HTTP stack asks for gzip; a plain client gets the
    // uncompressed reply.
    std::printf("%-34s %12s %12s %12s\n", "events (3,000 appointments)", "req/s", "p50 ms", "p99 ms");
    for (const bool gzip : {true, false}) {
        // The events body comes from main: the token, the instructor's id and today at midnight.
        const QString eventsScript = writeFile(d, QStringLiteral("events-%1.lua").arg(gzip),
                                               wrkScript(eventsBody, false, gzip));
        // One thread with one connection, then two threads with 50.
        for (const auto &[threads, connections] : {std::pair{1, 1}, std::pair{2, 50}}) {
            const WrkResult r = runWrk(serverUrl + QStringLiteral("/api/events/index.php"), eventsScript, threads,
                                       connections, seconds);
            std::printf(
                "%-34s %12.0f %12.2f %12.2f %s\n",
                qPrintable(QStringLiteral("%1 connection(s), %2").arg(connections).arg(gzip ? "gzip" : "uncompressed")),
                r.requestsPerSecond, r.p50Ms, r.p99Ms, qPrintable(r.errors));
            std::fflush(stdout);
        }
    }

    // Resident memory under load: a new connection per request and
    // keep-alive polls at once, sampled every 5 seconds.
    std::printf("kelvra-server RSS over %d s of notify load (keep-alive and new connections at once), KiB:",
                rssSeconds);
    // Two wrk runs at once, 25 connections each on one thread: one keeps its connections alive,
    // the other reconnects for every request.
    const QString closeScript = writeFile(d, QStringLiteral("notify-close.lua"), wrkScript(notifyBody, true));
    const QString keepScript = writeFile(d, QStringLiteral("notify-keep.lua"), wrkScript(notifyBody, false));
    QProcess keepAlive, reconnecting;
    for (auto &[process, script] : {std::pair{&keepAlive, keepScript}, std::pair{&reconnecting, closeScript}}) {
        process->start(QStringLiteral("wrk"),
                       {QStringLiteral("-t1"), QStringLiteral("-c25"), QStringLiteral("-d%1s").arg(rssSeconds),
                        QStringLiteral("-s"), script, serverUrl + QStringLiteral("/api/notify/index.php")});
    }
    // Samples at 0, 5, 10 and so on up to rssSeconds while both run: 60 s give 13 samples, with no
    // sleep after the last.
    for (int t = 0; t <= rssSeconds; t += 5) {
        std::printf(" %lld", static_cast<long long>(rssKiB(server.processId())));
        std::fflush(stdout);
        if (t < rssSeconds)
            QThread::sleep(5);
    }
    // Both runs were started for rssSeconds, about the time the sampling took, so these waits are
    // short; 30 s each at most.
    keepAlive.waitForFinished(30'000);
    reconnecting.waitForFinished(30'000);
    std::printf("\n");
}

// 3,000 appointments of one instructor, all inside the window that a
// calendar load around today asks for.
bool fillSchool(ServerProcess &server)
{
    // main calls this before start; the appointments go in through Store on the server's database,
    // not through the API.
    if (!server.addUser(QStringLiteral("admin"), QStringLiteral("bench-admin"), true)
        || !server.addUser(QStringLiteral("instructor"), QStringLiteral("bench-instructor"))) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(server.errorString()));
        return false;
    }
    const QDate today = QDate::currentDate();
    Store store;
    QString error;
    if (!store.open(server.database(), &error)) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
        return false;
    }
    const qint64 instructor = store.credentials(QStringLiteral("instructor"))->userId;
    QList<qint64> students;
    // 40 students, the second member of addStudent's result taken as the id; 3,000 appointments
    // give 75 to each.
    for (int i = 0; i < 40; ++i)
        students << store.addStudent(QStringLiteral("Schüler %1").arg(i)).second;
    // Days run from today - 85 to today + 94 in turn; the hour moves up by one every 180
    // appointments, and minutes step 00, 15, 30, 45. i = 200: today - 65 at 08:00; i = 181: today
    // - 84 at 08:15.
    for (int i = 0; i < 3000; ++i) {
        Appointment a;
        a.studentId = students[i % students.size()];
        a.day = today.addDays(-85 + (i % 180));
        a.start = QTime(7 + (i / 180) % 12, (i % 4) * 15);
        a.minutes = 45;
        a.lessonTypeId = 1;
        // Types 1 to 5 and places 1 to 4 in turn; every third appointment has a note and every
        // second is paid.
        a.activityTypeId = 1 + i % 5;
        a.userId = instructor;
        a.meetingPlaceId = 1 + i % 4;
        a.note = i % 3 == 0 ? QStringLiteral("Brille nicht vergessen") : QString();
        a.paid = i % 2 == 0;
        // The first refused appointment ends the fill.
        if (store.addAppointment(a).first != Outcome::Ok) {
            std::fprintf(stderr, "bench_server: cannot add the appointments\n");
            return false;
        }
    }
    return true;
}

// Requests per second of each scenario; the 1 fields hold the run with one connection per server,
// which is 2 for two servers. They stay 0 for a setup that is not measured, as behind nginx when
// nginx does not start.
struct Figures {
    double notify1 = 0, notify50 = 0, events1 = 0, events50 = 0;
};

// One student with 2,000 appointments over five years long past (outside
// the events window), for the record that heavy readers pull; its id.
qint64 addLongRecord(const ServerProcess &server)
{
    // Writes through its own Store while the server runs, unlike fillSchool; 0 on any failure,
    // which heavyReaders takes as not set up.
    Store store;
    QString error;
    if (!store.open(server.database(), &error)) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
        return 0;
    }
    const qint64 instructor = store.credentials(QStringLiteral("instructor"))->userId;
    const qint64 student = store.addStudent(QStringLiteral("Schülerin mit langer Akte")).second;
    for (int i = 0; i < 2000; ++i) {
        Appointment a;
        a.studentId = student;
        // One appointment a day for 2,000 consecutive days, 90 minutes each, starting on the hour
        // from 08 to 16 in turn.
        a.day = QDate(2010, 1, 4).addDays(i);
        a.start = QTime(8 + i % 9, 0);
        a.minutes = 90;
        a.lessonTypeId = 1;
        a.activityTypeId = 1 + i % 5;
        a.userId = instructor;
        a.meetingPlaceId = 1 + i % 4;
        a.note = i % 2 == 0 ? QStringLiteral("Treffpunkt am Bahnhof, Brille nicht vergessen") : QString();
        a.paid = i % 2 == 0;
        if (store.addAppointment(a).first != Outcome::Ok)
            return 0;
    }
    return student;
}

// Heavy readers beside everybody else: 8 connections pull the long record
// (accepting gzip, as clients do) one after the other without pause, while
// one connection each asks for config, polls (notify) and books an
// appointment (each 20 ms after its previous answer). The same three alone
// first, for comparison. The goal: config and a booking keep p99 <= 50 ms
// beside the readers, and polls stay answered from memory.
void heavyReaders(const ServerProcess &server, int seconds)
{
    // Signs in as admin; before the load the record is fetched twice: once plainly to count its
    // appointments and bytes, once raw with gzip to count the compressed body.
    ApiClient client(server.baseUrl(), ServerProcess::caFile());
    const ApiReply login = client.post(QStringLiteral("/api/login/index.php"),
                                       {{"username", "admin"}, {"password", "bench-admin"}});
    const QString token = login.array().first()[QStringLiteral("token")].toString();
    const qint64 student = addLongRecord(server);
    if (token.isEmpty() || student == 0) {
        std::fprintf(stderr, "bench_server: cannot set up the heavy readers\n");
        return;
    }
    // The instructor's user id, for the booking stream.
    const QString instructor = client.lookupId(token, "users", "user_id", "user_name", QStringLiteral("instructor"));
    const QByteArray gzip = "Accept-Encoding: gzip, deflate\r\n";
    const ApiReply record = client.post(QStringLiteral("/api/studentrecord/index.php"),
                                        {{"token", token}, {"student_id", QString::number(student)}});
    // The readers' request; each reader connection sends it again the moment its answer is
    // complete.
    const QByteArray recordRequest = postRequest(
        QStringLiteral("/api/studentrecord/index.php"),
        ApiClient::encode({{"token", token}, {"student_id", QString::number(student)}}), gzip);
    // Connection: close goes in after the request line so this single raw exchange ends with the
    // server closing; the compressed size is the whole answer less its head and the 4-byte blank
    // line.
    const QByteArray packed = client.raw(
        QByteArray(recordRequest).replace("HTTP/1.1\r\n", "HTTP/1.1\r\nConnection: close\r\n"));
    std::printf("\nheavy readers (SQLite): a record of %lld appointments, %lld bytes of JSON, %lld bytes sent "
                "gzip-compressed\n",
                static_cast<long long>(record.array().size()), static_cast<long long>(record.body.size()),
                static_cast<long long>(packed.size() - packed.indexOf("\r\n\r\n") - 4));
    // A fresh set of the three probe streams per run, so each starts with an empty Result; each
    // has one connection and waits 20 ms after every answer. The booking sends the same slot for
    // student 1 every time.
    const auto probes = [&] {
        std::vector<Stream> streams;
        streams.push_back(
            {postRequest(QStringLiteral("/api/config/index.php"), "token=" + token.toLatin1(), gzip), 1, 20});
        streams.push_back({postRequest(QStringLiteral("/api/notify/index.php"), "token=" + token.toLatin1()), 1, 20});
        streams.push_back({postRequest(QStringLiteral("/api/addevent/index.php"),
                                       ApiClient::encode({{"token", token},
                                                          {"student_id", "1"},
                                                          {"activities_date", "2009-06-01"},
                                                          {"activities_hour", "06:00:00"},
                                                          {"activities_time", "45"},
                                                          {"activity_type_id", "1"},
                                                          {"lesson_type_id", "1"},
                                                          {"user_id", instructor},
                                                          {"meeting_place_id", "1"},
                                                          {"info", ""},
                                                          {"activity_payment", "0"}})),
                           1, 20});
        return streams;
    };
    // The names follow the order of the streams: the three probes, then the readers when present.
    static const char *const names[] = {"config", "notify", "booking", "record"};
    std::printf("%-28s %-8s %12s %10s %10s %10s %9s\n", "load", "request", "connections", "req/s", "p50 ms", "p99 ms",
                "failures");
    // The probes alone first, then the same probes beside 8 reader connections that never pause.
    for (const bool withReaders : {false, true}) {
        std::vector<Stream> streams = probes();
        if (withReaders)
            streams.push_back({recordRequest, 8, 0});
        runStreams(streams, server.port(), seconds);
        for (size_t i = 0; i < streams.size(); ++i) {
            Result &r = streams[i].result;
            std::printf("%-28s %-8s %12d %10.0f %10.2f %10.2f %9lld\n",
                        withReaders ? "beside 8 record readers" : "alone", names[i], streams[i].connections,
                        double(r.requests) / r.seconds, r.percentileMs(0.50), r.percentileMs(0.99),
                        static_cast<long long>(r.failures));
        }
        std::fflush(stdout);
    }
}

// Polls one server over one kept-alive TLS connection, waiting for each
// answer: a poll costs a fraction of a millisecond, not a handshake.
class KeptAlivePoller final {
public:
    // Content-Length counts the 6 characters of "token=" plus the token's length, which equals its
    // bytes while the token is ASCII. The handshake blocks up to 10 s; when it fails, every
    // counter call returns -1.
    KeptAlivePoller(quint16 port, const QString &token)
        : m_request("POST /api/notify/index.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: "
                    + QByteArray::number(token.size() + 6) + "\r\n\r\ntoken=" + token.toLatin1())
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(ServerProcess::caFile());
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(tls);
        m_socket.connectToHostEncrypted(QStringLiteral("localhost"), port);
        m_socket.waitForEncrypted(10'000);
    }
    // The counter, or -1 when no answer came.
    qint64 counter()
    {
        m_socket.write(m_request);
        QByteArray reply;
        qsizetype end = -1;
        qsizetype length = -1;
        // length < 0 means no head yet; after it, end + 4 + length bytes are needed: a head ending
        // at 100 with length 12 needs 116.
        while (length < 0 || reply.size() < end + 4 + length) {
            // No data for 10 s gives -1.
            if (!m_socket.waitForReadyRead(10'000))
                return -1;
            reply += m_socket.readAll();
            end = reply.indexOf("\r\n\r\n");
            if (end >= 0 && length < 0) {
                const QByteArray head = reply.left(end).toLower();
                const qsizetype at = head.indexOf("content-length:");
                length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
        }
        const QRegularExpressionMatch value = QRegularExpression(QStringLiteral("\"value\":\"(\\d+)\""))
                                                  .match(QString::fromLatin1(reply.mid(end + 4)));
        return value.hasMatch() ? value.captured(1).toLongLong() : -1;
    }

private:
    QSslSocket m_socket;
    QByteArray m_request;
};

// How long after a write through one server is answered a poll of another
// server on the same PostgreSQL database shows it: the time its
// notification takes, plus one poll over a kept-alive connection.
// Books a 45-minute 06:00 appointment on day for the instructor id; the
// reply carries its activities_id.
ApiReply bookEarlyLesson(const ApiClient &client, const QString &token, const QString &id, const QDate &day)
{
    return client.post(QStringLiteral("/api/addevent/index.php"), {{"token", token},
                                                                   {"student_id", "1"},
                                                                   {"activities_date", day.toString(Qt::ISODate)},
                                                                   {"activities_hour", "06:00:00"},
                                                                   {"activities_time", "45"},
                                                                   {"activity_type_id", "1"},
                                                                   {"lesson_type_id", "1"},
                                                                   {"user_id", id},
                                                                   {"meeting_place_id", "1"},
                                                                   {"info", ""},
                                                                   {"activity_payment", "0"}});
}

// Signs in through writer and keeps one poller on each server with that token. Each round waits
// until the other server's poller shows the writer's counter, books through writer, times how long
// until that poller's counter rises, and deletes the booking so the data stay as they were.
void heardAcross(const ServerProcess &writer, const ServerProcess &poller, int rounds)
{
    const ApiClient a(writer.baseUrl(), ServerProcess::caFile());
    const ApiReply login = a.post(QStringLiteral("/api/login/index.php"),
                                  {{"username", "instructor"}, {"password", "bench-instructor"}});
    const QString token = login.array().first()[QStringLiteral("token")].toString();
    const QString id = login.array().first()[QStringLiteral("user_id")].toString();
    KeptAlivePoller onA(writer.port(), token);
    KeptAlivePoller onB(poller.port(), token);
    std::vector<double> ms;
    int unseen = 0;
    for (int i = 0; i < rounds; ++i) {
        // before is read from the writer's own server.
        const qint64 before = onA.counter();
        QElapsedTimer settle;
        settle.start();
        // Up to 5 s for the other server to catch up with any earlier change, so the rise timed
        // next comes from this booking.
        while (onB.counter() != before && settle.elapsed() < 5000) { }
        // The clock starts only after the booking has been answered, so the figure is how far the
        // other server lags, not the write itself.
        const ApiReply added = bookEarlyLesson(a, token, id, QDate::currentDate());
        QElapsedTimer t;
        t.start();
        bool seen = false;
        // seen keeps the last poll's outcome; each poll is a full round trip, so the network paces
        // this loop.
        while (!(seen = onB.counter() > before) && t.elapsed() < 5000) { }
        if (seen)
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        else
            ++unseen;
        a.post(QStringLiteral("/api/deleteevent/index.php"),
               {{"id", added.object()["activities_id"].toString()}, {"token", token}});
    }
    std::sort(ms.begin(), ms.end());
    // The median is ms[size / 2], the upper middle for an even count: 50 samples give index 25.
    std::printf(
        "a write through one server seen by a poll of the other: median %.1f ms, max %.1f ms over %zu writes%s\n",
        ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back(), ms.size(),
        unseen ? qPrintable(QStringLiteral(", %1 not within 5 s").arg(unseen)) : "");
    std::fflush(stdout);
}

// Logins during a flood: 64 logins at once under new names, each from an
// address of its own (X-Forwarded-For; the server must trust the bench as
// its proxy), and while they wait, a login of the instructor with the proof
// of an earlier login on this device and one of the administrator without.
// Prints how long each took, and how the flood was answered. rounds times.
void loginFlood(const ServerProcess &server, int rounds)
{
    // One client used from many threads at once below; from builds the X-Forwarded-For header that
    // the server, trusting the bench as its proxy, takes as the caller's address.
    const ApiClient client(server.baseUrl(), ServerProcess::caFile());
    const auto from = [](const QByteArray &address) {
        return ApiClient::Headers{{QByteArrayLiteral("X-Forwarded-For"), address}};
    };
    QElapsedTimer aloneClock;
    aloneClock.start();
    // A first login alone from the known device's address, for its device proof and a time to
    // compare with.
    QString proof = client
                        .post(QStringLiteral("/api/login/index.php"),
                              {{"username", "instructor"}, {"password", "bench-instructor"}}, from("198.51.100.9"))
                        .array()
                        .first()[QStringLiteral("device_proof")]
                        .toString();
    const qint64 aloneMs = aloneClock.elapsed();
    std::vector<qint64> knownMs, unknownMs;
    int knownFailed = 0, unknownBusy = 0, floodBusy = 0, floodAnswered = 0;
    for (int round = 0; round < rounds; ++round) {
        // 64 threads each send one login with a wrong password under a new name and an address of
        // its own, counting answers and 503 replies in atomics. The address's third group is round
        // * 64 + i + 1 in hex: round 1, i 0 gives 65, written 41.
        constexpr int kFlood = 64;
        QAtomicInt counted, busy, answered;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kFlood; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                const QByteArray address = "2001:db8:" + QByteArray::number(round * kFlood + i + 1, 16) + "::1";
                const ApiReply reply = client.post(
                    QStringLiteral("/api/login/index.php"),
                    {{"username", QStringLiteral("flood-%1-%2").arg(round).arg(i)}, {"password", "guess"}},
                    from(address));
                ++answered;
                if (reply.status == 503)
                    ++busy;
            }));
            threads.back()->start();
        }
        // The flood is under way: its connections made and most of it queued.
        QThread::msleep(1500);
        // The two measured logins run in threads of their own, so both wait beside the flood; each
        // times its own request.
        ApiReply known, unknown;
        qint64 knownTook = 0, unknownTook = 0;
        std::unique_ptr<QThread> knownThread(QThread::create([&] {
            QElapsedTimer t;
            t.start();
            known = client.post(QStringLiteral("/api/login/index.php"),
                                {{"username", "instructor"}, {"password", "bench-instructor"}, {"device_proof", proof}},
                                from("198.51.100.9"));
            knownTook = t.elapsed();
        }));
        std::unique_ptr<QThread> unknownThread(QThread::create([&] {
            QElapsedTimer t;
            t.start();
            unknown = client.post(QStringLiteral("/api/login/index.php"),
                                  {{"username", "admin"}, {"password", "bench-admin"}}, from("198.51.100.10"));
            unknownTook = t.elapsed();
        }));
        knownThread->start();
        unknownThread->start();
        // Every thread is joined before the results are read, so the plain and atomic values are
        // complete.
        knownThread->wait();
        unknownThread->wait();
        for (auto &thread : threads)
            thread->wait();
        // A new device proof in the answer means the known login worked; it replaces the proof for
        // the next round, and only then is its time kept.
        const QString next = known.array().first()[QStringLiteral("device_proof")].toString();
        if (next.isEmpty()) {
            ++knownFailed;
        } else {
            proof = next;
            knownMs.push_back(knownTook);
        }
        // A busy answer is counted apart; the time of any other answer is kept.
        if (unknown.status == 503)
            ++unknownBusy;
        else
            unknownMs.push_back(unknownTook);
        floodBusy += busy.loadRelaxed();
        floodAnswered += answered.loadRelaxed();
    }
    // Median and maximum of a copy; a dash when it is empty.
    const auto range = [](std::vector<qint64> ms) {
        if (ms.empty())
            return QStringLiteral("-");
        std::sort(ms.begin(), ms.end());
        return QStringLiteral("median %1 ms, max %2 ms").arg(ms[ms.size() / 2]).arg(ms.back());
    };
    std::printf("login during a 64-address flood (%d rounds; one login alone: %lld ms):\n", rounds,
                static_cast<long long>(aloneMs));
    std::printf("  known device (device proof):  %s%s\n", qPrintable(range(knownMs)),
                knownFailed ? qPrintable(QStringLiteral(", %1 not signed in").arg(knownFailed)) : "");
    std::printf("  no proof, new address:        %s, %d answered 503 busy\n", qPrintable(range(unknownMs)),
                unknownBusy);
    std::printf("  the flood: %d logins, %d answered 503 busy\n\n", floodAnswered, floodBusy);
    std::fflush(stdout);
}

// Runs the scenarios against the servers listening on ports (HTTPS on
// localhost), prints a row each, and returns requests per second.
Figures measure(const QString &setup, const QList<quint16> &ports, int seconds)
{
    // Signs in as the instructor on the first port; with two servers, that login and the loads
    // right after a change go to the first one only.
    ApiClient client(QUrl(QStringLiteral("https://localhost:%1").arg(ports.first())), ServerProcess::caFile());
    const QDate today = QDate::currentDate();
    const ApiReply login = client.post(QStringLiteral("/api/login/index.php"),
                                       {{"username", "instructor"}, {"password", "bench-instructor"}});
    const QString token = login.array().first()[QStringLiteral("token")].toString();
    const QString id = login.array().first()[QStringLiteral("user_id")].toString();
    // The server keeps an events reply until the change counter moves; this
    // is what the first load after a change costs.
    std::vector<qint64> coldNs;
    // Five rounds: book, time one events request for today, delete the booking; after sorting,
    // index 2 of the five is the median printed.
    for (int i = 0; i < 5; ++i) {
        const ApiReply added = bookEarlyLesson(client, token, id, today);
        QElapsedTimer t;
        t.start();
        // This load sends today's date alone; the loaded scenario below sends today at midnight.
        client.post(QStringLiteral("/api/events/index.php"),
                    {{"token", token}, {"id", id}, {"date", today.toString(Qt::ISODate)}});
        coldNs.push_back(t.nsecsElapsed());
        client.post(QStringLiteral("/api/deleteevent/index.php"),
                    {{"id", added.object()["activities_id"].toString()}, {"token", token}});
    }
    std::sort(coldNs.begin(), coldNs.end());
    std::printf(
        "%-22s events right after a change (built anew; new connection, parsed by the client): median %.1f ms of 5\n",
        qPrintable(setup), double(coldNs[2]) / 1e6);

    // The loaded bodies: notify with the token alone, events with token, instructor id and today
    // at midnight.
    const QList<std::pair<QString, QByteArray>> scenarios = {
        {QStringLiteral("notify"), "token=" + token.toLatin1()},
        {QStringLiteral("events"),
         ApiClient::encode({{"token", token}, {"id", id}, {"date", today.toString(Qt::ISODate) + " 00:00:00.000"}})},
    };
    Figures figures;
    for (const auto &[name, body] : scenarios) {
        // One connection per server first, then 50 spread over the ports.
        for (int connections : {int(ports.size()), 50}) {
            Result r = load(ports, QStringLiteral("/api/%1/index.php").arg(name), body, connections, seconds);
            const double rate = double(r.requests) / r.seconds;
            std::printf("%-22s %-8s %12d %10.0f %10.2f %10.2f %9lld\n", qPrintable(setup), qPrintable(name),
                        connections, rate, r.percentileMs(0.50), r.percentileMs(0.99),
                        static_cast<long long>(r.failures));
            std::fflush(stdout);
            // Files the rate under its scenario and connection count; for two servers the
            // 2-connection run fills the 1 field.
            double &slot = name == u"notify" ? (connections == 50 ? figures.notify50 : figures.notify1)
                                             : (connections == 50 ? figures.events50 : figures.events1);
            slot = rate;
        }
    }
    return figures;
}

// nginx in front of two plain-HTTP servers: TLS with the test certificate on
// a free loopback port, the upstream block of src/server/README.md. Stopped
// with the object. Uses the nginx on PATH (or /usr/sbin); none, no rows.
class Nginx final {
public:
    // Starts nginx in front of the upstream ports and returns true once a /health request through
    // it answers 200; on false, errorString says why.
    bool start(const QList<quint16> &upstreams)
    {
        const QString binary = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (binary.isEmpty()) {
            m_error = QStringLiteral("nginx is not installed");
            return false;
        }
        // A free port chosen by the system and released for nginx to take.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        const QDir certs(ServerProcess::certificatesDir());
        QByteArray servers;
        for (quint16 port : upstreams)
            servers += "    server 127.0.0.1:" + QByteArray::number(port) + " max_fails=2 fail_timeout=10s;\n";
        const QByteArray dir = QFile::encodeName(m_dir.path());
        // user root only when the bench runs as root; all temp paths in the object's folder, so
        // nginx writes nowhere else; keepalive 16 keeps idle upstream connections, used with
        // HTTP/1.1 and a cleared Connection header; proxy_next_upstream passes a request to the
        // other server on an error, a timeout or a 503.
        const QByteArray conf =
            QByteArray(::geteuid() == 0 ? "user root;\n" : "") + "worker_processes 2;\ndaemon off;\npid " + dir
            + "/nginx.pid;\nerror_log " + dir + "/error.log;\nevents { worker_connections 1024; }\nhttp {\n"
            + "  access_log off;\n  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir + "/proxy;\n"
            + "  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n  scgi_temp_path " + dir
            + "/scgi;\n  upstream kelvra {\n" + servers
            + "    keepalive 16;\n  }\n  server {\n    listen 127.0.0.1:" + QByteArray::number(m_port)
            + " ssl;\n    ssl_certificate " + QFile::encodeName(certs.filePath("server.crt"))
            + ";\n    ssl_certificate_key " + QFile::encodeName(certs.filePath("server.key"))
            + ";\n    client_max_body_size 64k;\n    keepalive_requests 1000000;\n    location / {\n      proxy_pass http://kelvra;\n"
            + "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
            + "      proxy_next_upstream error timeout http_503;\n    }\n  }\n}\n";
        QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size()) {
            m_error = QStringLiteral("cannot write the nginx configuration");
            return false;
        }
        file.close();
        m_process.start(binary, {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), file.fileName()});
        // Ready when it answers the health check through to a server.
        m_process.waitForStarted();
        // Up to 100 tries: each waitForFinished(100) both pauses 100 ms and notices an nginx that
        // ended, so the wait lasts about 10 s at most.
        for (int i = 0; i < 100; ++i) {
            if (m_process.waitForFinished(100)) // it ended: a bad configuration, a taken port
                break;
            if (ApiClient(QUrl(QStringLiteral("https://localhost:%1").arg(m_port)), ServerProcess::caFile())
                    .send("GET", QStringLiteral("/health"), {})
                    .status
                == 200) {
                return true;
            }
        }
        // The reason joins nginx's standard error with its error log.
        QFile log(m_dir.filePath(QStringLiteral("error.log")));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("nginx did not start: ")
                  + QString::fromUtf8(m_process.readAllStandardError() + log.readAll()).trimmed();
        return false;
    }
    // Terminates a running nginx, killing it if it has not ended after 10 s.
    ~Nginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10'000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Valid only after start has picked it.
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A PostgreSQL cluster of our own unless the tests' one is named.
class Cluster final {
public:
    // A cluster named in KELVRA_TEST_POSTGRES is used as it is and never stopped here. Otherwise
    // the variable is set to a state file in the object's own folder before scripts/test-postgres
    // starts a cluster there, so later readers of the variable find it; a set m_state marks a
    // cluster to stop.
    bool start()
    {
        if (!qEnvironmentVariableIsEmpty("KELVRA_TEST_POSTGRES"))
            return true;
        m_state = m_dir.filePath(QStringLiteral("postgres.env"));
        qputenv("KELVRA_TEST_POSTGRES", m_state.toLocal8Bit());
        return QProcess::execute(QStringLiteral(KELVRA_SOURCE_DIR "/scripts/test-postgres"),
                                 {QStringLiteral("start"), m_state})
               == 0;
    }
    // Stops only a cluster this object started.
    ~Cluster()
    {
        if (!m_state.isEmpty())
            QProcess::execute(QStringLiteral(KELVRA_SOURCE_DIR "/scripts/test-postgres"),
                              {QStringLiteral("stop"), m_state});
    }

private:
    QTemporaryDir m_dir;
    QString m_state;
};

// The cost of changing an appointment: `rounds` changes one after the other
// over one connection (moving it between two hours), then the change poll
// under load. Through the API only, so that any build's server can be
// measured on a database it made itself.
bool measureChanges(ServerProcess::Engine engine, int rounds, int seconds)
{
    // A server of its own with only an admin; the student, the booking and every change go through
    // the API, so another build's server is measured the same way.
    ServerProcess server(engine);
    server.setServeArguments({QStringLiteral("--quiet")});
    if (!server.addUser(QStringLiteral("admin"), QStringLiteral("bench-admin"), true) || !server.start()) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(server.errorString()));
        return false;
    }
    const ApiClient client(server.baseUrl(), ServerProcess::caFile());
    QString adminId;
    const QString token = client.login(QStringLiteral("admin"), QStringLiteral("bench-admin"), &adminId);
    client.post(QStringLiteral("/api/addstudent/index.php"), {{"token", token}, {"studentname", "Bench"}});
    const QDate day = QDate::currentDate();
    // The one booking that every round below moves.
    const ApiReply added = bookEarlyLesson(client, token, adminId, day);
    const QString id = added.object()["activities_id"].toString();
    if (id.isEmpty()) {
        std::fprintf(stderr, "bench_server: cannot book: %s\n", added.body.constData());
        return false;
    }
    // A connection of its own, kept alive, as a client's.
    QSslSocket socket;
    // Trusts only the test CA: setCaCertificates replaces the default set.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(ServerProcess::caFile()));
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("localhost"), server.port());
    if (!socket.waitForEncrypted(10'000)) {
        std::fprintf(stderr, "bench_server: no TLS connection\n");
        return false;
    }
    std::vector<qint64> ns;
    const double cpuBefore = cpuMs(server.processId());
    // Even rounds move the lesson to 07:00, odd ones back to 06:00, so each change differs from
    // what is stored.
    for (int i = 0; i < rounds; ++i) {
        const QByteArray body = ApiClient::encode({{"token", token},
                                                   {"activities_id", id},
                                                   {"student_id", "1"},
                                                   {"activities_date", day.toString(Qt::ISODate)},
                                                   {"activities_hour", i % 2 ? "06:00:00" : "07:00:00"},
                                                   {"activities_time", "45"},
                                                   {"activity_type_id", "1"},
                                                   {"lesson_type_id", "1"},
                                                   {"user_id", adminId},
                                                   {"meeting_place_id", "1"},
                                                   {"info", ""},
                                                   {"activity_payment", "0"}});
        const QByteArray request = "POST /api/updateevent/index.php HTTP/1.1\r\nHost: localhost\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                   + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QElapsedTimer t;
        t.start();
        socket.write(request);
        QByteArray answer;
        // Reads until the JSON's successful field has arrived, without parsing the head, and takes
        // the answer as complete then.
        while (!answer.contains("{\"successful\"")) {
            if (!socket.waitForReadyRead(10'000)) {
                std::fprintf(stderr, "bench_server: no answer to a change\n");
                return false;
            }
            answer += socket.readAll();
        }
        ns.push_back(t.nsecsElapsed());
        // Any refused change ends the measure with false.
        if (!answer.contains("\"successful\":\"true\"")) {
            std::fprintf(stderr, "bench_server: change refused: %s\n", answer.constData());
            return false;
        }
    }
    // The server's CPU time over all changes divided by rounds.
    const double cpuPerChange = (cpuMs(server.processId()) - cpuBefore) / rounds;
    std::sort(ns.begin(), ns.end());
    double mean = 0;
    for (qint64 one : ns)
        mean += double(one);
    mean /= double(ns.size());
    const double cpuBeforePolls = cpuMs(server.processId());
    // Then one kept-alive connection polls for seconds; CPU per poll is the server's CPU over that
    // run divided by the polls, printed in microseconds.
    const Result polls = load({server.port()}, QStringLiteral("/api/notify/index.php"), "token=" + token.toLatin1(), 1,
                              seconds);
    const double cpuPerPoll = polls.requests ? (cpuMs(server.processId()) - cpuBeforePolls) / double(polls.requests)
                                             : 0;
    // The label is the last four parts of the server executable's folder, telling builds apart;
    // the p90 is ns[n * 9 / 10], so 300 rounds give index 270.
    std::printf("%-10s %-28s change: median %.2f ms, p90 %.2f ms, mean %.2f ms of %d, server CPU %.3f ms each;"
                " notify, 1 conn: %.0f req/s, server CPU %.1f us each\n",
                engine == ServerProcess::Engine::Sqlite ? "SQLite" : "PostgreSQL",
                qPrintable(QFileInfo(ServerProcess::executable()).absolutePath().section(u'/', -4)),
                double(ns[ns.size() / 2]) / 1e6, double(ns[ns.size() * 9 / 10]) / 1e6, mean / 1e6, rounds, cpuPerChange,
                double(polls.requests) / polls.seconds, cpuPerPoll * 1000);
    std::fflush(stdout);
    server.stop();
    return true;
}

} // namespace

// --changes runs that part alone; otherwise SQLite (loads, login flood, wrk beside nginx, heavy
// readers), then PostgreSQL with one server, with two, and behind nginx, ending with ratios to
// SQLite.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The number after name, at least 1, so 0 or text becomes 1; a missing option or one at the
    // end gives fallback. at > 0 skips the program name.
    auto option = [&args](const char *name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : fallback;
    };
    const int seconds = option("--seconds", 5);
    const int wrkSeconds = option("--wrk-seconds", 10);
    const int rssSeconds = option("--rss-seconds", 60);
    if (args.contains(QLatin1String("--changes"))) {
        QTemporaryDir certs;
        Cluster cluster;
        if (!makeCertificates(certs) || !cluster.start())
            return 1;
        const int rounds = option("--rounds", 300);
        // SQLite first; a failure there skips PostgreSQL and exits with 1.
        return measureChanges(ServerProcess::Engine::Sqlite, rounds, seconds)
                       && measureChanges(ServerProcess::Engine::Postgresql, rounds, seconds)
                   ? 0
                   : 1;
    }
    const bool onlyHeavyReaders = args.contains(QLatin1String("--heavy-readers"));

    // Kept to the end of main, so generated certificates stay in place.
    QTemporaryDir certs;
    if (!makeCertificates(certs)) {
        std::fprintf(stderr, "bench_server: cannot make test certificates\n");
        return 1;
    }
    Cluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "bench_server: cannot start a PostgreSQL cluster\n");
        return 1;
    }
    std::printf("kelvra-server load, TLS on loopback, %d s per scenario; 3,000 appointments in the events reply\n",
                seconds);
    std::printf("%-22s %-8s %12s %10s %10s %10s %9s\n", "setup", "endpoint", "connections", "req/s", "p50 ms", "p99 ms",
                "failures");

    // Filled before start, through its database.
    ServerProcess sqlite(ServerProcess::Engine::Sqlite);
    if (!fillSchool(sqlite) || !sqlite.start()) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(sqlite.errorString()));
        return 1;
    }
    // --heavy-readers stops after that part.
    if (onlyHeavyReaders) {
        heavyReaders(sqlite, seconds);
        return 0;
    }
    const Figures onSqlite = measure(QStringLiteral("SQLite"), {sqlite.port()}, seconds);
    {
        // Behind a trusted proxy (the bench itself), for the logins' addresses.
        sqlite.stop();
        sqlite.setServeArguments(
            {QStringLiteral("--quiet"), QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
        if (!sqlite.start()) {
            std::fprintf(stderr, "bench_server: %s\n", qPrintable(sqlite.errorString()));
            return 1;
        }
        std::printf("\n");
        loginFlood(sqlite, option("--flood-rounds", 3));
    }
    {
        // The same server under wrk, beside nginx answering the same JSON.
        // nginx keeps no access log there, so neither does the server.
        sqlite.stop();
        // Back to --quiet alone, without the trusted proxy.
        sqlite.setServeArguments({QStringLiteral("--quiet")});
        if (!sqlite.start()) {
            std::fprintf(stderr, "bench_server: %s\n", qPrintable(sqlite.errorString()));
            return 1;
        }
        ApiClient client(sqlite.baseUrl(), ServerProcess::caFile());
        const ApiReply login = client.post(QStringLiteral("/api/login/index.php"),
                                           {{"username", "instructor"}, {"password", "bench-instructor"}});
        const QString token = login.array().first()[QStringLiteral("token")].toString();
        const QString id = login.array().first()[QStringLiteral("user_id")].toString();
        compareWithNginx(
            sqlite, token,
            ApiClient::encode(
                {{"token", token}, {"id", id}, {"date", QDate::currentDate().toString(Qt::ISODate) + " 00:00:00.000"}}),
            wrkSeconds, rssSeconds);
        // The heavy readers follow on the same server.
        heavyReaders(sqlite, seconds);
        std::printf("\n");
    }
    sqlite.stop();

    ServerProcess first(ServerProcess::Engine::Postgresql);
    if (!fillSchool(first) || !first.start()) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(first.errorString()));
        return 1;
    }
    const Figures onPostgresql = measure(QStringLiteral("PostgreSQL"), {first.port()}, seconds);
    ServerProcess second(ServerProcess::Engine::Postgresql);
    // Started after the first was measured alone, on the first one's database.
    second.shareDatabaseOf(first);
    if (!second.start()) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(second.errorString()));
        return 1;
    }
    const Figures onTwo = measure(QStringLiteral("PostgreSQL, 2 servers"), {first.port(), second.port()}, seconds);
    // 50 rounds, writing through the first server and polling the second.
    heardAcross(first, second, 50);
    // Both stop here and start again in plain HTTP on the same data.
    second.stop();
    first.stop();

    // The same two servers in plain HTTP behind nginx, which terminates TLS
    // and balances, as src/server/README.md shows.
    Figures behindNginx;
    Nginx nginx;
    if (!first.start(ServerProcess::Transport::PlainHttp) || !second.start(ServerProcess::Transport::PlainHttp)) {
        std::fprintf(stderr, "bench_server: %s%s\n", qPrintable(first.errorString()), qPrintable(second.errorString()));
        return 1;
    }
    // Without nginx, behindNginx stays 0 and its ratios print as 0.
    if (nginx.start({first.port(), second.port()}))
        behindNginx = measure(QStringLiteral("PostgreSQL, 2 + nginx"), {nginx.port()}, seconds);
    else
        std::printf("(no nginx rows: %s)\n", qPrintable(nginx.errorString()));

    // 0 when the SQLite figure is 0.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nreq/s relative to SQLite (1 conn / 50 conns):\n");
    std::printf("  PostgreSQL             notify %.2f / %.2f   events %.2f / %.2f\n",
                ratio(onPostgresql.notify1, onSqlite.notify1), ratio(onPostgresql.notify50, onSqlite.notify50),
                ratio(onPostgresql.events1, onSqlite.events1), ratio(onPostgresql.events50, onSqlite.events50));
    std::printf("  PostgreSQL, 2 servers  notify %.2f / %.2f   events %.2f / %.2f  (first column: 2 conns)\n",
                ratio(onTwo.notify1, onSqlite.notify1), ratio(onTwo.notify50, onSqlite.notify50),
                ratio(onTwo.events1, onSqlite.events1), ratio(onTwo.events50, onSqlite.events50));
    std::printf("  PostgreSQL, 2 + nginx  notify %.2f / %.2f   events %.2f / %.2f\n",
                ratio(behindNginx.notify1, onSqlite.notify1), ratio(behindNginx.notify50, onSqlite.notify50),
                ratio(behindNginx.events1, onSqlite.events1), ratio(behindNginx.events50, onSqlite.events50));
    return 0;
}
