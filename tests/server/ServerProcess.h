#pragma once

// Runs a real kelvra-server for a test: a fresh database of its own (a SQLite
// file in a temporary folder, or a new database on the tests' PostgreSQL
// cluster, dropped afterwards), users added through `kelvra-server add-user`,
// HTTPS on a free loopback port with the test certificates of
// KELVRA_TEST_CERTS. Client tests link it too (library kelvra_test_server).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class ServerProcess final {
    Q_DISABLE_COPY_MOVE(ServerProcess)

public:
    enum class Transport { Https, PlainHttp };
    enum class Engine { Sqlite, Postgresql };

    explicit ServerProcess(Engine engine = engineUnderTest());
    ~ServerProcess(); // stops the server, drops a PostgreSQL database

    // KELVRA_TEST_ENGINE ("sqlite" or "postgresql"), SQLite when unset.
    static Engine engineUnderTest();
    // The tests' PostgreSQL cluster (KELVRA_TEST_POSTGRES names the file
    // that its setup wrote): postgresql://kelvra@127.0.0.1:PORT/ + name.
    static QString postgresqlUrl(const QString &databaseName);
    // A new empty PostgreSQL database on that cluster; returns its URL, or
    // an empty text when the cluster does not answer.
    static QString createPostgresqlDatabase();
    static void dropPostgresqlDatabase(const QString &url);

    // Serve the database of other (which must outlive this object) instead
    // of an own one: two servers sharing one database.
    void shareDatabaseOf(const ServerProcess &other);

    // Before or between runs: adds a user to the database (blocking, about
    // half a second for the password hash).
    bool addUser(const QString &name, const QString &password, bool admin = false);
    // Fills the database with the demo school.
    bool addDemoSchool();

    // Starts `serve` and waits until it listens. False (see errorString())
    // when it exits or does not listen within 20 seconds.
    bool start(Transport transport = Transport::Https);
    // SIGTERM, then waits; true when the server ended cleanly with code 0.
    bool stop();
    // SIGTERM only; waitForStop() then waits for the end.
    void requestStop();
    // True when the server ended cleanly with code 0 within timeoutMs.
    bool waitForStop(int timeoutMs);
    // Options added to every later `serve`, e.g. {"--deadlines", "..."}.
    void setServeArguments(const QStringList &arguments) { m_serveArguments = arguments; }
    // SIGKILL: the server ends at once, as in a crash.
    void kill();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QString apiHost() const; // "localhost:<port>", as KELVRA_API_HOST wants it
    QUrl baseUrl() const; // "https://localhost:<port>"
    QString dbPath() const; // the SQLite database file; the folder lives as long as this object
    QString database() const; // what --db names: dbPath() or a PostgreSQL URL
    Engine engine() const { return m_engine; }
    // Adds and opens a QtSql connection to database() for a test's own looks.
    bool openSql(const QString &connectionName) const;
    QString errorString() const { return m_error; }
    // What the server wrote to standard error so far (its request log).
    QByteArray log() const;

    // This build's kelvra-server, or the one the environment's
    // KELVRA_SERVER_EXECUTABLE names.
    static QString executable();
    // A kelvra-server command run to its end (at most two minutes) with
    // input on its standard input; exitCode is -1 when it crashed or hung.
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    static Run runCommand(const QStringList &arguments, const QByteArray &input = {});
    static QString certificatesDir(); // KELVRA_TEST_CERTS
    static QString caFile();

private:
    QTemporaryDir m_dir;
    QStringList m_serveArguments;
    Engine m_engine;
    QString m_ownDatabase; // PostgreSQL: the URL of the database this object made
    QString m_database;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    Transport m_transport = Transport::Https;
    QString m_error;
};
