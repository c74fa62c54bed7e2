// Backups of a served database, restores, the lock a server holds on its
// database, and the version the server reports.

#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"

#include "kelvra_version.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace endpoint;

namespace {

using Run = ServerProcess::Run;
// Passes args and the optional input unchanged to ServerProcess::runCommand; the tests read
// exitCode, out and err from the Run it returns.
Run run(const QStringList &args, const QByteArray &input = {})
{
    return ServerProcess::runCommand(args, input);
}

// Returns the SHA-256 of the whole file, or an empty QByteArray when the file cannot be opened.
// Two unreadable results therefore compare equal.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// What a database file holds, read with a connection of its own.
struct Contents {
    QString integrity;
    // Every name in the students table; empty if the SELECT failed.
    QSet<QString> students;
    QSet<QString> users;
    // Text of the last error seen. An empty value means the open and both SELECTs succeeded.
    QString error;
};

Contents readDatabase(const QString &path)
{
    // The counter gives each call its own connection name (read-1, read-2, …), because a
    // QSqlDatabase connection name may be used only once at a time.
    static int serial = 0;
    const QString name = QStringLiteral("read-%1").arg(++serial);
    Contents contents;
    {
        // db and q live in an inner scope, so they are destroyed before removeDatabase; otherwise
        // Qt reports the connection as still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // The database is opened read-only, so reading it cannot change the file or its hash.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            contents.error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next())
                contents.integrity = q.value(0).toString();
            // When the SELECT fails, q.next() is false at once, so the loop adds nothing and only
            // error records the failure.
            if (!q.exec(QStringLiteral("SELECT name FROM students")))
                contents.error = q.lastError().text();
            while (q.next())
                contents.students.insert(q.value(0).toString());
            if (!q.exec(QStringLiteral("SELECT name FROM users")))
                contents.error = q.lastError().text();
            while (q.next())
                contents.users.insert(q.value(0).toString());
        }
    }
    // The connection is dropped only now, after every handle to it has left scope.
    QSqlDatabase::removeDatabase(name);
    return contents;
}

// Adds students through the API from a thread of its own until stopped, and
// keeps the names the server acknowledged.
class Writer final {
public:
    // The thread starts at once and posts students named "<prefix> 0", "<prefix> 1", … until
    // stop() is called. Acknowledged names are kept in order, and refusals are only counted.
    Writer(QUrl base, QString token, QString prefix)
    {
        m_thread.reset(QThread::create([this, base, token, prefix] {
            // The client is created inside the thread, so it is made and used on that thread only.
            const ApiClient client(base, {});
            for (int i = 0; !m_stop; ++i) {
                const QString name = QStringLiteral("%1 %2").arg(prefix).arg(i);
                if (client.post(kAddStudent, {{"token", token}, {"studentname", name}}).successful()) {
                    // acknowledged() reads the list from the test thread while this thread appends
                    // to it, so both sides take m_mutex.
                    const QMutexLocker lock(&m_mutex);
                    m_acknowledged.append(name);
                } else {
                    ++m_failures;
                }
            }
        }));
        m_thread->start();
    }
    // The destructor joins the thread even when a QVERIFY returns early, so the thread never
    // outlives the members it uses.
    ~Writer() { stop(); }
    void stop()
    {
        // The request in flight finishes before the loop sees the flag. A second call is harmless,
        // because waiting on a finished QThread returns at once.
        m_stop = true;
        m_thread->wait();
    }
    // Returns a copy taken under the lock, so the caller can iterate it while the writer keeps
    // adding.
    QStringList acknowledged() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_acknowledged;
    }
    int failures() const { return m_failures; }

private:
    std::unique_ptr<QThread> m_thread;
    // Atomic because the test thread sets it while the writer thread reads it on every loop.
    std::atomic<bool> m_stop = false;
    // Atomic, so failures() can be read without taking m_mutex.
    std::atomic<int> m_failures = 0;
    mutable QMutex m_mutex;
    QStringList m_acknowledged;
};

} // namespace

// Each slot starts its own ServerProcess instances and works in its own temporary directory.
class TestServerBackup final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function and every data row. Replacing m_dir deletes
    // the previous directory and gives each run an empty one.
    void init();
    void versionIsTheProjects();
    void help_data();
    void help();
    void refusals_data();
    void refusals();
    void backupDuringWritesKeepsEveryAcknowledgedWrite();
    void restoreRefusesADatabaseInUse();
    void historyAndIdsSurviveARestore();
    void restoreRefusesAnUnfitBackup_data();
    void restoreRefusesAnUnfitBackup();
    void restoreKeepsTheOwnerOfTheReplacedDatabase();
    void targetsInUseAreRefused_data();
    void targetsInUseAreRefused();
    void linksAndOldFilesAreReplaced_data();
    void linksAndOldFilesAreReplaced();
    void companionFilesAreNeverTargets_data();
    void companionFilesAreNeverTargets();
    void dailyBackupKeepsTheNewestCopies_data();
    void dailyBackupKeepsTheNewestCopies();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Resolves a name inside the current run's temporary directory.
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void TestServerBackup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// --version prints CMake's project version; serve logs it when it starts.
void TestServerBackup::versionIsTheProjects()
{
    const Run r = run({"--version"});
    QCOMPARE(r.exitCode, 0);
    // The adjacent literals join into one string: the program name, a space, the version, and a
    // single newline.
    QCOMPARE(r.out, QByteArray("kelvra-server " KELVRA_VERSION "\n"));

    ServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The log is printed when the check fails, so the actual start-up line can be seen.
    QVERIFY2(server.log().contains("version " KELVRA_VERSION), server.log().constData());
}

