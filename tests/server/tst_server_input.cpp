// Reading request bodies and field formats, the lockout's waits, client
// addresses and the hashing queue's turns, without a running server.

#include "api/Form.h"
#include "auth/Auth.h"
#include "auth/ClientAddress.h"
#include "auth/HashingQueue.h"
#include "store/Database.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

class TestServerInput final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formDecoding_data();
    void formDecoding();
    void malformedForms_data();
    void malformedForms();
    void fieldFormats_data();
    void fieldFormats();
    void lockGrowsWithFailures_data();
    void lockGrowsWithFailures();
    void clientAddresses_data();
    void clientAddresses();
    void hashingQueueTakesSourcesInTurns();
    void hashingQueueRunsOneJobPerName();
    void databaseLocations_data();
    void databaseLocations();
};

void TestServerInput::formDecoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::addRow("plus is a space") << QByteArray("studentname=Anna+Maria") << "studentname"
                                     << "Anna Maria";
    QTest::addRow("escaped plus stays a plus") << QByteArray("info=1%2B1") << "info"
                                               << "1+1";
    QTest::addRow("utf-8 escapes") << QByteArray("studentname=J%C3%BCrgen+M%C3%BCller") << "studentname"
                                   << QString::fromUtf8("Jürgen Müller");
    QTest::addRow("lower-case hex") << QByteArray("a=%c3%a4") << "a" << QString::fromUtf8("ä");
    QTest::addRow("empty value") << QByteArray("token=&id=3") << "token"
                                 << "";
    QTest::addRow("no equals sign") << QByteArray("token&id=3") << "token"
                                    << "";
    QTest::addRow("escaped ampersand and equals") << QByteArray("info=a%26b%3Dc") << "info"
                                                  << "a&b=c";
    QTest::addRow("encoded field name") << QByteArray("user%5Fid=7") << "user_id"
                                        << "7";
}

void TestServerInput::formDecoding()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const auto form = Form::parse(body);
    QVERIFY(form);
    QCOMPARE(form->value(name), std::optional<QString>(expected));
}

void TestServerInput::malformedForms_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addRow("truncated escape") << QByteArray("info=abc%4");
    QTest::addRow("non-hex escape") << QByteArray("info=%zz");
    QTest::addRow("invalid utf-8") << QByteArray("info=%C3%28");
    QTest::addRow("raw invalid utf-8 byte") << QByteArray("info=\xff\xfe");
    QTest::addRow("field twice") << QByteArray("id=1&id=2");
}

void TestServerInput::malformedForms()
{
    QFETCH(QByteArray, body);
    QVERIFY(!Form::parse(body));
}

