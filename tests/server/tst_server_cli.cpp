// The kelvra-server command line: help, refusals with a one-line reason, the
// demo school, plain HTTP on loopback only, and databases it must not touch.

#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace endpoint;

namespace {

using Run = ServerProcess::Run;
Run run(const QStringList &args, const QByteArray &input = {})
{
    return ServerProcess::runCommand(args, input);
}

} // namespace

class TestServerCli final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void help_data();
    void help();
    void badArguments_data();
    void badArguments();
    void addUserRefusesAnExistingName();
    void demoFillsOnlyAnEmptySchool();
    void plainHttpOnLoopback();
    void newerDatabaseIsLeftAlone();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString db() const { return m_dir->filePath(QStringLiteral("school.db")); }
};

void TestServerCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestServerCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::addRow("overview") << QStringList{"--help"} << "add-user";
    QTest::addRow("serve") << QStringList{"serve", "--help"} << "--listen";
    QTest::addRow("add-user") << QStringList{"add-user", "--help"} << "--admin";
    QTest::addRow("demo") << QStringList{"demo", "--help"} << "--db";
}

void TestServerCli::help()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    const Run r = run(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(mentions.toUtf8()), r.out.constData());
}

void TestServerCli::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("reason");
    const QString certs = ServerProcess::certificatesDir();
    const QString cert = QDir(certs).filePath("server.crt");
    const QString key = QDir(certs).filePath("server.key");
    QTest::addRow("no command") << QStringList{} << QByteArray() << "no command";
    QTest::addRow("unknown command") << QStringList{"frobnicate"} << QByteArray() << "unknown command";
    QTest::addRow("serve without database") << QStringList{"serve"} << QByteArray() << "--db";
    QTest::addRow("serve with unknown option")
        << QStringList{"serve", "--db", "@DB", "--bogus"} << QByteArray() << "bogus";
    QTest::addRow("serve with stray argument")
        << QStringList{"serve", "--db", "@DB", "extra"} << QByteArray() << "extra";
    QTest::addRow("listen without port") << QStringList{"serve", "--db", "@DB", "--listen", "127.0.0.1"} << QByteArray()
                                         << "HOST:PORT";
    QTest::addRow("listen on port too large")
        << QStringList{"serve", "--db", "@DB", "--listen", "127.0.0.1:70000"} << QByteArray() << "port";
    QTest::addRow("listen on a host name")
        << QStringList{"serve", "--db", "@DB", "--listen", "example.org:8443"} << QByteArray() << "IP address";
    QTest::addRow("plain HTTP on every address")
        << QStringList{"serve", "--db", "@DB", "--listen", "0.0.0.0:0"} << QByteArray() << "plain HTTP";
    QTest::addRow("certificate without key")
        << QStringList{"serve", "--db", "@DB", "--cert", cert} << QByteArray() << "--key";
    QTest::addRow("missing certificate file")
        << QStringList{"serve", "--db", "@DB", "--cert", "/nonexistent.pem", "--key", key} << QByteArray() << "--cert";
    QTest::addRow("key that is a certificate")
        << QStringList{"serve", "--db", "@DB", "--cert", cert, "--key", cert} << QByteArray() << "--key";
    QTest::addRow("database in a missing folder")
        << QStringList{"serve", "--db", "/nonexistent/dir/school.db", "--listen", "127.0.0.1:0"} << QByteArray()
        << "folder";
    QTest::addRow("add-user without name") << QStringList{"add-user", "--db", "@DB"} << QByteArray("pw\n") << "--name";
    QTest::addRow("add-user with blank name")
        << QStringList{"add-user", "--db", "@DB", "--name", "  "} << QByteArray("pw\n") << "empty";
    QTest::addRow("add-user without password")
        << QStringList{"add-user", "--db", "@DB", "--name", "anna"} << QByteArray() << "password";
    QTest::addRow("add-user with empty first line")
        << QStringList{"add-user", "--db", "@DB", "--name", "anna"} << QByteArray("\nsecond line\n") << "password";
    QTest::addRow("demo without database") << QStringList{"demo"} << QByteArray() << "--db";
    QTest::addRow("password in the database URL")
        << QStringList{"serve", "--db", "postgresql://kelvra:secret@127.0.0.1:1/school", "--listen", "127.0.0.1:0"}
        << QByteArray() << "PGPASSWORD";
    QTest::addRow("backup of a PostgreSQL database")
        << QStringList{"backup", "--db", "postgresql://kelvra@127.0.0.1:1/school", "--to", "@DB"} << QByteArray()
        << "pg_dump";
    QTest::addRow("copy without target") << QStringList{"copy", "--from", "@DB"} << QByteArray() << "--to";
    QTest::addRow("copy onto itself") << QStringList{"copy", "--from", "@DB", "--to", "@DB"} << QByteArray() << "same";
}