void TestServerBackup::help_data()
{
    // mentions lists words that must appear in the help text; each is checked as a plain
    // substring.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("mentions");
    QTest::addRow("overview") << QStringList{"--help"} << QStringList{"backup", "restore", "--version"};
    QTest::addRow("backup") << QStringList{"backup", "--help"} << QStringList{"--db", "--to"};
    QTest::addRow("restore") << QStringList{"restore", "--help"} << QStringList{"--from", "--db"};
}

void TestServerBackup::help()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, mentions);
    const Run r = run(args);
    QCOMPARE(r.exitCode, 0);
    for (const QString &option : mentions)
        QVERIFY2(r.out.contains(option.toUtf8()), r.out.constData());
}

// Bad arguments end with exit code 2, what cannot be done with 1; always one
// line on standard error, and nothing is written.
void TestServerBackup::refusals_data()
{
    // @DB, @OUT and @DIR are placeholders for paths that exist only at run time; refusals replaces
    // them. reason is a substring expected in the error line.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addRow("backup without --to") << QStringList{"backup", "--db", "@DB"} << 2 << "--to";
    QTest::addRow("backup without --db") << QStringList{"backup", "--to", "@OUT"} << 2 << "--db";
    QTest::addRow("backup with a stray argument")
        << QStringList{"backup", "--db", "@DB", "--to", "@OUT", "x"} << 2 << "'x'";
    QTest::addRow("backup with an unknown option") << QStringList{"backup", "--db", "@DB", "--now"} << 2 << "now";
    QTest::addRow("restore without --db") << QStringList{"restore", "--from", "@OUT"} << 2 << "--db";
    QTest::addRow("restore without --from") << QStringList{"restore", "--db", "@DB"} << 2 << "--from";
    // The rows from here on are well formed but cannot be carried out, so they expect exit code 1
    // rather than 2.
    QTest::addRow("backup of a missing database")
        << QStringList{"backup", "--db", "@DIR/none.db", "--to", "@OUT"} << 1 << "does not exist";
    QTest::addRow("backup onto the database") << QStringList{"backup", "--db", "@DB", "--to", "@DB"} << 1 << "itself";
    QTest::addRow("backup into a missing folder")
        << QStringList{"backup", "--db", "@DB", "--to", "@DIR/no/such/folder/b.db"} << 1 << "folder";
    QTest::addRow("backup onto a folder") << QStringList{"backup", "--db", "@DB", "--to", "@DIR"} << 1 << "folder";
    QTest::addRow("restore from the database")
        << QStringList{"restore", "--from", "@DB", "--db", "@DB"} << 1 << "itself";
}

void TestServerBackup::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    // The server is never started here; only its database file is used as a backup source or a
    // restore target.
    ServerProcess school;
    QVERIFY(school.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true));
    // Hashed before the command runs, to prove afterwards that the database was not written.
    const QByteArray before = fileHash(school.dbPath());
    args.replaceInStrings(QStringLiteral("@DB"), school.dbPath());
    // @OUT always names out.db, which must still not exist after the refusal.
    args.replaceInStrings(QStringLiteral("@OUT"), path(QStringLiteral("out.db")));
    args.replaceInStrings(QStringLiteral("@DIR"), m_dir->path());
    const Run r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    // Exactly one newline on standard error means exactly one line of message.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("kelvra-server: ") && r.err.contains(reason.toUtf8()), r.err.constData());
    // No refusal may leave out.db behind, not even a partial one.
    QVERIFY(!QFile::exists(path(QStringLiteral("out.db"))));
    QCOMPARE(fileHash(school.dbPath()), before);
}

