// CommitWatch on a real SQLite database in WAL mode: its stamps move with
// every commit, and a WAL index of a format it does not know ends the watch.

#include "store/CommitWatch.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class TestServerWatch final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stampMovesWithCommits();
    void unknownIndexFormatEndsTheWatch();

private:
    bool exec(const QString &statement);

    QTemporaryDir m_dir;
    QSqlDatabase m_database;
};

void TestServerWatch::init()
{
    QVERIFY(m_dir.isValid());
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("watched"));
    m_database.setDatabaseName(m_dir.filePath(QStringLiteral("watched.sqlite")));
    QVERIFY(m_database.open());
    QVERIFY(exec(QStringLiteral("PRAGMA journal_mode=WAL")));
    QVERIFY(exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (x INTEGER)")));
}

void TestServerWatch::cleanup()
{
    m_database.close();
    m_database = {};
    QSqlDatabase::removeDatabase(QStringLiteral("watched"));
}

bool TestServerWatch::exec(const QString &statement)
{
    QSqlQuery query(m_database);
    return query.exec(statement);
}

void TestServerWatch::stampMovesWithCommits()
{
    const CommitWatch watch(m_database);
    QVERIFY(watch.isValid());
    const auto before = watch.stamp();
    QVERIFY(before);
    QCOMPARE(watch.stamp(), before);
    QVERIFY(exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    const auto after = watch.stamp();
    QVERIFY(after);
    QVERIFY(*after != *before);
}

// Both copies of the header name another format, as an index written by
// another SQLite could: no stamp, and the watch is not valid from then on,
// also for a watch made afterwards.
void TestServerWatch::unknownIndexFormatEndsTheWatch()
{
    const CommitWatch watch(m_database);
    QVERIFY(watch.stamp());
    QFile index(m_database.databaseName() + QStringLiteral("-shm"));
    QVERIFY(index.open(QIODevice::ReadWrite));
    const quint32 other = CommitWatch::kIndexVersion + 1;
    for (const qint64 copy : {0, 48}) {
        QVERIFY(index.seek(copy));
        QCOMPARE(index.write(reinterpret_cast<const char *>(&other), sizeof other), qint64(sizeof other));
    }
    index.close();
    QCOMPARE(watch.stamp(), std::nullopt);
    QVERIFY(!watch.isValid());
    const CommitWatch later(m_database);
    QVERIFY(!later.isValid());
    QCOMPARE(later.stamp(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestServerWatch)
#include "tst_server_watch.moc"
