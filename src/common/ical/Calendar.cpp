#include "Calendar.h"

namespace {

constexpr auto zone = "Europe/Berlin";

// The rules of Europe/Berlin since 1996: summer time (+02:00) from 01:00 UTC
// on the last Sunday of March to 01:00 UTC on the last Sunday of October,
// +01:00 otherwise. The VTIMEZONE below states the same rules.
const char *const berlinTimezone = "BEGIN:VTIMEZONE\r\n"
                                   "TZID:Europe/Berlin\r\n"
                                   "BEGIN:DAYLIGHT\r\n"
                                   "TZOFFSETFROM:+0100\r\n"
                                   "TZOFFSETTO:+0200\r\n"
                                   "TZNAME:CEST\r\n"
                                   "DTSTART:19810329T020000\r\n"
                                   "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
                                   "END:DAYLIGHT\r\n"
                                   "BEGIN:STANDARD\r\n"
                                   "TZOFFSETFROM:+0200\r\n"
                                   "TZOFFSETTO:+0100\r\n"
                                   "TZNAME:CET\r\n"
                                   "DTSTART:19961027T030000\r\n"
                                   "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
                                   "END:STANDARD\r\n"
                                   "END:VTIMEZONE\r\n";

QDate lastSunday(int year, int month)
{
    const QDate last = QDate(year, month, 1).addMonths(1).addDays(-1);
    return last.addDays(-(last.dayOfWeek() % 7));
}

// The UTC instants at which summer time begins and ends in year.
QDateTime summerBegins(int year)
{
    return QDateTime(lastSunday(year, 3), QTime(1, 0), Qt::UTC);
}
QDateTime summerEnds(int year)
{
    return QDateTime(lastSunday(year, 10), QTime(1, 0), Qt::UTC);
}

// Berlin wall-clock time to UTC. A time in the hour skipped in March counts
// as winter time; the hour repeated in October as its first (summer) pass.
QDateTime utcFromBerlin(const QDate &day, const QTime &time)
{
    const QDateTime asUtc(day, time, Qt::UTC);
    const QDateTime summer = asUtc.addSecs(-2 * 3600);
    if (summer >= summerBegins(day.year()) && summer < summerEnds(day.year()))
        return summer;
    return asUtc.addSecs(-3600);
}

QDateTime berlinFromUtc(const QDateTime &utc)
{
    const int year = utc.date().year();
    const bool summer = utc >= summerBegins(year) && utc < summerEnds(year);
    const QDateTime local = utc.addSecs(summer ? 2 * 3600 : 3600);
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

QByteArray localStamp(const QDateTime &wallClock)
{
    return wallClock.toString(QStringLiteral("yyyyMMdd'T'HHmmss")).toLatin1();
}

// A TEXT value: backslash, semicolon, comma and line breaks escaped; other
// control characters, which the format does not allow, dropped.
QByteArray text(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\' || c == u';' || c == u',') {
            out += u'\\';
            out += c;
        } else if (c == u'\r') {
            out += QStringLiteral("\\n");
            if (i + 1 < value.size() && value.at(i + 1) == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\t' || (c.unicode() >= 0x20 && c.unicode() != 0x7f)) {
            out += c;
        }
    }
    return out.toUtf8();
}

// One content line, folded: no line longer than 75 octets, a break never
// inside a UTF-8 sequence, each continuation starting with a space.
void appendLine(QByteArray &out, const QByteArray &line)
{
    constexpr qsizetype limit = 75;
    qsizetype from = 0;
    qsizetype room = limit;
    while (line.size() - from > room) {
        qsizetype cut = from + room;
        while (cut > from && (static_cast<unsigned char>(line.at(cut)) & 0xC0) == 0x80)
            --cut;
        out += line.mid(from, cut - from);
        out += "\r\n ";
        from = cut;
        room = limit - 1;
    }
    out += line.mid(from);
    out += "\r\n";
}

QString hostName(const QString &host)
{
    QString name = host.trimmed().toLower();
    if (name.startsWith(u'[')) // an IPv6 address, perhaps with a port
        return name.left(name.indexOf(u']') + 1);
    if (name.count(u':') == 1)
        name.truncate(name.indexOf(u':'));
    return name;
}

} // namespace

namespace ical {

QString uid(const QString &id, const QString &host)
{
    return QStringLiteral("termin-") + id + u'@' + hostName(host);
}

QByteArray calendar(const QList<Appointment> &appointments, const QString &host, const QDateTime &stamp,
                    const QString &name)
{
    QByteArray out;
    appendLine(out, "BEGIN:VCALENDAR");
    appendLine(out, "VERSION:2.0");
    appendLine(out, "PRODID:-//kelvra//Termine//DE");
    appendLine(out, "CALSCALE:GREGORIAN");
    if (!name.isEmpty())
        appendLine(out, "X-WR-CALNAME:" + text(name));
    appendLine(out, QByteArray("X-WR-TIMEZONE:") + zone);
    out += berlinTimezone;

    const QByteArray dtstamp = stamp.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    for (const Appointment &a : appointments) {
        if (!a.day.isValid() || !a.start.isValid())
            continue;
        const QDateTime end = berlinFromUtc(utcFromBerlin(a.day, a.start).addSecs(qint64(a.minutes) * 60));
        QString summary = a.student;
        if (!a.type.isEmpty())
            summary += (summary.isEmpty() ? QString() : QStringLiteral(" – ")) + a.type;

        appendLine(out, "BEGIN:VEVENT");
        appendLine(out, "UID:" + text(uid(a.id, host)));
        appendLine(out, "DTSTAMP:" + dtstamp);
        appendLine(out, QByteArray("DTSTART;TZID=") + zone + ':' + localStamp(QDateTime(a.day, a.start, Qt::UTC)));
        appendLine(out, QByteArray("DTEND;TZID=") + zone + ':' + localStamp(end));
        appendLine(out, "SUMMARY:" + text(summary));
        if (!a.meetingPlace.isEmpty())
            appendLine(out, "LOCATION:" + text(a.meetingPlace));
        if (!a.note.isEmpty())
            appendLine(out, "DESCRIPTION:" + text(a.note));
        appendLine(out, "END:VEVENT");
    }
    appendLine(out, "END:VCALENDAR");
    return out;
}

} // namespace ical