// Two writers keep adding students while backups are taken: each backup is
// whole, and holds every student the server had acknowledged before it began.
void TestServerBackup::backupDuringWritesKeepsEveryAcknowledgedWrite()
{
    ServerProcess server;
    QVERIFY(server.addDemoSchool());
    QVERIFY(server.addUser(QStringLiteral("backup-admin"), QStringLiteral("secret"), true));
    // The test waits for the server to be up before taking a token, because the writers need a
    // valid token from their first request.
    QVERIFY2(server.start(ServerProcess::Transport::PlainHttp), qPrintable(server.errorString()));
    const QString token = ApiClient(server.baseUrl(), {})
                              .login(QStringLiteral("backup-admin"), QStringLiteral("secret"));
    QVERIFY(!token.isEmpty());

    // Both writers start posting as soon as they are constructed and keep going through all three
    // backups.
    Writer first(server.baseUrl(), token, QStringLiteral("Erster"));
    Writer second(server.baseUrl(), token, QStringLiteral("Zweiter"));
    qsizetype acknowledgedAtLastBackup = 0;
    // Each round waits for at least 20 more acknowledged students than the previous backup saw.
    // For example, if round 0 backs up at 27 names, round 1 waits for 47.
    for (int round = 0; round < 3; ++round) {
        // Let some writes land between the backups.
        QTRY_VERIFY_WITH_TIMEOUT(
            first.acknowledged().size() + second.acknowledged().size() >= acknowledgedAtLastBackup + 20, 30'000);
        // Only names acknowledged before the backup started must be in it; writes that land during
        // the backup may be in it or not.
        const QStringList before = first.acknowledged() + second.acknowledged();
        acknowledgedAtLastBackup = before.size();
        const QString target = path(QStringLiteral("backup-%1.db").arg(round));
        const Run r = run({"backup", "--db", server.dbPath(), "--to", target});
        QVERIFY2(r.exitCode == 0, r.err.constData());

        const Contents copy = readDatabase(target);
        QVERIFY2(copy.error.isEmpty(), qPrintable(copy.error));
        QCOMPARE(copy.integrity, QStringLiteral("ok"));
        // Any missing name is reported along with the backup it is missing from.
        for (const QString &name : before)
            QVERIFY2(copy.students.contains(name), qPrintable(name + QStringLiteral(" is missing from ") + target));
        // A backup is one file: no write-ahead log beside it.
        QVERIFY(!QFile::exists(target + QStringLiteral("-wal")));
    }
    first.stop();
    second.stop();
    // No add was refused while the backups ran.
    QCOMPARE(first.failures() + second.failures(), 0);
}

// While a server serves the database, restore and a second server are
// refused and nothing changes; once it stopped, the backup is restored and
// served.
void TestServerBackup::restoreRefusesADatabaseInUse()
{
    ServerProcess server;
    QVERIFY(server.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true));
    QVERIFY2(server.start(ServerProcess::Transport::PlainHttp), qPrintable(server.errorString()));
    // The lambda logs in again on every call and reads baseUrl anew, so it still works after the
    // server has been stopped and started again.
    const auto students = [&server] {
        const ApiClient client(server.baseUrl(), {});
        const QString token = client.login(QStringLiteral("admin"), QStringLiteral("secret"));
        QStringList names;
        for (const auto &student : client.post(kConfig, {{"token", token}}).object()["students"].toArray())
            names << student.toObject()["student_name"].toString();
        return names;
    };
    const auto addStudent = [&server](const QString &name) {
        const ApiClient client(server.baseUrl(), {});
        const QString token = client.login(QStringLiteral("admin"), QStringLiteral("secret"));
        return client.post(kAddStudent, {{"token", token}, {"studentname", name}}).successful();
    };
    QVERIFY(addStudent(QStringLiteral("Vorher")));
    const QString backup = path(QStringLiteral("school-backup.db"));
    // The backup holds "Vorher" only; "Nachher" is added after it.
    QCOMPARE(run({"backup", "--db", server.dbPath(), "--to", backup}).exitCode, 0);
    QVERIFY(addStudent(QStringLiteral("Nachher")));

    const Run refused = run({"restore", "--from", backup, "--db", server.dbPath()});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err.count('\n'), 1);
    QVERIFY2(refused.err.contains("in use"), refused.err.constData());
    // The refused restore left the served data alone: "Nachher" is still listed.
    QVERIFY(students().contains(QStringLiteral("Nachher")));

    // Port 0 leaves the choice of port open, so the only thing that can make this server fail is
    // the database being in use.
    const Run secondServer = run({"serve", "--db", server.dbPath(), "--listen", "127.0.0.1:0"});
    QCOMPARE(secondServer.exitCode, 1);
    QVERIFY2(secondServer.err.contains("in use"), secondServer.err.constData());
    QVERIFY(!secondServer.out.contains("listening"));
    QVERIFY(students().contains(QStringLiteral("Nachher")));

    QVERIFY(server.stop());
    // With the server stopped, the same restore that was refused now succeeds.
    const Run restored = run({"restore", "--from", backup, "--db", server.dbPath()});
    QVERIFY2(restored.exitCode == 0, restored.err.constData());
    QVERIFY2(server.start(ServerProcess::Transport::PlainHttp), qPrintable(server.errorString()));
    const QStringList after = students();
    QVERIFY(after.contains(QStringLiteral("Vorher")));
    // The restored database is the backup's: "Vorher" is back and "Nachher" is gone.
    QVERIFY(!after.contains(QStringLiteral("Nachher")));
}

