// Which appointment types are practical instruction: set with
// `kelvra-server activity-type`, sent in the config reply as
// "activity_type_practical" ("1" or "0"), every type practical in a database
// made before the setting existed. CTest runs the class once per database
// engine (KELVRA_TEST_ENGINE).

#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace endpoint;

namespace {

using Run = ServerProcess::Run;
// Runs a kelvra-server subcommand with nothing on its standard input and gives back its exit code
// and both output streams; a crash or hang shows as exit code -1.
Run run(const QStringList &args)
{
    return ServerProcess::runCommand(args);
}

// Each appointment type of the config reply with its practical flag as sent.
QHash<QString, QString> practicalFlags(const ServerProcess &server)
{
    // A new client per call, checking the server's certificate against the test CA, so the helper
    // also works after the server has been restarted.
    const ApiClient client(server.baseUrl(), ServerProcess::caFile());
    // Logs in afresh on every call as the administrator that init() adds, so the helper needs no
    // token kept between calls.
    const QString token = client.login(QStringLiteral("admin"), QStringLiteral("admin-secret"));
    QHash<QString, QString> flags;
    const QJsonObject config = client.post(kConfig, {{"token", token}}).object();
    // Keyed by type name: two types of the same name would leave only the last one in the map.
    for (const QJsonValue &type : config["activity_type"].toArray())
        flags.insert(type["activity_type_name"].toString(), type["activity_type_practical"].toString("missing"));
    return flags;
}

} // namespace

// init() makes a new server and database before every test function and every data row, so a
// setting changed in one row never reaches the next.
class TestServerActivityTypes final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void settingShowsInTheConfigReply();
    void refusals_data();
    void refusals();
    void olderDatabaseCountsEveryType();

private:
    std::unique_ptr<ServerProcess> m_server;
};

void TestServerActivityTypes::init()
{
    QVERIFY2(!ServerProcess::certificatesDir().isEmpty(), "KELVRA_TEST_CERTS is not set");
    // Replacing the previous object destroys it, which stops its server and, on PostgreSQL, drops
    // its database.
    m_server = std::make_unique<ServerProcess>();
    // This administrator is the account practicalFlags() logs in with.
    QVERIFY2(m_server->addUser(QStringLiteral("admin"), QStringLiteral("admin-secret"), true),
             qPrintable(m_server->errorString()));
}

// Set while a server serves the database: its next config reply has it.
void TestServerActivityTypes::settingShowsInTheConfigReply()
{
    // Only this test and olderDatabaseCountsEveryType start the server; the refusals run the
    // command against a database that no server serves.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    const QHash<QString, QString> before = practicalFlags(*m_server);
    // At least two types are needed so that changing one can be told apart from the others keeping
    // their value.
    QVERIFY(before.size() >= 2);
    QVERIFY(before.contains("Nachtfahrt"));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(it.value(), QStringLiteral("1"));

    // A separate process writes to the database while the server is running; the next config reply
    // must show the change without a restart.
    const Run marked = run(
        {"activity-type", "--db", m_server->database(), "--name", "Nachtfahrt", "--practical", "no"});
    QVERIFY2(marked.exitCode == 0, marked.err.constData());
    // Expected reply: the flags from before with only Nachtfahrt changed to "0".
    QHash<QString, QString> expected = before;
    expected["Nachtfahrt"] = QStringLiteral("0");
    QCOMPARE(practicalFlags(*m_server), expected);

    const Run list = run({"activity-type", "--db", m_server->database()});
    QCOMPARE(list.exitCode, 0);
    // The listing has one line per type, so its line count equals the number of types in the
    // config reply.
    QCOMPARE(list.out.count('\n'), before.size());
    // The name is padded to 25 columns before the state: "Nachtfahrt" has 10 letters, so 15 spaces
    // follow it.
    QVERIFY2(list.out.contains(QByteArray(QByteArray("Nachtfahrt").leftJustified(25, ' ') + "not practical\n")),
             list.out.constData());
    QVERIFY2(list.out.contains(QByteArray(QByteArray("Autobahnfahrten").leftJustified(25, ' ') + "practical\n")),
             list.out.constData());

    // Setting it back to yes must restore exactly the reply from before.
    const Run back = run({"activity-type", "--db", m_server->database(), "--name", "Nachtfahrt", "--practical", "yes"});
    QVERIFY2(back.exitCode == 0, back.err.constData());
    QCOMPARE(practicalFlags(*m_server), before);
}

