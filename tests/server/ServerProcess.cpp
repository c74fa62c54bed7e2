/*
 * Runs the server executable as a child process for tests and owns the database it serves. With
 * SQLite the database is a file in the object's directory; with PostgreSQL the constructor creates
 * a database with a unique name on the test cluster, whose port is read from a state file, and the
 * destructor drops it. addUser() and addDemoSchool() run one-shot subcommands on that database,
 * while start() launches "serve" on a port the system picks and learns the port from the server's
 * standard output. stop(), kill() and the requestStop()/waitForStop() pair end the process, and
 * openSql() gives tests their own SQL connection to the same data.
 */
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

ServerProcess::ServerProcess(Engine engine)
    : m_engine(engine)
{
    // For PostgreSQL, m_ownDatabase marks a database this object created and must drop; an empty
    // result means creation failed, and m_error records it.
    if (engine == Engine::Postgresql) {
        m_ownDatabase = createPostgresqlDatabase();
        m_database = m_ownDatabase;
        if (m_ownDatabase.isEmpty())
            m_error = QStringLiteral("the tests' PostgreSQL cluster does not answer");
    } else {
        m_database = dbPath();
    }
}

ServerProcess::~ServerProcess()
{
    // The server is stopped before the drop; WITH (FORCE) would also disconnect any sessions still
    // open.
    stop();
    if (!m_ownDatabase.isEmpty())
        dropPostgresqlDatabase(m_ownDatabase);
}

ServerProcess::Engine ServerProcess::engineUnderTest()
{
    return qEnvironmentVariable("KELVRA_TEST_ENGINE") == u"postgresql" ? Engine::Postgresql : Engine::Sqlite;
}

QString ServerProcess::postgresqlUrl(const QString &databaseName)
{
    QFile state(qEnvironmentVariable("KELVRA_TEST_POSTGRES"));
    QString port;
    if (state.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : state.readAll().split('\n')) {
            if (line.startsWith("PGPORT="))
                port = QString::fromLatin1(line.mid(7));
        }
    }
    return QStringLiteral("postgresql://kelvra@127.0.0.1:%1/%2").arg(port, databaseName);
}