// A backup holds the appointments' history, the deleted ones kept, and the
// highest id each table gave: restored, none of it is lost and no id is
// given twice.
void TestServerBackup::historyAndIdsSurviveARestore()
{
    ServerProcess server;
    QVERIFY(server.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true));
    QVERIFY2(server.start(ServerProcess::Transport::PlainHttp), qPrintable(server.errorString()));
    // Held in a unique_ptr so a new client can replace it after the server restarts.
    std::unique_ptr<ApiClient> client = std::make_unique<ApiClient>(server.baseUrl(), QString());
    QString adminId;
    // adminId receives the admin's user id, which the appointment below needs as its user_id.
    QString token = client->login(QStringLiteral("admin"), QStringLiteral("secret"), &adminId);
    const QString student =
        client->post(kAddStudent, {{"token", token}, {"studentname", "Bleibt"}}).object()["student_id"].toString();
    const QString id = client
                           ->post(kAddEvent, {{"token", token},
                                              {"student_id", student},
                                              {"activities_date", "2030-04-02"},
                                              {"activities_hour", "08:00:00"},
                                              {"activities_time", "45"},
                                              {"activity_type_id", "1"},
                                              {"lesson_type_id", "1"},
                                              {"user_id", adminId},
                                              {"meeting_place_id", "1"},
                                              {"info", ""},
                                              {"activity_payment", "0"}})
                           .object()["activities_id"]
                           .toString();
    QVERIFY(!id.isEmpty());
    // The appointment is deleted before the backup, so its history holds both a creation and a
    // deletion.
    QVERIFY(client->post(kDeleteEvent, {{"token", token}, {"id", id}}).successful());
    // The student added here and then deleted holds the highest student id, and no row keeps it
    // after the delete.
    const QString gone =
        client->post(kAddStudent, {{"token", token}, {"studentname", "Geht"}}).object()["student_id"].toString();
    QVERIFY(client->post(kDeleteStudent, {{"token", token}, {"id", gone}}).successful());
    const QByteArray history = client->post("/api/eventhistory/index.php", {{"token", token}, {"id", id}}).body;
    QVERIFY(history.contains("\"deleted\"") && history.contains("\"created\""));

    const QString backup = path(QStringLiteral("history-backup.db"));
    QCOMPARE(run({"backup", "--db", server.dbPath(), "--to", backup}).exitCode, 0);
    QVERIFY(server.stop());
    const Run restored = run({"restore", "--from", backup, "--db", server.dbPath()});
    QVERIFY2(restored.exitCode == 0, restored.err.constData());
    QVERIFY2(server.start(ServerProcess::Transport::PlainHttp), qPrintable(server.errorString()));
    client = std::make_unique<ApiClient>(server.baseUrl(), QString());
    token = client->login(QStringLiteral("admin"), QStringLiteral("secret"));
    // The history after the restore must be byte-for-byte the same as before the backup.
    QCOMPARE(client->post("/api/eventhistory/index.php", {{"token", token}, {"id", id}}).body, history);
    // The deleted appointment can still be brought back, so the restore kept the deleted row and
    // not only its history.
    QVERIFY(client->post("/api/restoreevent/index.php", {{"token", token}, {"id", id}}).successful());
    // The next student id continues after the deleted one: if "Geht" got 2, "Neu" must get 3, not
    // 2, even though no row with id 2 is left.
    QCOMPARE(client->post(kAddStudent, {{"token", token}, {"studentname", "Neu"}}).object()["student_id"].toString(),
             QString::number(gone.toLongLong() + 1));
}

void TestServerBackup::restoreRefusesAnUnfitBackup_data()
{
    // kind chooses how unfit.db is made. "missing" makes nothing at all, so the file does not
    // exist.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addRow("missing file") << "missing"
                                  << "does not exist";
    QTest::addRow("text file") << "text"
                               << "integrity check";
    QTest::addRow("damaged pages") << "damaged"
                                   << "integrity check";
    QTest::addRow("another program's database") << "foreign"
                                                << "not a kelvra database";
    QTest::addRow("from a newer server") << "newer"
                                         << "newer";
}

// A backup that is not whole, or not ours, never replaces anything.
void TestServerBackup::restoreRefusesAnUnfitBackup()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    ServerProcess school;
    QVERIFY(school.addDemoSchool());
    const QString from = path(QStringLiteral("unfit.db"));
    if (kind == u"text") {
        QFile file(from);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // About 11 KB of text with no database format at all.
        file.write(QByteArray("Termine der Fahrschule\n").repeated(500));
    } else if (kind == u"damaged") {
        // The damaged file starts as a valid backup, so only the overwritten bytes make it unfit.
        QCOMPARE(run({"backup", "--db", school.dbPath(), "--to", from}).exitCode, 0);
        QFile file(from);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The file is counted in 4096-byte steps. For a 40960-byte file that is 10 steps, so 512
        // bytes of 0xff go at offset 5 × 4096 = 20480.
        const qint64 pages = file.size() / 4096;
        // With more than 4 steps, pages / 2 is at least 2, so the overwrite never lands in the
        // first step, where the file header is.
        QVERIFY(pages > 4);
        QVERIFY(file.seek(pages / 2 * 4096));
        file.write(QByteArray(512, '\xff'));
    } else if (kind == u"foreign" || kind == u"newer") {
        // "newer" bumps the version of a real backup to 99, while "foreign" is a fresh SQLite file
        // that holds only an unrelated table.
        if (kind == u"newer")
            QCOMPARE(run({"backup", "--db", school.dbPath(), "--to", from}).exitCode, 0);
        {
            // The connection is named after kind and closes when the inner scope ends, before
            // removeDatabase drops it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kind);
            db.setDatabaseName(from);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(kind == u"newer" ? QStringLiteral("UPDATE schema_version SET version = 99")
                                            : QStringLiteral("CREATE TABLE recipes (name TEXT)")));
        }
        QSqlDatabase::removeDatabase(kind);
    }
    const QByteArray before = fileHash(school.dbPath());
    const Run r = run({"restore", "--from", from, "--db", school.dbPath()});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
    // The refused restore left the target database byte for byte as it was.
    QCOMPARE(fileHash(school.dbPath()), before);
}

