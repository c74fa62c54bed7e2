#include "calendarOperations.h"

#include "EventsReader.h"
#include "core/backend/Backend.h"
#include "core/platform/Clock.h"
#include "core/store/LoginState.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

calendarOperations::calendarOperations(const Clock &clock, QObject *parent)
    : QObject(parent)
    , focusedDay(clock.now())
    , m_clock(clock)
{ }

EventList &calendarOperations::selectedEvents()
{
    if (!m_selected)
        m_selected = new EventList(getEventsForDay(m_clock.now()), this);
    return *m_selected;
}

QList<Event> &calendarOperations::getEventsForDay(const QDateTime &day)
{
    const auto it = events.find(dayKey(day));
    if (it != events.end())
        return *it;
    m_noEvents.clear();
    return m_noEvents;
}

QList<Event> calendarOperations::getEventsForRange(const QDateTime &first, const QDateTime &last)
{
    QList<Event> out;
    for (const QDateTime &day : daysInRange(first, last))
        out += getEventsForDay(day);
    return out;
}

void calendarOperations::onDaySelected(const QDateTime &selected, const QDateTime &)
{
    selectedDay = selected;
    rangeStart.reset();
    rangeEnd.reset();
    selectedEvents().setValue(getEventsForDay(selected));
    notify();
}

void calendarOperations::onRangeSelected(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                                         const QDateTime &)
{
    selectedDay.reset();
    rangeStart = start;
    rangeEnd = end;
    if (start && end)
        selectedEvents().setValue(getEventsForRange(*start, *end));
    else if (start)
        selectedEvents().setValue(getEventsForDay(*start));
    else if (end)
        selectedEvents().setValue(getEventsForDay(*end));
    notify();
}

void calendarOperations::clearOperations()
{
    needsReload = true;
    calendarFormat = Format::Month;
    focusedDay = m_clock.now();
    events.clear();
}

namespace {
// The members an appointment is read from; the five ids are read but not kept.
enum class Member {
    Id,
    Student,
    Date,
    Hour,
    Time,
    TypeName,
    TypeColor,
    LessonName,
    UserName,
    PlaceName,
    Info,
    Payment,
    UnusedId,
    Other
};

Member memberOf(const QString &key)
{
    static const QHash<QString, Member> members{
        {QStringLiteral("activities_id"), Member::Id},
        {QStringLiteral("student_name"), Member::Student},
        {QStringLiteral("activities_date"), Member::Date},
        {QStringLiteral("activities_hour"), Member::Hour},
        {QStringLiteral("activities_time"), Member::Time},
        {QStringLiteral("activity_type_name"), Member::TypeName},
        {QStringLiteral("activity_type_color"), Member::TypeColor},
        {QStringLiteral("lesson_type_name"), Member::LessonName},
        {QStringLiteral("user_name"), Member::UserName},
        {QStringLiteral("meeting_place_name"), Member::PlaceName},
        {QStringLiteral("info"), Member::Info},
        {QStringLiteral("activity_payment"), Member::Payment},
        {QStringLiteral("students_id"), Member::UnusedId},
        {QStringLiteral("activity_type_id"), Member::UnusedId},
        {QStringLiteral("lesson_type_id"), Member::UnusedId},
        {QStringLiteral("user_id"), Member::UnusedId},
        {QStringLiteral("meeting_place_id"), Member::UnusedId},
    };
    return members.value(key, Member::Other);
}

QString *fieldOf(Event &e, Member m)
{
    switch (m) {
    case Member::Id:
        return &e.activities_id;
    case Member::Student:
        return &e.student_name;
    case Member::Date:
        return &e.activities_date;
    case Member::Hour:
        return &e.activities_hour;
    case Member::Time:
        return &e.activities_time;
    case Member::TypeName:
        return &e.activity_type_name;
    case Member::TypeColor:
        return &e.activity_type_color;
    case Member::LessonName:
        return &e.lesson_type_name;
    case Member::UserName:
        return &e.user_name;
    case Member::PlaceName:
        return &e.meeting_place_name;
    case Member::Info:
        return &e.info;
    case Member::Payment:
        return &e.activity_payment;
    default:
        return nullptr;
    }
}

// Reads one appointment in a single pass over its members. A member that is
// read must be text when present (missing or null reads as ""), and the day
// must be text whose first ten characters are a "yyyy-MM-dd" date.
bool readEvent(const QJsonObject &o, Event *e, QDate *day)
{
    bool hasDate = false;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const Member m = memberOf(it.key());
        if (m == Member::Other)
            continue;
        const QJsonValue v = it.value();
        if (v.isNull())
            continue;
        if (!v.isString())
            return false;
        if (QString *field = fieldOf(*e, m)) {
            *field = v.toString();
            hasDate = hasDate || m == Member::Date;
        }
    }
    if (!hasDate)
        return false;
    *day = calendarOperations::parseDay(e->activities_date);
    return day->isValid();
}
} // namespace

