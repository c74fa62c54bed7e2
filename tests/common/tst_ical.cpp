// The written iCalendar calendars, read back by libical: strict validity, the
// escaped and folded text, and the times across the daylight-saving changes.
#include "ical/Calendar.h"

#include <QStringDecoder>
#include <QTest>

#include "ReadICal.h"

namespace {

// Fixed creation instant passed to every calendar; the first test expects it back as the UTC basic
// form ending in Z in each event's DTSTAMP.
const QDateTime stamp(QDate(2026, 12, 17), QTime(9, 58, 12), Qt::UTC);

using readical::Component;
using readical::events;
using readical::parse;

// Returns the value as libical writes it, escapes and all, or a null QString when the event lacks
// the property; it suits non-TEXT values such as DTSTAMP.
QString textOf(icalcomponent *event, icalproperty_kind kind)
{
    icalproperty *p = icalcomponent_get_first_property(event, kind);
    return p ? QString::fromUtf8(icalvalue_as_ical_string(icalproperty_get_value(p))) : QString();
}

// The value of a TEXT property with the escapes undone.
QString plainText(icalcomponent *event, icalproperty_kind kind)
{
    // An absent property yields an empty string, so a test cannot tell an omitted TEXT property
    // from an empty one through this helper.
    icalproperty *p = icalcomponent_get_first_property(event, kind);
    if (!p)
        return {};
    // icalvalue_get_text gives the unescaped text, so results compare directly against the strings
    // handed to the writer.
    return QString::fromUtf8(icalvalue_get_text(icalproperty_get_value(p)));
}

// DTSTART or DTEND as an instant, through the calendar's own VTIMEZONE.
QDateTime instant(icalcomponent *event, bool start)
{
    // DTEND is read as written here, so the comparison checks the writer's end time, not one
    // libical derives from a duration.
    const icaltimetype t = start ? icalcomponent_get_dtstart(event) : icalcomponent_get_dtend(event);
    // A time libical attaches no zone to gives a null QDateTime, which then fails the comparison
    // with the expected instant.
    if (!t.zone)
        return {};
    // The conversion uses the VTIMEZONE parsed from the written file, so it checks the writer's
    // zone rules and not Qt's time zone database.
    return QDateTime::fromSecsSinceEpoch(icaltime_as_timet_with_zone(t, t.zone), Qt::UTC);
}

// Brace order follows ical::Appointment's fields: id, day, start, minutes, student, type,
// meetingPlace, note; the note stays empty.
ical::Appointment appointment(const QString &id, QDate day, QTime start, int minutes)
{
    return {id,
            day,
            start,
            minutes,
            QStringLiteral("Max Muster"),
            QStringLiteral("Fahrstunde"),
            QStringLiteral("Schule"),
            QString()};
}

} // namespace

// Each private slot is one QtTest case; timesAcrossDaylightSaving runs once per row that its _data
// slot adds.
class tst_ical : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyAppointmentOnceWithItsText();
    void linesFoldedWithinUtf8();
    void timesAcrossDaylightSaving_data();
    void timesAcrossDaylightSaving();
    void uidStablePerIdAndHost();
};