// Root restores the database of a service that runs as a user of its own:
// the restored file must stay that user's, or the service cannot write.
void TestServerBackup::restoreKeepsTheOwnerOfTheReplacedDatabase()
{
    // Only root can chown files to another user, so the test is skipped for anyone else.
    if (::geteuid() != 0)
        QSKIP("needs root to hand files to another user");
    ServerProcess school;
    QVERIFY(school.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true));
    const QString backup = path(QStringLiteral("school-backup.db"));
    QCOMPARE(run({"backup", "--db", school.dbPath(), "--to", backup}).exitCode, 0);
    const QByteArray db = QFile::encodeName(school.dbPath());
    // The database is handed to a uid and gid that are not root's, with mode 0640. The restore
    // runs as root, so a new file would otherwise belong to root.
    QCOMPARE(::chown(db.constData(), 61234, 61235), 0);
    QCOMPARE(::chmod(db.constData(), 0640), 0);

    const Run r = run({"restore", "--from", backup, "--db", school.dbPath()});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    struct stat restored = {};
    QCOMPARE(::stat(db.constData(), &restored), 0);
    QCOMPARE(restored.st_uid, uid_t(61234));
    QCOMPARE(restored.st_gid, gid_t(61235));
    // Masking with 07777 keeps the permission bits plus the setuid, setgid and sticky bits, and
    // drops the file-type bits that st_mode also holds.
    QCOMPARE(restored.st_mode & 07777, mode_t(0640));
    // The restored file must be a sound database, not only carry the right owner.
    QCOMPARE(readDatabase(school.dbPath()).integrity, QStringLiteral("ok"));
}

// A database that a server or another process has open, or whose log lies
// beside it, is neither backed up onto nor restored: one line, exit code 1,
// and the database keeps what it had, whether or not the lock file is there.
void TestServerBackup::targetsInUseAreRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::addRow("backup onto a served database") << "backup"
                                                   << "served"
                                                   << "in use by a kelvra-server";
    QTest::addRow("backup onto a served database without its lock file") << "backup"
                                                                         << "served, lock file removed"
                                                                         << "in use by another process";
    QTest::addRow("backup onto a database with a -wal beside it") << "backup"
                                                                  << "-wal"
                                                                  << "-wal lies beside";
    QTest::addRow("backup onto a database with a -shm beside it") << "backup"
                                                                  << "-shm"
                                                                  << "-shm lies beside";
    QTest::addRow("backup onto a database another process writes") << "backup"
                                                                   << "written"
                                                                   << "in use by another process";
    QTest::addRow("restore onto a served database without its lock file") << "restore"
                                                                          << "served, lock file removed"
                                                                          << "in use by another process";
    QTest::addRow("restore onto a database another process writes") << "restore"
                                                                    << "written"
                                                                    << "in use by another process";
    QTest::addRow("restore through a link to a served database") << "restore"
                                                                 << "served, through a link"
                                                                 << "in use by another kelvra-server";
}

void TestServerBackup::targetsInUseAreRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, how);
    QFETCH(QString, reason);
    // other supplies the data written onto the target: its database as a backup source, and its
    // backup as a restore source.
    ServerProcess other;
    QVERIFY(other.addUser(QStringLiteral("other-admin"), QStringLiteral("pw"), true));
    const QString otherBackup = path(QStringLiteral("other.db"));
    QCOMPARE(run({"backup", "--db", other.dbPath(), "--to", otherBackup}).exitCode, 0);

    ServerProcess school;
    QVERIFY(school.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true));
    const QString database = school.dbPath();
    // named is the path given to the command. It differs from database only in the row that goes
    // through a link.
    QString named = database;
    // Taken first: closing a file drops the locks its process holds on it.
    const QByteArray before = fileHash(database);
    const QString writer = QStringLiteral("writer");
    // The guard runs on every way out of the slot: it rolls back the open transaction and drops
    // the connection, so no lock is held once the test ends.
    const auto closeWriter = qScopeGuard([&writer] {
        if (QSqlDatabase::contains(writer))
            QSqlDatabase::database(writer).rollback();
        QSqlDatabase::removeDatabase(writer);
    });
    if (how.startsWith(u"served")) {
        QVERIFY2(school.start(ServerProcess::Transport::PlainHttp), qPrintable(school.errorString()));
        if (how.endsWith(u"removed"))
            QVERIFY(QFile::remove(database + QStringLiteral(".lock")));
        if (how.endsWith(u"link")) {
            named = path(QStringLiteral("link.db"));
            // The link is made after the server has started, so the server still holds the
            // database under its real name.
            QVERIFY(QFile::link(database, named));
        }
    } else if (how.startsWith(u'-')) {
        // A 64-byte file of zeros under the companion's name, with no server or connection behind
        // it.
        QFile companion(database + how);
        QVERIFY(companion.open(QIODevice::WriteOnly));
        companion.write(QByteArray(64, '\0'));
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writer);
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // BEGIN IMMEDIATE takes the write lock at once; the uncommitted insert keeps this
        // connection writing until the guard rolls it back.
        QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO students (name) VALUES ('Unfertig')")));
    }

    // backup writes other's database onto named, while restore copies other's backup over named;
    // either would leave other-admin as the only user if it went through.
    const Run r = command == u"backup" ? run({"backup", "--db", other.dbPath(), "--to", named})
                                       : run({"restore", "--from", otherBackup, "--db", named});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());

    // A running server may write to its own file, so its hash is compared only when no server ran;
    // a served database is stopped instead so it can be read below.
    if (school.isRunning())
        QVERIFY(school.stop());
    else
        QCOMPARE(fileHash(database), before);
    // The companion file made for the row is removed before the database is read.
    if (how.startsWith(u'-'))
        QVERIFY(QFile::remove(database + how));
    const Contents after = readDatabase(database);
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
    // Only admin means the target still holds its own data; other-admin would mean it was
    // replaced.
    QCOMPARE(after.users, QSet<QString>{QStringLiteral("admin")});
    // Only the link row used a link, and that link must still be one; every other row named the
    // database directly.
    QVERIFY(QFileInfo(named).isSymLink() == how.endsWith(u"link"));
}