void TestServerCli::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, reason);
    args.replaceInStrings(QStringLiteral("@DB"), db());
    const Run r = run(args, input);
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("kelvra-server: ") && r.err.contains(reason.toUtf8()), r.err.constData());
}

void TestServerCli::addUserRefusesAnExistingName()
{
    QCOMPARE(run({"add-user", "--db", db(), "--name", "anna", "--admin"}, "first\n").exitCode, 0);
    const Run again = run({"add-user", "--db", db(), "--name", "anna"}, "second\n");
    QVERIFY(again.exitCode != 0);
    QVERIFY(again.err.contains("exists"));
}

// The demo school's administrator signs in with the password printed once;
// a second run leaves the filled school alone.
void TestServerCli::demoFillsOnlyAnEmptySchool()
{
    ServerProcess server;
    const Run first = run({"demo", "--db", server.dbPath()});
    QCOMPARE(first.exitCode, 0);
    const auto match = QRegularExpression(QStringLiteral("^\\s*admin\\s+(\\S+)\\s+\\(administrator\\)$"),
                                          QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(first.out));
    QVERIFY2(match.hasMatch(), first.out.constData());

    QVERIFY(server.start());
    ApiClient client(server.baseUrl(), ServerProcess::caFile());
    const QString token = client.login(QStringLiteral("admin"), match.captured(1));
    QVERIFY(!token.isEmpty());
    const QJsonObject config = client.post(kConfig, {{"token", token}}).object();
    QVERIFY(config["users"].toArray().size() >= 3);
    QVERIFY(config["students"].toArray().size() >= 5);
    QVERIFY(!config["plates"].toArray().isEmpty());
    const QString instructor = config["users"].toArray().last()["user_id"].toString();
    const QJsonArray events = client
                                  .post(kEvents, {{"token", token},
                                                  {"id", instructor},
                                                  {"date", QDate::currentDate().toString(Qt::ISODate)}})
                                  .array();
    QVERIFY(events.size() > 10);

    const Run second = run({"demo", "--db", server.dbPath()});
    QVERIFY(second.exitCode != 0);
    QVERIFY(second.err.contains("already"));
}

void TestServerCli::plainHttpOnLoopback()
{
    ServerProcess server;
    QVERIFY(server.start(ServerProcess::Transport::PlainHttp));
    QCOMPARE(server.baseUrl().scheme(), QStringLiteral("http"));
    const ApiReply reply = ApiClient(server.baseUrl(), {}).post(kNotify, {{"token", ""}});
    QCOMPARE(reply.body, QByteArray(R"([{"error":"invalid token"}])"));
}

// A database written by a newer server is refused, not migrated backwards.
void TestServerCli::newerDatabaseIsLeftAlone()
{
    QCOMPARE(run({"add-user", "--db", db(), "--name", "anna"}, "pw\n").exitCode, 0);
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        sql.setDatabaseName(db());
        QVERIFY(sql.open());
        QVERIFY(QSqlQuery(sql).exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    const Run r = run({"serve", "--db", db(), "--listen", "127.0.0.1:0"});
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains("newer"), r.err.constData());
    QVERIFY(!r.out.contains("listening"));
}

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_server_cli.moc"