void TestServerInput::fieldFormats_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("id") << "id"
                        << "42" << true;
    QTest::addRow("id with leading zeros") << "id"
                                           << "007" << true;
    QTest::addRow("id zero") << "id"
                             << "0" << false;
    QTest::addRow("id negative") << "id"
                                 << "-1" << false;
    QTest::addRow("id with plus") << "id"
                                  << "+1" << false;
    QTest::addRow("id with space") << "id"
                                   << " 1" << false;
    QTest::addRow("id hexadecimal") << "id"
                                    << "0x10" << false;
    QTest::addRow("id empty") << "id"
                              << "" << false;
    QTest::addRow("id huge") << "id"
                             << "99999999999999999999" << false;

    QTest::addRow("day") << "day"
                         << "2026-03-05" << true;
    QTest::addRow("day leap") << "day"
                              << "2028-02-29" << true;
    QTest::addRow("day not a leap year") << "day"
                                         << "2026-02-29" << false;
    QTest::addRow("day month 13") << "day"
                                  << "2026-13-01" << false;
    QTest::addRow("day without zero padding") << "day"
                                              << "2026-3-5" << false;
    QTest::addRow("day german order") << "day"
                                      << "05.03.2026" << false;
    QTest::addRow("day with time") << "day"
                                   << "2026-03-05 00:00:00" << false;

    QTest::addRow("appointment day") << "appointment day"
                                     << "2026-03-05" << true;
    QTest::addRow("appointment day, first the client shows") << "appointment day"
                                                             << "1900-01-01" << true;
    QTest::addRow("appointment day, last the client shows") << "appointment day"
                                                            << "2100-01-01" << true;
    QTest::addRow("appointment day after the client's range") << "appointment day"
                                                              << "2100-01-02" << false;
    QTest::addRow("appointment day before the client's range") << "appointment day"
                                                               << "1899-12-31" << false;
    QTest::addRow("appointment day far ahead") << "appointment day"
                                               << "9999-12-31" << false;

    QTest::addRow("calendar date as the client sends it") << "date"
                                                          << "2026-03-05 00:00:00.000" << true;
    QTest::addRow("calendar date alone") << "date"
                                         << "2026-03-05" << true;
    QTest::addRow("calendar date iso with zone") << "date"
                                                 << "2026-03-05T00:00:00.000Z" << true;
    QTest::addRow("calendar date trailing junk") << "date"
                                                 << "2026-03-05 junk" << false;

    QTest::addRow("time") << "time"
                          << "08:30:00" << true;
    QTest::addRow("time last second") << "time"
                                      << "23:59:59" << true;
    QTest::addRow("time hour 24") << "time"
                                  << "24:00:00" << false;
    QTest::addRow("time without seconds") << "time"
                                          << "08:30" << false;
    QTest::addRow("time one-digit hour") << "time"
                                         << "8:30:00" << false;

    QTest::addRow("minutes") << "minutes"
                             << "45" << true;
    QTest::addRow("minutes whole day") << "minutes"
                                       << "1440" << true;
    QTest::addRow("minutes zero") << "minutes"
                                  << "0" << false;
    QTest::addRow("minutes over a day") << "minutes"
                                        << "1441" << false;
    QTest::addRow("minutes fraction") << "minutes"
                                      << "1.5" << false;

    QTest::addRow("name") << "name"
                          << "Anna" << true;
    QTest::addRow("name single space") << "name"
                                       << " " << false;
    QTest::addRow("name empty") << "name"
                                << "" << false;
    QTest::addRow("name with control character") << "name"
                                                 << "An\x01na" << false;
    QTest::addRow("name with line break") << "name"
                                          << "An\nna" << false;
    QTest::addRow("name too long") << "name" << QString(201, u'x') << false;

    QTest::addRow("flag paid") << "flag"
                               << "1" << true;
    QTest::addRow("flag unpaid") << "flag"
                                 << "0" << true;
    QTest::addRow("flag text") << "flag"
                               << "true" << false;
    QTest::addRow("flag empty") << "flag"
                                << "" << false;

    QTest::addRow("note with line breaks") << "note"
                                           << "Brille\nnicht vergessen" << true;
    QTest::addRow("note empty") << "note"
                                << "" << true;
    QTest::addRow("note with escape character") << "note"
                                                << "a\x1b[31m" << false;
}

void TestServerInput::fieldFormats()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    bool ok = false;
    if (kind == u"id")
        ok = parseId(text).has_value();
    else if (kind == u"day")
        ok = parseDay(text).has_value();
    else if (kind == u"appointment day")
        ok = parseAppointmentDay(text).has_value();
    else if (kind == u"date")
        ok = parseDayWithOptionalTime(text).has_value();
    else if (kind == u"time")
        ok = parseTime(text).has_value();
    else if (kind == u"minutes")
        ok = parseMinutes(text).has_value();
    else if (kind == u"name")
        ok = parseName(text).has_value();
    else if (kind == u"flag")
        ok = parseFlag(text).has_value();
    else if (kind == u"note")
        ok = parseNote(text).has_value();
    else
        QFAIL("unknown kind");
    QCOMPARE(ok, accepted);
}