// An old backup is replaced; a link is followed, and the file it names is
// replaced while the link stays a link.
void TestServerBackup::linksAndOldFilesAreReplaced_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("link");
    QTest::addRow("backup onto an old backup") << "backup" << false;
    QTest::addRow("backup onto a link") << "backup" << true;
    QTest::addRow("restore onto a link") << "restore" << true;
}

void TestServerBackup::linksAndOldFilesAreReplaced()
{
    QFETCH(QString, command);
    QFETCH(bool, link);
    ServerProcess school;
    QVERIFY(school.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true));
    ServerProcess other;
    QVERIFY(other.addUser(QStringLiteral("other-admin"), QStringLiteral("pw"), true));
    // The target sits in a subfolder, so the leftover check below covers both the link's folder
    // and the file's folder.
    QDir(m_dir->path()).mkdir(QStringLiteral("real"));
    const QString real = path(QStringLiteral("real/school.db"));
    // The file starts as an older backup holding only other-admin.
    QCOMPARE(run({"backup", "--db", other.dbPath(), "--to", real}).exitCode, 0);
    QString named = real;
    if (link) {
        named = path(QStringLiteral("link.db"));
        // The link target is relative and resolves from the link's own folder, which is m_dir, so
        // it names m_dir/real/school.db.
        QVERIFY(QFile::link(QStringLiteral("real/school.db"), named));
    }

    // backup copies school's database onto named; restore reads the same database as its source
    // and replaces named.
    const Run r = command == u"backup" ? run({"backup", "--db", school.dbPath(), "--to", named})
                                       : run({"restore", "--from", school.dbPath(), "--db", named});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const Contents after = readDatabase(real);
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    // Only admin means the file behind the link now holds school's data.
    QCOMPARE(after.users, QSet<QString>{QStringLiteral("admin")});
    if (link) {
        QVERIFY(QFileInfo(named).isSymLink());
        // The link still points at the same file, which has been replaced in place.
        QCOMPARE(QFileInfo(named).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    }
    // Nothing left over beside the link or the file.
    const QStringList leftOver{QStringLiteral("*-wal"), QStringLiteral("*-shm"), QStringLiteral("*.part-*")};
    QCOMPARE(QDir(m_dir->path()).entryList(leftOver, QDir::Files), QStringList());
    QCOMPARE(QDir(path(QStringLiteral("real"))).entryList(leftOver, QDir::Files), QStringList());
}

// The files beside a database (its write-ahead log, shared-memory index,
// rollback journal, the server's lock file), and the database or one of them
// under another name, are never written as a backup nor read as one: one
// line, exit code 1, nothing written, whether or not a server runs. A
// backup written over a served database's log loses what the server
// acknowledged; one over its lock file lets a second server start.
void TestServerBackup::companionFilesAreNeverTargets_data()
{
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("link"); // "NAME>FILE": a hard link, "NAME->FILE": a symbolic link
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    // Backups of the database itself expect the error to name the companion's role ("write-ahead
    // log of the database"); backups of another school expect only the suffix to be named.
    const QStringList ownBackup{"backup", "--db", "@DB", "--to"};
    const QStringList otherBackup{"backup", "--db", "@OTHER", "--to"};
    QTest::addRow("backup onto the served database's -wal")
        << true << QString() << ownBackup + QStringList{"@DB-wal"} << "write-ahead log of the database";
    QTest::addRow("backup of another school onto the served -wal")
        << true << QString() << otherBackup + QStringList{"@DB-wal"} << "ends in \"-wal\"";
    QTest::addRow("backup onto the served lock file")
        << true << QString() << ownBackup + QStringList{"@DB.lock"} << "lock file of the database";
    QTest::addRow("backup of another school onto the served lock file")
        << true << QString() << otherBackup + QStringList{"@DB.lock"} << "ends in \".lock\"";
    QTest::addRow("backup onto the -wal of a stopped database")
        << false << QString() << ownBackup + QStringList{"@DB-wal"} << "write-ahead log of the database";
    QTest::addRow("backup onto the -shm of a stopped database")
        << false << QString() << otherBackup + QStringList{"@DB-shm"} << "ends in \"-shm\"";
    QTest::addRow("backup onto a -journal")
        << false << QString() << otherBackup + QStringList{"@DIR/elsewhere.db-journal"} << "ends in \"-journal\"";
    // The hard link has a new name but is the same file as the database, so the refusal must look
    // past the name.
    QTest::addRow("backup onto a hard link of the database")
        << false << "@DIR/hard.db>@DB" << ownBackup + QStringList{"@DIR/hard.db"} << "the database itself";
    QTest::addRow("backup onto a hard link of the served -wal")
        << true << "@DIR/hard.db>@DB-wal" << ownBackup + QStringList{"@DIR/hard.db"}
        << "write-ahead log of the database";
    QTest::addRow("backup onto a symbolic link to the served -wal")
        << true << "@DIR/link.db->@DB-wal" << ownBackup + QStringList{"@DIR/link.db"} << "-wal";
    QTest::addRow("restore onto the served database's -wal")
        << true << QString() << QStringList{"restore", "--from", "@SAVED", "--db", "@DB-wal"} << "ends in \"-wal\"";
    QTest::addRow("restore from a file named like a -wal")
        << false << "@DIR/saved.db-wal>@SAVED" << QStringList{"restore", "--from", "@DIR/saved.db-wal", "--db", "@DB"}
        << "ends in \"-wal\"";
}