QDate calendarOperations::parseDay(QStringView text)
{
    // "yyyy-MM-dd" in the first ten characters; read by hand because the
    // general date parser dominates the cost of a large reply.
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-')
        return {};
    int parts[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return {};
            parts[p] = parts[p] * 10 + (c - u'0');
        }
    }
    return QDate(parts[0], parts[1], parts[2]); // invalid for a day that does not exist
}

bool calendarOperations::readReply(const QJsonArray &items)
{
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            return false;
        Event e;
        QDate day;
        if (!readEvent(item.toObject(), &e, &day))
            return false;
        add(day, std::move(e));
    }
    return true;
}

void calendarOperations::add(QDate day, Event &&e)
{
    QList<Event> &list = events[day];
    const bool repeated = std::any_of(list.cbegin(), list.cend(),
                                      [&](const Event &other) { return other.activities_id == e.activities_id; });
    if (!repeated)
        list.append(std::move(e));
}

namespace {
FormFields eventsFields(const QString &token, const QString &id, const QString &date)
{
    return {{QStringLiteral("token"), token}, {QStringLiteral("id"), id}, {QStringLiteral("date"), date}};
}
} // namespace

std::function<void(const Reply &)> calendarOperations::receiver(LoginState &loginState)
{
    return [self = QPointer<calendarOperations>(this), &loginState](const Reply &reply) {
        if (self)
            self->takeReply(reply, loginState);
    };
}

void calendarOperations::getEvents(Backend &backend, LoginState &loginState, const QString &id, const QString &date)
{
    events.clear();
    backend.postWithToken(
        backend.endpoints().apiEvents, [id, date](const QString &token) { return eventsFields(token, id, date); },
        receiver(loginState), Backend::Parse::Later);
}

void calendarOperations::getEvents(Backend &backend, LoginState &loginState, const QString &token, const QString &id,
                                   const QString &date)
{
    events.clear();
    backend.post(backend.endpoints().apiEvents, eventsFields(token, id, date), receiver(loginState),
                 Backend::Parse::Later);
}

void calendarOperations::takeReply(const Reply &reply, LoginState &loginState)
{
    if (reply.isOk()) {
        // The plain shape of a large reply is read straight from its bytes.
        std::optional<QList<std::pair<QDate, Event>>> plain;
        if (!reply.isJson() && namesUtf8OrNothing(reply.contentType))
            plain = readPlainEvents(reply.body);
        if (plain) {
            for (auto &[day, e] : *plain)
                add(day, std::move(e));
        } else {
            Reply parsed = reply;
            if (!parsed.isJson())
                parsed.json = parseBody(reply.body, reply.contentType);
            if (!parsed.json.isArray())
                return; // unreadable: keep what there is, tell nobody
            const QJsonArray items = parsed.json.toArray();
            if (!items.isEmpty()) {
                if (replies::isInvalidToken(parsed))
                    loginState.setLogin(false);
                else if (!readReply(items))
                    return;
            }
        }
    }
    // Whatever the outcome so far (a refused status, no answer at all):
    // the selection shows what the calendar now holds.
    const QDateTime day = selectedDay.value_or(m_clock.now());
    if (m_selected)
        m_selected->deleteLater();
    m_selected = new EventList(getEventsForDay(day), this);
    notify();
}

QList<QDateTime> daysInRange(const QDateTime &first, const QDateTime &last)
{
    const qint64 wholeDays = first.msecsTo(last) / (24LL * 60 * 60 * 1000);
    QList<QDateTime> days;
    const QDate start = first.date();
    for (qint64 i = 0; i <= wholeDays; ++i)
        days.append(QDateTime(start.addDays(i), QTime(0, 0), Qt::UTC));
    return days;
}