// A few wrong guesses are free; after that the key waits, twice as long
// with each further one, up to the longest wait.
void TestServerInput::lockGrowsWithFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("nameLockMs");
    QTest::addColumn<qint64>("addressLockMs");
    QTest::addRow("none") << 0 << qint64(0) << qint64(0);
    QTest::addRow("fourth") << 4 << qint64(0) << qint64(0);
    QTest::addRow("fifth") << 5 << qint64(30'000) << qint64(0);
    QTest::addRow("sixth") << 6 << qint64(60'000) << qint64(0);
    QTest::addRow("ninth") << 9 << qint64(480'000) << qint64(0);
    QTest::addRow("tenth") << 10 << qint64(900'000) << qint64(0);
    QTest::addRow("30th") << 30 << qint64(900'000) << qint64(30'000);
    QTest::addRow("31st") << 31 << qint64(900'000) << qint64(60'000);
    QTest::addRow("thousandth") << 1000 << qint64(900'000) << qint64(900'000);
}

void TestServerInput::lockGrowsWithFailures()
{
    QFETCH(int, failures);
    QFETCH(qint64, nameLockMs);
    QFETCH(qint64, addressLockMs);
    QCOMPARE(auth::kNameLock.lockMs(failures), nameLockMs);
    QCOMPARE(auth::kAddressLock.lockMs(failures), addressLockMs);
}

// Whose attempt a login is: X-Forwarded-For counts only from a trusted
// proxy, and there only its right-most address that is no trusted proxy,
// since a client may put anything to the left.
void TestServerInput::clientAddresses_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QString>("key");
    // Trusted below: 127.0.0.1 and 10.1.0.0/16.
    QTest::addRow("direct") << "192.0.2.4" << QByteArray() << "192.0.2.4";
    QTest::addRow("header from an untrusted peer") << "192.0.2.4" << QByteArray("198.51.100.1") << "192.0.2.4";
    QTest::addRow("through the proxy") << "127.0.0.1" << QByteArray("198.51.100.1") << "198.51.100.1";
    QTest::addRow("proxy without header") << "127.0.0.1" << QByteArray() << "127.0.0.1";
    QTest::addRow("client's own entries to the left")
        << "127.0.0.1" << QByteArray("203.0.113.9, 198.51.100.1") << "198.51.100.1";
    QTest::addRow("two proxies") << "127.0.0.1" << QByteArray("198.51.100.1,10.1.2.3") << "198.51.100.1";
    QTest::addRow("only proxies") << "127.0.0.1" << QByteArray("10.1.2.3") << "10.1.2.3";
    QTest::addRow("garbage right-most") << "127.0.0.1" << QByteArray("198.51.100.1, unknown") << "127.0.0.1";
    QTest::addRow("port and brackets") << "127.0.0.1" << QByteArray("198.51.100.1:4711, [2001:db8::1]:443")
                                       << "2001:db8::/64";
    QTest::addRow("IPv6 by its /64") << "2001:db8:0:7:aaaa::1" << QByteArray() << "2001:db8:0:7::/64";
    QTest::addRow("IPv4 on an IPv6 socket") << "::ffff:192.0.2.4" << QByteArray() << "192.0.2.4";
    QTest::addRow("mapped proxy") << "::ffff:127.0.0.1" << QByteArray("198.51.100.1") << "198.51.100.1";
}

void TestServerInput::clientAddresses()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QString, key);
    TrustedProxies proxies;
    QVERIFY(proxies.add(QStringLiteral("127.0.0.1")));
    QVERIFY(proxies.add(QStringLiteral(" 10.1.0.0/16")));
    QVERIFY(!proxies.add(QStringLiteral("10.1.0.0/40")));
    QVERIFY(!proxies.add(QStringLiteral("proxy.example.org")));
    QCOMPARE(addressLimitKey(proxies.client(QHostAddress(peer), forwardedFor)), key);
}