namespace {

// Runs one statement on the cluster's maintenance database.
bool onCluster(const QString &sql)
{
    const QUrl url(ServerProcess::postgresqlUrl(QStringLiteral("postgres")));
    // A fresh connection name per call keeps concurrent or repeated calls from reusing or removing
    // one another's connection.
    const QString name = QStringLiteral("cluster-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok)
                qWarning("PostgreSQL: %s", qPrintable(q.lastError().text()));
        } else {
            qWarning("PostgreSQL: %s", qPrintable(db.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

QString ServerProcess::createPostgresqlDatabase()
{
    // Id128 gives lowercase hex with no dashes, so the name works unquoted in the SQL and differs
    // for every instance.
    const QString name = QStringLiteral("kelvra_") + QUuid::createUuid().toString(QUuid::Id128);
    return onCluster(QStringLiteral("CREATE DATABASE %1").arg(name)) ? postgresqlUrl(name) : QString();
}

void ServerProcess::dropPostgresqlDatabase(const QString &url)
{
    // The database name is the URL path minus its leading slash.
    onCluster(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QUrl(url).path().mid(1)));
}

void ServerProcess::shareDatabaseOf(const ServerProcess &other)
{
    // Only the engine and location are copied, not m_ownDatabase, so the creating instance alone
    // drops the database when it is destroyed.
    m_engine = other.m_engine;
    m_database = other.database();
}

QString ServerProcess::database() const
{
    return m_database;
}

bool ServerProcess::openSql(const QString &connectionName) const
{
    if (m_engine == Engine::Sqlite) {
        // The connection is registered under connectionName and stays registered after this call;
        // the caller removes it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(m_database);
        return db.open();
    }
    const QUrl url(m_database);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(url.host());
    db.setPort(url.port());
    db.setUserName(url.userName());
    db.setDatabaseName(url.path().mid(1));
    return db.open();
}

void ServerProcess::kill()
{
    if (!m_process)
        return;
    // Unlike stop(), there is no chance to shut down cleanly, which lets tests see what the server
    // does after an abrupt end.
    m_process->kill();
    m_process->waitForFinished();
    m_process.reset();
}

QString ServerProcess::executable()
{
    // The benchmark compares another build's server with this one.
    return qEnvironmentVariable("KELVRA_SERVER_EXECUTABLE", QStringLiteral(KELVRA_SERVER_EXECUTABLE));
}

ServerProcess::Run ServerProcess::runCommand(const QStringList &arguments, const QByteArray &input)
{
    QProcess p;
    p.start(executable(), arguments);
    p.write(input);
    p.closeWriteChannel();
    // A run that exceeds two minutes is killed; together with a crash, that counts as a non-normal
    // exit and is reported as exit code -1.
    if (!p.waitForFinished(120'000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QString ServerProcess::certificatesDir()
{
    return qEnvironmentVariable("KELVRA_TEST_CERTS");
}

QString ServerProcess::caFile()
{
    return QDir(certificatesDir()).filePath(QStringLiteral("ca.crt"));
}

QString ServerProcess::dbPath() const
{
    return m_dir.filePath(QStringLiteral("kelvra.db"));
}

QString ServerProcess::apiHost() const
{
    // Only the host and port, with no scheme; m_port stays 0 until start() has succeeded.
    return QStringLiteral("localhost:%1").arg(m_port);
}

QUrl ServerProcess::baseUrl() const
{
    return QUrl(QStringLiteral("%1://localhost:%2")
                    .arg(m_transport == Transport::Https ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port));
}

bool ServerProcess::addUser(const QString &name, const QString &password, bool admin)
{
    QProcess p;
    QStringList args = {QStringLiteral("add-user"), QStringLiteral("--db"), database(), QStringLiteral("--name"), name};
    if (admin)
        args << QStringLiteral("--admin");
    p.start(executable(), args);
    if (!p.waitForStarted()) {
        m_error = p.errorString();
        return false;
    }
    // The password goes in on standard input followed by a newline, and closing the channel
    // signals the end of input.
    p.write(password.toUtf8() + '\n');
    p.closeWriteChannel();
    // A timeout, a crash or a nonzero exit code all fail, and the subcommand's standard error
    // becomes errorString().
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

bool ServerProcess::addDemoSchool()
{
    QProcess p;
    p.start(executable(), {QStringLiteral("demo"), QStringLiteral("--db"), database()});
    if (!p.waitForFinished(120'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

bool ServerProcess::start(Transport transport)
{
    // Any earlier process is ended first, so calling start() again restarts the server on the same
    // database.
    stop();
    m_transport = transport;
    m_port = 0;
    m_process = std::make_unique<QProcess>();
    // Port 0 lets the system choose a free port; the chosen one is then read from the server's
    // output.
    QStringList args = {QStringLiteral("serve"), QStringLiteral("--db"), database(), QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0")};
    if (transport == Transport::Https) {
        const QDir certs(certificatesDir());
        args << QStringLiteral("--cert") << certs.filePath(QStringLiteral("server.crt")) << QStringLiteral("--key")
             << certs.filePath(QStringLiteral("server.key"));
    }
    args << m_serveArguments;
    // A file, not a pipe: a test that never reads the log must not stall the server.
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process->start(executable(), args);
    if (!m_process->waitForStarted()) {
        m_error = m_process->errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("^listening on https?://[^:]+:(\\d+)$"));
    QByteArray out;
    const QDeadlineTimer deadline(20'000);
    while (!deadline.hasExpired()) {
        // When no full line has arrived within the remaining time, the loop gives up only if the
        // process has exited; otherwise the deadline check decides.
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            if (m_process->state() != QProcess::Running)
                break;
            continue;
        }
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            const auto match = listening.match(line);
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
        }
    }
    // The log is included so that a failed start explains itself, and stop() then cleans up the
    // process that never announced a port.
    m_error = QStringLiteral("the server did not start listening: ") + QString::fromUtf8(log());
    stop();
    return false;
}

bool ServerProcess::stop()
{
    if (!m_process)
        return true;
    bool clean = true;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate() gives the server 15 seconds to shut down; after that it is killed, and the
        // stop no longer counts as clean.
        m_process->terminate();
        if (!m_process->waitForFinished(15'000)) {
            m_process->kill();
            m_process->waitForFinished();
            clean = false;
        }
    }
    // A clean stop also needs a normal exit with code 0, so a server that fails during shutdown
    // reports false.
    clean = clean && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    m_process.reset();
    return clean;
}

void ServerProcess::requestStop()
{
    // This does not wait, so a test can act while the server shuts down and then call
    // waitForStop().
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->terminate();
}

bool ServerProcess::waitForStop(int timeoutMs)
{
    if (!m_process)
        return false;
    // On timeout the process is left in place and false is returned; a later stop() still ends it
    // and clears it.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeoutMs))
        return false;
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

bool ServerProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QByteArray ServerProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