void TestServerBackup::companionFilesAreNeverTargets()
{
    QFETCH(bool, served);
    QFETCH(QString, link);
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    ServerProcess other;
    QVERIFY(other.addUser(QStringLiteral("other-admin"), QStringLiteral("pw"), true));
    // saved is a sound backup of other; it is the @SAVED source and the target of one hard link.
    const QString saved = path(QStringLiteral("saved.db"));
    QCOMPARE(run({"backup", "--db", other.dbPath(), "--to", saved}).exitCode, 0);
    ServerProcess school;
    QVERIFY(school.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true));
    const QString database = school.dbPath();
    // "@DB" is replaced first, so "@DB-wal" becomes the database path followed by "-wal"; "@DIR"
    // does not contain "@DB", so the two never collide.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("@DB"), database)
            .replace(QStringLiteral("@OTHER"), other.dbPath())
            .replace(QStringLiteral("@SAVED"), saved)
            .replace(QStringLiteral("@DIR"), m_dir->path());
    };
    const auto addStudent = [&school](const QString &name) {
        const ApiClient client(school.baseUrl(), {});
        const QString token = client.login(QStringLiteral("admin"), QStringLiteral("secret"));
        return client.post(kAddStudent, {{"token", token}, {"studentname", name}}).successful();
    };
    if (served) {
        QVERIFY2(school.start(ServerProcess::Transport::PlainHttp), qPrintable(school.errorString()));
        QVERIFY(addStudent(QStringLiteral("Vorher")));
        // Adding a student through the running server must leave a -wal file beside the database,
        // so the -wal rows have a real log to aim at.
        QVERIFY(QFile::exists(database + QStringLiteral("-wal")));
    }
    if (!link.isEmpty()) {
        // A symbolic spec also contains ">", so "->" is tested first. "@DIR/hard.db>@DB" splits on
        // ">" into the new name and the existing file, in that order.
        const bool symbolic = link.contains(QStringLiteral("->"));
        const QStringList ends = expand(link).split(symbolic ? QStringLiteral("->") : QStringLiteral(">"));
        // QFile::link and ::link both take the existing file first and the new name second, so
        // ends[1] comes before ends[0].
        QVERIFY(symbolic ? QFile::link(ends[1], ends[0])
                         : ::link(QFile::encodeName(ends[1]).constData(), QFile::encodeName(ends[0]).constData()) == 0);
    }
    // Every file there, but those a running server writes (its log, the
    // database's log and index).
    const auto looked = [&] {
        QHash<QString, QByteArray> files;
        // The two folders may be the same one; the hash is then inserted twice under the same
        // path.
        for (const QString &folder : {m_dir->path(), QFileInfo(database).absolutePath()}) {
            for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files)) {
                const QString name = file.fileName();
                // .log files are always skipped, and -wal and -shm are skipped only while a server
                // runs, because those files change on their own.
                if (name.endsWith(QStringLiteral(".log"))
                    || (served && (name.endsWith(QStringLiteral("-wal")) || name.endsWith(QStringLiteral("-shm")))))
                    continue;
                // Files are keyed by absolute path, so a file that appears, disappears or changes
                // makes the two snapshots differ.
                files.insert(file.absoluteFilePath(), fileHash(file.absoluteFilePath()));
            }
        }
        return files;
    };
    const QHash<QString, QByteArray> before = looked();

    for (QString &arg : args)
        arg = expand(arg);
    const Run r = run(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("kelvra-server: ") && r.err.contains(reason.toUtf8()), r.err.constData());
    // No file in either folder was created, removed or changed by the refused command.
    QCOMPARE(looked(), before);

    if (served) {
        // The server still holds its database: a second one is refused.
        const Run second = run({"serve", "--db", database, "--listen", "127.0.0.1:0"});
        // The refused command left the server's lock in place, so a second server is turned away.
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.contains("in use"), second.err.constData());
        // What it acknowledged survives a crash.
        QVERIFY(addStudent(QStringLiteral("Nachher")));
        // A kill allows no clean shutdown, so "Nachher" must already be durable in the database
        // and its log.
        school.kill();
    }
    const QString check = path(QStringLiteral("check.db"));
    // The database is read through a fresh backup of it, so the check sees the killed server's
    // acknowledged writes as one whole file.
    const Run backup = run({"backup", "--db", database, "--to", check});
    QVERIFY2(backup.exitCode == 0, backup.err.constData());
    const Contents after = readDatabase(check);
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    QCOMPARE(after.users, QSet<QString>{QStringLiteral("admin")});
    if (served)
        QCOMPARE(after.students, (QSet<QString>{QStringLiteral("Vorher"), QStringLiteral("Nachher")}));
}