// Sources take turns, and within a source its names; a job that waited too
// long is reported without running.
void TestServerInput::hashingQueueTakesSourcesInTurns()
{
    QObject context;
    HashingQueue queue(&context, 1, std::chrono::milliseconds(60'000), 100);
    QSemaphore gate;
    QMutex mutex;
    QStringList order;
    QSemaphore finished;
    QVERIFY(queue.submit(QStringLiteral("gate"), QStringLiteral("gate"),
                         [&] {
                             gate.acquire();
                             return QByteArray();
                         },
                         {}));
    const QList<QPair<QString, QString>> jobs = {{"A", "a1"}, {"A", "a2"}, {"A", "a3"}, {"A", "a1"},
                                                 {"B", "b1"}, {"B", "b2"}, {"C", "c1"}};
    for (const auto &[source, name] : jobs) {
        QVERIFY(queue.submit(source, name,
                             [&, name = name] {
                                 const QMutexLocker lock(&mutex);
                                 order << name;
                                 finished.release();
                                 return QByteArray();
                             },
                             {}));
    }
    gate.release();
    QVERIFY(finished.tryAcquire(int(jobs.size()), 60'000));
    QCOMPARE(order, QStringList({"a1", "b1", "c1", "a2", "b2", "a3", "a1"}));

    HashingQueue impatient(&context, 1, std::chrono::milliseconds(50), 100);
    QVERIFY(impatient.submit({}, {},
                             [&] {
                                 gate.acquire();
                                 return QByteArray();
                             },
                             {}));
    bool ran = false;
    std::optional<std::optional<QByteArray>> outcome;
    QVERIFY(impatient.submit(
        {}, QStringLiteral("late"),
        [&] {
            ran = true;
            return QByteArray("1");
        },
        [&](const std::optional<QByteArray> &result) { outcome = result; }));
    QTest::qWait(100); // longer than the queue lets a job wait
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60'000);
    QVERIFY(!outcome->has_value());
    QVERIFY(!ran);
}

// Never two checks of one name at once, whatever source sends them.
void TestServerInput::hashingQueueRunsOneJobPerName()
{
    QObject context;
    HashingQueue queue(&context, 4, std::chrono::milliseconds(60'000), 100);
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    QSemaphore finished;
    for (int i = 0; i < 8; ++i) {
        QVERIFY(queue.submit(QStringLiteral("source-%1").arg(i), QStringLiteral("anna"),
                             [&] {
                                 const int now = ++running;
                                 most = std::max(most.load(), now);
                                 QThread::msleep(20);
                                 --running;
                                 finished.release();
                                 return QByteArray();
                             },
                             {}));
    }
    QVERIFY(finished.tryAcquire(8, 60'000));
    QCOMPARE(most.load(), 1);
}

// A path is a SQLite file; a postgresql:// URL names a database, and never
// carries a password (it would show in the process list and in logs).
void TestServerInput::databaseLocations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // empty: refused
    QTest::addColumn<QString>("refusal");
    QTest::addRow("file") << "school.db"
                          << "school.db"
                          << "";
    QTest::addRow("absolute path") << "/var/lib/kelvra/kelvra.db"
                                   << "/var/lib/kelvra/kelvra.db"
                                   << "";
    QTest::addRow("full URL") << "postgresql://kelvra@db.example.org:6432/school"
                              << "postgresql://kelvra@db.example.org:6432/school"
                              << "";
    QTest::addRow("short scheme, no user, no port") << "postgres://10.0.0.5/school"
                                                    << "postgresql://10.0.0.5:5432/school"
                                                    << "";
    QTest::addRow("password") << "postgresql://kelvra:secret@localhost/school"
                              << ""
                              << "password";
    QTest::addRow("empty password") << "postgresql://kelvra:@localhost/school"
                                    << ""
                                    << "password";
    QTest::addRow("no database") << "postgresql://kelvra@localhost:5432"
                                 << ""
                                 << "names no database";
    QTest::addRow("no database after slash") << "postgresql://kelvra@localhost/"
                                             << ""
                                             << "names no database";
    QTest::addRow("options") << "postgresql://kelvra@localhost/school?sslmode=disable"
                             << ""
                             << "no options";
    QTest::addRow("no host") << "postgresql:///school"
                             << ""
                             << "malformed";
    QTest::addRow("bad port") << "postgresql://kelvra@localhost:99999/school"
                              << ""
                              << "malformed";
    QTest::addRow("nothing") << ""
                             << ""
                             << "no database";
}

void TestServerInput::databaseLocations()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    QString error;
    const auto location = parseDatabaseLocation(text, &error);
    QCOMPARE(location.has_value(), !shown.isEmpty());
    if (location)
        QCOMPARE(location->display(), shown);
    else
        QVERIFY2(error.contains(refusal) && !error.contains(QLatin1String("secret")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestServerInput)
#include "tst_server_input.moc"
