// Reading request bodies and field formats, and the login throttle, without a
// running server.

#include "api/Form.h"
#include "auth/Auth.h"
#include "store/Database.h"

#include <QTest>

class TestServerInput final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formDecoding_data();
    void formDecoding();
    void malformedForms_data();
    void malformedForms();
    void fieldFormats_data();
    void fieldFormats();
    void throttleLocksAfterRepeatedFailures();
    void throttleForgetsOldFailures();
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

// A few wrong guesses are free; after that the name waits, longer each time,
// and a success clears the slate. Other names are not affected.
void TestServerInput::throttleLocksAfterRepeatedFailures()
{
    qint64 now = 1'000'000;
    LoginThrottle throttle([&now] { return now; });
    for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i)
        throttle.recordFailure(QStringLiteral("anna"));
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), 0);

    throttle.recordFailure(QStringLiteral("anna"));
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), LoginThrottle::kFirstLockMs);
    QCOMPARE(throttle.lockedForMs(QStringLiteral("jan")), 0);

    now += LoginThrottle::kFirstLockMs;
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), 0);
    throttle.recordFailure(QStringLiteral("anna"));
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), 2 * LoginThrottle::kFirstLockMs);

    for (int i = 0; i < 20; ++i)
        throttle.recordFailure(QStringLiteral("anna"));
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), LoginThrottle::kLongestLockMs);

    now += LoginThrottle::kLongestLockMs;
    throttle.recordSuccess(QStringLiteral("anna"));
    throttle.recordFailure(QStringLiteral("anna"));
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), 0);
}

void TestServerInput::throttleForgetsOldFailures()
{
    qint64 now = 1'000'000;
    LoginThrottle throttle([&now] { return now; });
    for (int i = 0; i < LoginThrottle::kFreeFailures - 1; ++i)
        throttle.recordFailure(QStringLiteral("anna"));
    now += LoginThrottle::kForgetAfterMs + 1;
    throttle.recordFailure(QStringLiteral("anna"));
    QCOMPARE(throttle.lockedForMs(QStringLiteral("anna")), 0);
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