void TestServerActivityTypes::refusals_data()
{
    // Exit code 1 for a name that matches no appointment type, 2 for wrong or missing options;
    // reason is a piece of the error line.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addRow("unknown name") << QStringList{"--name", "Theorie", "--practical", "no"} << 1
                                  << "no appointment type named 'Theorie'";
    // Fahrstunde is a lesson type, a different config list, so it must not be found among
    // appointment types.
    QTest::addRow("name of another list")
        << QStringList{"--name", "Fahrstunde", "--practical", "no"} << 1 << "no appointment type named 'Fahrstunde'";
    QTest::addRow("neither yes nor no") << QStringList{"--name", "Nachtfahrt", "--practical", "0"} << 2 << "yes or no";
    QTest::addRow("name without setting") << QStringList{"--name", "Nachtfahrt"} << 2 << "--practical";
    QTest::addRow("setting without name") << QStringList{"--practical", "no"} << 2 << "--name";
    // A name of only a space counts as empty.
    QTest::addRow("blank name") << QStringList{"--name", " ", "--practical", "no"} << 2 << "empty";
}

// Refused with one line on standard error, and nothing changed.
void TestServerActivityTypes::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const Run r = run(QStringList{"activity-type", "--db", m_server->database()} + args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    // Exactly one line on standard error.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("kelvra-server: activity-type: ") && r.err.contains(reason.toUtf8()), r.err.constData());
    // In a fresh database every type is practical, so no "not practical" in the listing shows the
    // refused command changed nothing.
    QVERIFY(!run({"activity-type", "--db", m_server->database()}).out.contains("not practical"));
}

// A database of the schema before the setting: the server adds it, and every
// type counts as it did.
void TestServerActivityTypes::olderDatabaseCountsEveryType()
{
    const QString connection = QStringLiteral("older");
    {
        // The query and the connection handle live in this block so that both are gone before
        // removeDatabase() is called below.
        QVERIFY(m_server->openSql(connection));
        QSqlQuery q(QSqlDatabase::database(connection));
        // Version 4 brought the setting; later versions are undone first
        // (version 8 rebuilt tables, which does no harm when done again).
        QVERIFY(q.exec("DROP TABLE appointment_history"));
        QVERIFY(q.exec("DROP INDEX appointments_deleted"));
        for (const char *table : {"appointments", "students", "plates", "users"}) {
            for (const char *column : {"version", "changed_by", "changed_at"})
                QVERIFY(q.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(table, column)));
        }
        QVERIFY(q.exec("ALTER TABLE appointments DROP COLUMN deleted_at"));
        QVERIFY(q.exec("ALTER TABLE appointments DROP COLUMN deleted_by"));
        QVERIFY(q.exec("DROP TABLE device_proofs"));
        QVERIFY(q.exec("DROP TABLE phone_writes"));
        QVERIFY(q.exec("DROP TABLE phone_sessions"));
        QVERIFY(q.exec("DROP TABLE login_address_failures"));
        // Removes the setting itself; the steps before it undo what the later schema versions
        // added.
        QVERIFY(q.exec("ALTER TABLE activity_types DROP COLUMN practical"));
        // Set to the version before the setting, so the server migrates from there when it starts.
        QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = 3")));
    }
    QSqlDatabase::removeDatabase(connection);

    // Starting runs the migrations on the rolled-back database.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    const QHash<QString, QString> flags = practicalFlags(*m_server);
    QVERIFY(flags.size() >= 2);
    for (auto it = flags.cbegin(); it != flags.cend(); ++it)
        QVERIFY2(it.value() == QStringLiteral("1"), qPrintable(it.key() + u'=' + it.value()));
    // The setting works on the migrated database just as on a new one.
    const Run marked = run(
        {"activity-type", "--db", m_server->database(), "--name", "Nachtfahrt", "--practical", "no"});
    QVERIFY2(marked.exitCode == 0, marked.err.constData());
    QCOMPARE(practicalFlags(*m_server).value("Nachtfahrt"), QStringLiteral("0"));
}

// Builds main() with a QCoreApplication: no GUI is needed.
QTEST_GUILESS_MAIN(TestServerActivityTypes)
#include "tst_server_activity_types.moc"