void tst_ical::everyAppointmentOnceWithItsText()
{
    // The note mixes umlauts, a semicolon, a line break and backslashes, and is repeated three
    // times so that the line must be folded.
    const QString longNote = QStringLiteral("Bitte Führerschein, Brille und Sehtest mitbringen; "
                                            "Treffpunkt vor der Tür.\nDanach: Autobahn (A 5), "
                                            "Rückweg über Groß-Gerau. Pfad C:\\Übungen\\ß ")
                                 .repeated(3)
                                 .trimmed(); // libical drops a value's trailing blanks
    // The three entries cover a full appointment, one with no place and CR LF, a lone CR and a
    // trailing backslash in its note, and one with no student and no note.
    QList<ical::Appointment> list{
        {QStringLiteral("41"), QDate(2026, 12, 17), QTime(10, 0), 45, QStringLiteral("Jürgen Weiß"),
         QStringLiteral("Fahrstunde"), QStringLiteral("Schule, Hauptstraße 5"), longNote},
        {QStringLiteral("42"), QDate(2026, 12, 17), QTime(10, 45), 90, QStringLiteral("Ömer Öztürk"),
         QStringLiteral("Autobahnfahrt"), QString(), QStringLiteral("Zeile 1\r\nZeile 2\rZeile 3;Ende\\")},
        {QStringLiteral("43"), QDate(2026, 12, 18), QTime(8, 0), 60, QString(), QStringLiteral("Theorie"),
         QStringLiteral("Ärztehaus; Eingang B"), QString()},
    };
    const QByteArray bytes = ical::calendar(list, QStringLiteral("termine.fahrschule-beispiel.de"), stamp,
                                            QStringLiteral("Termine Anna Schäfer"));
    const Component calendar = parse(bytes);
    QVERIFY(calendar);
    // instant() depends on this VTIMEZONE being present.
    QVERIFY(icalcomponent_get_first_component(calendar.get(), ICAL_VTIMEZONE_COMPONENT));

    const QList<icalcomponent *> found = events(calendar.get());
    // events() keeps file order, so the i-th event is checked against the i-th appointment.
    QCOMPARE(found.size(), list.size());
    for (int i = 0; i < list.size(); ++i) {
        icalcomponent *e = found.at(i);
        QCOMPARE(QString::fromUtf8(icalcomponent_get_uid(e)),
                 QStringLiteral("termin-%1@termine.fahrschule-beispiel.de").arg(list.at(i).id));
        QCOMPARE(textOf(e, ICAL_DTSTAMP_PROPERTY), QStringLiteral("20261217T095812Z"));
        const QString type = list.at(i).type;
        // With an empty student, as in the third entry, the summary is the type alone, without the
        // dash.
        QCOMPARE(plainText(e, ICAL_SUMMARY_PROPERTY),
                 list.at(i).student.isEmpty() ? type : list.at(i).student + QStringLiteral(" – ") + type);
        // A null expected value also matches an omitted LOCATION, because plainText returns an
        // empty string then.
        QCOMPARE(plainText(e, ICAL_LOCATION_PROPERTY), list.at(i).meetingPlace);
    }
    QCOMPARE(plainText(found.at(0), ICAL_DESCRIPTION_PROPERTY), longNote);
    // Every line break of a note becomes one.
    QCOMPARE(plainText(found.at(1), ICAL_DESCRIPTION_PROPERTY), QStringLiteral("Zeile 1\nZeile 2\nZeile 3;Ende\\"));
    // An empty note must leave out DESCRIPTION entirely rather than write an empty one.
    QVERIFY(!icalcomponent_get_first_property(found.at(2), ICAL_DESCRIPTION_PROPERTY));

    // An empty calendar is still a valid one.
    const Component empty = parse(ical::calendar({}, QStringLiteral("localhost"), stamp));
    // parse returns null on any libical error, so the bare calendar must also satisfy the
    // standard's required properties.
    QVERIFY(empty);
    QVERIFY(events(empty.get()).isEmpty());
}

void tst_ical::linesFoldedWithinUtf8()
{
    // Two-octet letters at every offset against the 75-octet limit.
    QList<ical::Appointment> list;
    // Shifts of zero to three ASCII letters move the multi-octet characters to every position
    // against the 75-octet limit.
    for (int shift = 0; shift < 4; ++shift) {
        ical::Appointment a = appointment(QString::number(shift), QDate(2026, 6, 1), QTime(9, 0), 45);
        a.note = QString(shift, u'x') + QStringLiteral("äöüßÄÖÜ€").repeated(40);
        list << a;
    }
    const QByteArray bytes = ical::calendar(list, QStringLiteral("localhost:8443"), stamp);
    // Together with the next check, this makes CR LF the only line ending.
    QVERIFY(bytes.endsWith("\r\n"));
    QVERIFY(!bytes.contains("\n\r"));
    QList<QByteArray> lines = bytes.split('\n');
    // split leaves an empty last element after the final line break.
    lines.removeLast(); // after the last line break
    int continued = 0;
    for (const QByteArray &raw : lines) {
        QVERIFY2(raw.endsWith('\r'), raw.constData());
        const QByteArray line = raw.chopped(1);
        QVERIFY2(!line.contains('\r'), line.constData());
        // The limit counts octets with the CR removed, not characters.
        QVERIFY2(line.size() <= 75, line.constData());
        // A fresh stateless decoder per physical line reports an error whenever a fold splits a
        // multi-octet sequence across two lines.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(line);
        QVERIFY2(!utf8.hasError(), line.constData());
        continued += line.startsWith(' ');
    }
    // Each DESCRIPTION line runs near 700 octets, needing more than eight continuation lines, so
    // four notes must give more than 32.
    QVERIFY(continued > 4 * 8);

    // libical has to unfold the lines and return each note unchanged.
    const Component calendar = parse(bytes);
    QVERIFY(calendar);
    const QList<icalcomponent *> found = events(calendar.get());
    QCOMPARE(found.size(), list.size());
    for (int i = 0; i < list.size(); ++i)
        QCOMPARE(plainText(found.at(i), ICAL_DESCRIPTION_PROPERTY), list.at(i).note);
}