// The packaged daily backup (data/kelvra-server-backup.in) writes a dated
// copy and keeps the newest KEEP: the one just made always, the others by
// the time they were written, whatever their names say (a clock once ahead
// names copies after today).
void TestServerBackup::dailyBackupKeepsTheNewestCopies_data()
{
    QTest::addColumn<int>("keep");
    // The time part is a whole number of days, applied from now in steps of 86400 seconds.
    QTest::addColumn<QStringList>("copies"); // "NAME DAYS": written DAYS days from now (negative: ago)
    QTest::addColumn<QStringList>("kept"); // beside the new copy
    QStringList ahead;
    // The seven copies are named 2099-01-01 to 2099-01-07 and written 1 to 7 days ahead. The new
    // copy is written now, older than all of them, yet it is kept, and keep 7 leaves room for six
    // more: days 2 to 7 stay and day 1 goes.
    for (int day = 1; day <= 7; ++day)
        ahead << QStringLiteral("kelvra-2099010%1T000000Z.db %1").arg(day);
    QTest::addRow("seven copies named and written later than today")
        << 7 << ahead
        << QStringList{"kelvra-20990102T000000Z.db", "kelvra-20990103T000000Z.db", "kelvra-20990104T000000Z.db",
                       "kelvra-20990105T000000Z.db", "kelvra-20990106T000000Z.db", "kelvra-20990107T000000Z.db"};
    // With keep 3, the new copy plus the two most recently written stay: 2020 (written 1 day ago)
    // and 2019 (2 days ago). 2021 and 2022 are removed even though their names are newer.
    QTest::addRow("names and times disagree")
        << 3
        << QStringList{"kelvra-20200101T000000Z.db -1", "kelvra-20210101T000000Z.db -5",
                       "kelvra-20190101T000000Z.db -2", "kelvra-20220101T000000Z.db -10"}
        << QStringList{"kelvra-20190101T000000Z.db", "kelvra-20200101T000000Z.db"};
    // With keep 1, only the new copy remains, and even a copy written a day ahead is removed.
    QTest::addRow("one to keep") << 1 << QStringList{"kelvra-20990101T000000Z.db 1"} << QStringList();
}

void TestServerBackup::dailyBackupKeepsTheNewestCopies()
{
    QFETCH(int, keep);
    QFETCH(QStringList, copies);
    QFETCH(QStringList, kept);
    // KELVRA_SOURCE_DIR must point at the source tree, because the script is read from its .in
    // template there.
    QFile source(qEnvironmentVariable("KELVRA_SOURCE_DIR") + QStringLiteral("/data/kelvra-server-backup.in"));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
    QByteArray script = source.readAll();
    // The placeholder is filled with the folder of the server binary under test, so the script
    // runs that binary.
    script.replace("@KELVRA_BINDIR@", QFile::encodeName(QFileInfo(ServerProcess::executable()).absolutePath()));
    const QString scriptPath = path(QStringLiteral("kelvra-server-backup"));
    QFile written(scriptPath);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write(script);
    written.close();

    ServerProcess school;
    QVERIFY(school.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true));
    QDir(m_dir->path()).mkdir(QStringLiteral("backups"));
    const QString folder = path(QStringLiteral("backups"));
    // One "now" is used for every copy, so their relative times are exact.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString &copy : std::as_const(copies)) {
        const QString file = folder + u'/' + copy.section(u' ', 0, 0);
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write("an older copy");
        made.close();
        // "-2" sets the time to now − 172800 seconds, and "1" to now + 86400.
        const timespec written = {time_t(now + copy.section(u' ', 1, 1).toLongLong() * 86'400), 0};
        const timespec times[2] = {written, written};
        // Access and modification times are both set to the same value; flag 0 follows links,
        // which these plain files do not use.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
    // notes.txt is not a copy, so it must be left untouched.
    QFile other(folder + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    QProcess backup;
    // The script gets the database, the backup folder and the number of copies to keep as its
    // three arguments.
    backup.start(QStringLiteral("sh"), {scriptPath, school.dbPath(), folder, QString::number(keep)});
    QVERIFY(backup.waitForFinished(60'000));
    QVERIFY2(backup.exitStatus() == QProcess::NormalExit && backup.exitCode() == 0,
             backup.readAllStandardError().constData());

    // Names are sorted, so they compare in order with kept, which the data rows list in ascending
    // name order.
    QStringList after = QDir(folder).entryList(QDir::Files, QDir::Name);
    // removeOne is false if notes.txt was deleted, so the check also proves the file survived.
    QVERIFY(after.removeOne(QStringLiteral("notes.txt")));
    // made keeps only names in the dated form: "kelvra-", eight digits, "T", six digits, "Z.db".
    const QStringList made = QStringList(after).filter(
        QRegularExpression(QStringLiteral("^kelvra-\\d{8}T\\d{6}Z\\.db$")));
    QStringList fresh;
    for (const QString &name : made) {
        if (!kept.contains(name))
            fresh << name;
    }
    QCOMPARE(fresh.size(), 1); // the copy just made
    // The new copy's name must not match any copy made beforehand, so it really is a new file and
    // not a reused name.
    QVERIFY2(!copies.join(u'\n').contains(fresh.first()), qPrintable(fresh.first()));
    const Contents copy = readDatabase(folder + u'/' + fresh.first());
    QCOMPARE(copy.integrity, QStringLiteral("ok"));
    QCOMPARE(copy.users, QSet<QString>{QStringLiteral("admin")});
    after.removeOne(fresh.first());
    // What remains, apart from notes.txt and the new copy, must be exactly kept: no extra copy and
    // none missing.
    QCOMPARE(after, kept);
}

QTEST_GUILESS_MAIN(TestServerBackup)
#include "tst_server_backup.moc"
