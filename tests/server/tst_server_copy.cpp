// kelvra-server copy: a demo school from SQLite to PostgreSQL and back comes
// out row for row the same (ids, password hashes, tokens, the counter), is
// served from either engine, and goes on numbering new rows after the copied
// ones. A target that holds a school is left alone.

#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

using namespace endpoint;

namespace {

using Run = ServerProcess::Run;
Run run(const QStringList &args, const QByteArray &input = {})
{
    return ServerProcess::runCommand(args, input);
}

// Every row of every table of a school, as text, in a fixed order.
QStringList dump(const ServerProcess &server)
{
    static const char *const tables[][2] = {
        {"user_types", "id, name"},
        {"users", "id, name, user_type_id, password_hash, version, changed_by, changed_at"},
        {"tokens", "token_hash, user_id, created_at, last_used_at"},
        {"device_proofs", "id, proof_hash, user_id, issued_at, checks"},
        {"students", "id, name, version, changed_by, changed_at"},
        {"plates", "id, plate, version, changed_by, changed_at"},
        {"lesson_types", "id, name, icon"},
        {"activity_types", "id, name, color, icon, practical"},
        {"meeting_places", "id, name, icon"},
        {"durations", "id, minutes"},
        {"appointments", "id, student_id, day, start_time, minutes, lesson_type_id, activity_type_id, user_id,"
                         " meeting_place_id, note, paid, version, changed_by, changed_at, deleted_at, deleted_by"},
        {"appointment_history", "appointment_id, line, at, user_id, user_name, action, owner_id, changes"},
        {"counters", "name, value"},
        {"schema_version", "version"},
    };
    QStringList rows;
    const QString connection = QStringLiteral("dump");
    {
        if (!server.openSql(connection))
            return {QStringLiteral("cannot open")};
        for (const auto &table : tables) {
            QSqlQuery q(QSqlDatabase::database(connection));
            if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
                            .arg(QLatin1String(table[1]), QLatin1String(table[0]))))
                rows << QStringLiteral("cannot read %1").arg(QLatin1String(table[0]));
            while (q.next()) {
                QStringList values;
                for (int i = 0; i < q.record().count(); ++i)
                    values << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
                rows << QLatin1String(table[0]) + u": " + values.join(u'|');
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

} // namespace

class TestServerCopy final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripOfADemoSchool();
};

void TestServerCopy::roundTripOfADemoSchool()
{
    ServerProcess original(ServerProcess::Engine::Sqlite);
    const Run demo = run({"demo", "--db", original.database()});
    QCOMPARE(demo.exitCode, 0);
    const auto match = QRegularExpression(QStringLiteral("^\\s*admin\\s+(\\S+)\\s+\\(administrator\\)$"),
                                          QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(demo.out));
    QVERIFY(match.hasMatch());
    const QString password = match.captured(1);
    // A signed-in client, and a counter that has moved.
    QVERIFY(original.start());
    const ApiClient first(original.baseUrl(), ServerProcess::caFile());
    const QString token = first.login("admin", password);
    QVERIFY(!token.isEmpty());
    // History, a deleted appointment kept, and the newest student deleted,
    // whose id is never given again.
    QVERIFY(first.post(kDeleteEvent, {{"token", token}, {"id", "1"}}).successful());
    const QString gone =
        first.post(kAddStudent, {{"token", token}, {"studentname", "Vergangen"}}).object()["student_id"].toString();
    QVERIFY(first.post(kDeleteStudent, {{"token", token}, {"id", gone}}).successful());
    QVERIFY(original.stop());
    const QStringList school = dump(original);
    QVERIFY(school.size() > 100);

    ServerProcess onPostgresql(ServerProcess::Engine::Postgresql);
    const Run there = run({"copy", "--from", original.database(), "--to", onPostgresql.database()});
    QVERIFY2(there.exitCode == 0, there.err.constData());
    QCOMPARE(dump(onPostgresql), school);

    ServerProcess back(ServerProcess::Engine::Sqlite);
    const Run home = run({"copy", "--from", onPostgresql.database(), "--to", back.database()});
    QVERIFY2(home.exitCode == 0, home.err.constData());
    QCOMPARE(dump(back), school);

    // A school that is there already is not overwritten.
    const Run again = run({"copy", "--from", back.database(), "--to", onPostgresql.database()});
    QVERIFY(again.exitCode != 0);
    QVERIFY2(again.err.contains("already holds a school"), again.err.constData());
    QCOMPARE(dump(onPostgresql), school);

    // Served from the copies: the old token and password still work, and new
    // rows are numbered after the copied ones.
    for (ServerProcess *copy : {&onPostgresql, &back}) {
        QVERIFY2(copy->start(), qPrintable(copy->errorString()));
        const ApiClient client(copy->baseUrl(), ServerProcess::caFile());
        QVERIFY(!client.post(kNotify, {{"token", token}}).invalidToken());
        QVERIFY(!client.login("admin", password).isEmpty());
        const ApiReply added = client.post(kAddStudent, {{"token", token}, {"studentname", "Neu"}});
        QVERIFY(added.successful());
        QCOMPARE(added.object()["student_id"].toString(), QString::number(gone.toLongLong() + 1));
        QCOMPARE(client.post("/api/eventhistory/index.php", {{"token", token}, {"id", "1"}})
                     .array()
                     .first()["action"]
                     .toString(),
                 QStringLiteral("deleted"));
        QVERIFY(client.post("/api/restoreevent/index.php", {{"token", token}, {"id", "1"}}).successful());
        QVERIFY(copy->stop());
    }
}

QTEST_GUILESS_MAIN(TestServerCopy)
#include "tst_server_copy.moc"