void tst_ical::timesAcrossDaylightSaving_data()
{
    // Columns are the local day, start and length, the expected UTC instants, and the exact local
    // DTEND text.
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QDateTime>("utcStart");
    QTest::addColumn<QDateTime>("utcEnd");
    QTest::addColumn<QString>("localEnd");
    const auto utc = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
    };

    // Summer time 2026: from Sunday 29 March to Sunday 25 October.
    QTest::newRow("winter") << QDate(2026, 1, 15) << QTime(10, 0) << 45 << utc(2026, 1, 15, 9, 0)
                            << utc(2026, 1, 15, 9, 45) << "20260115T104500";
    QTest::newRow("Saturday before March") << QDate(2026, 3, 28) << QTime(10, 0) << 45 << utc(2026, 3, 28, 9, 0)
                                           << utc(2026, 3, 28, 9, 45) << "20260328T104500";
    QTest::newRow("March change day") << QDate(2026, 3, 29) << QTime(10, 0) << 45 << utc(2026, 3, 29, 8, 0)
                                      << utc(2026, 3, 29, 8, 45) << "20260329T104500";
    // 01:30 standard time is 00:30 UTC; adding 60 minutes gives 01:30 UTC, which is 03:30 local
    // because the hour from 02:00 does not exist.
    QTest::newRow("over the March change") << QDate(2026, 3, 29) << QTime(1, 30) << 60 << utc(2026, 3, 29, 0, 30)
                                           << utc(2026, 3, 29, 1, 30) << "20260329T033000";
    QTest::newRow("summer") << QDate(2026, 7, 1) << QTime(14, 15) << 90 << utc(2026, 7, 1, 12, 15)
                            << utc(2026, 7, 1, 13, 45) << "20260701T154500";
    QTest::newRow("Saturday before October") << QDate(2026, 10, 24) << QTime(10, 0) << 45 << utc(2026, 10, 24, 8, 0)
                                             << utc(2026, 10, 24, 8, 45) << "20261024T104500";
    QTest::newRow("October change day") << QDate(2026, 10, 25) << QTime(10, 0) << 45 << utc(2026, 10, 25, 9, 0)
                                        << utc(2026, 10, 25, 9, 45) << "20261025T104500";
    // 01:00 summer time is 23:00 UTC the day before; 180 minutes later is 02:00 UTC, which is
    // 03:00 local, only two wall-clock hours after the start.
    QTest::newRow("over the October change") << QDate(2026, 10, 25) << QTime(1, 0) << 180 << utc(2026, 10, 24, 23, 0)
                                             << utc(2026, 10, 25, 2, 0) << "20261025T030000";
    // The end falls on the next day and in the next year.
    QTest::newRow("into the next day") << QDate(2026, 12, 31) << QTime(23, 30) << 60 << utc(2026, 12, 31, 22, 30)
                                       << utc(2026, 12, 31, 23, 30) << "20270101T003000";
    // A change in the following year checks that the zone rules recur instead of covering one year
    // only.
    QTest::newRow("March change 2027") << QDate(2027, 3, 28) << QTime(8, 0) << 45 << utc(2027, 3, 28, 6, 0)
                                       << utc(2027, 3, 28, 6, 45) << "20270328T084500";
}

void tst_ical::timesAcrossDaylightSaving()
{
    QFETCH(QDate, day);
    QFETCH(QTime, start);
    QFETCH(int, minutes);
    QFETCH(QDateTime, utcStart);
    QFETCH(QDateTime, utcEnd);
    QFETCH(QString, localEnd);

    const QByteArray bytes = ical::calendar({appointment(QStringLiteral("7"), day, start, minutes)},
                                            QStringLiteral("localhost"), stamp);
    // Surrounding CR LF makes the match a whole line, with the local wall time and no UTC suffix.
    const QByteArray dtstart = "\r\nDTSTART;TZID=Europe/Berlin:" + day.toString(u"yyyyMMdd").toLatin1() + 'T'
                               + start.toString(u"HHmmss").toLatin1() + "\r\n";
    const QByteArray dtend = "\r\nDTEND;TZID=Europe/Berlin:" + localEnd.toLatin1() + "\r\n";
    QVERIFY2(bytes.contains(dtstart), bytes.constData());
    QVERIFY2(bytes.contains(dtend), bytes.constData());

    const Component calendar = parse(bytes);
    QVERIFY(calendar);
    const QList<icalcomponent *> found = events(calendar.get());
    QCOMPARE(found.size(), 1);
    // Expected instants are in UTC, so each row checks the offset the VTIMEZONE applies on that
    // day.
    QCOMPARE(instant(found.at(0), true), utcStart);
    QCOMPARE(instant(found.at(0), false), utcEnd);
}

void tst_ical::uidStablePerIdAndHost()
{
    const QString host = QStringLiteral("termine.fahrschule-beispiel.de");
    QCOMPARE(ical::uid(QStringLiteral("42"), host), ical::uid(QStringLiteral("42"), host));
    // The host is compared without its case and without its port.
    QCOMPARE(ical::uid(QStringLiteral("42"), QStringLiteral("Termine.Fahrschule-Beispiel.de:8443")),
             ical::uid(QStringLiteral("42"), host));
    QVERIFY(ical::uid(QStringLiteral("42"), host) != ical::uid(QStringLiteral("43"), host));
    QVERIFY(ical::uid(QStringLiteral("42"), host) != ical::uid(QStringLiteral("42"), QStringLiteral("localhost")));
    // The brackets of an IPv6 host stay in the UID; only the port is removed.
    QCOMPARE(ical::uid(QStringLiteral("42"), QStringLiteral("[::1]:8443")), QStringLiteral("termin-42@[::1]"));
}

// The moc include after this macro is needed because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(tst_ical)
#include "tst_ical.moc"
