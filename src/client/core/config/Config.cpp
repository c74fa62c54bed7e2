/*
 * Reads and writes the eight lookup lists as JSON and keeps the process-wide copy in
 * config::defaultConfig, together with its name lists. A fetch goes through getConfig, which posts
 * to the config endpoint. take() reads the reply, replaceDefault() swaps in the new lists and
 * refills every name list in record order, and then the holder's changed() fires. Reading is
 * all-or-nothing: one bad member in one record rejects the whole reply and leaves the old lists in
 * place.
 */
#include "Config.h"

#include "core/backend/Backend.h"

#include <QJsonArray>
#include <QPointer>

Config::Config(QObject *parent)
    : QObject(parent)
{ }

namespace {
// One text member: a missing or null member reads as "", any other kind of
// value makes the record unreadable.
bool memberText(const QJsonObject &o, const char *name, QString *out)
{
    // QJsonObject::value gives undefined for a missing key, so absent and null members both read
    // as empty text. A number or boolean fails, so {"time": 45} makes the whole activity_time list
    // unreadable.
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull()) {
        out->clear();
        return true;
    }
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}

template <typename Record, typename Read>
std::optional<QList<Record>> readList(const QJsonObject &json, const char *member, Read read)
{
    const QJsonValue v = json.value(QLatin1String(member));
    // A missing or non-array member gives nullopt, and so does any non-object element or failing
    // record. An empty array gives a present, empty list.
    if (!v.isArray())
        return std::nullopt;
    QList<Record> out;
    const QJsonArray items = v.toArray();
    out.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            return std::nullopt;
        Record r;
        if (!read(item.toObject(), r))
            return std::nullopt;
        out.append(std::move(r));
    }
    return out;
}

// A record's object with its version when it has one (lists read from a
// reply without versions are written back without them).
QJsonObject withVersion(QJsonObject object, const QString &version)
{
    // An empty version is omitted, so records read without one round-trip without a version
    // member. An explicit empty or null version in the reply is dropped the same way.
    if (!version.isEmpty())
        object.insert(QStringLiteral("version"), version);
    return object;
}

template <typename Record, typename Write>
QJsonArray writeList(const std::optional<QList<Record>> &list, Write write)
{
    QJsonArray out;
    // An absent list is written as an empty array, so toJson followed by fromJson turns absent
    // into present-but-empty.
    if (list)
        for (const Record &r : *list)
            out.append(write(r));
    return out;
}
} // namespace

std::optional<Config::Lists> Config::fromJson(const QJsonObject &json)
{
    Lists l;
    l.activityTime = readList<ActivityTime>(json, "activity_time", [](const QJsonObject &o, ActivityTime &r) {
        // Each lambda reads every member of its record. The && chain stops at the first failing
        // member, which rejects the record and with it the list.
        return memberText(o, "activities_time_id", &r.activities_time_id) && memberText(o, "time", &r.time);
    });
    l.activityType = readList<ActivityType>(json, "activity_type", [](const QJsonObject &o, ActivityType &r) {
        return memberText(o, "activity_type_id", &r.activity_type_id)
               && memberText(o, "activity_type_name", &r.activity_type_name)
               && memberText(o, "activity_type_color", &r.activity_type_color)
               && memberText(o, "activity_type_icon", &r.activity_type_icon)
               && memberText(o, "activity_type_practical", &r.activity_type_practical);
    });
    l.lessonType = readList<LessonType>(json, "lesson_type", [](const QJsonObject &o, LessonType &r) {
        return memberText(o, "lesson_type_id", &r.lesson_type_id)
               && memberText(o, "lesson_type_name", &r.lesson_type_name)
               && memberText(o, "lesson_type_icon", &r.lesson_type_icon);
    });
    l.meetingPlace = readList<MeetingPlace>(json, "meeting_place", [](const QJsonObject &o, MeetingPlace &r) {
        return memberText(o, "meeting_place_id", &r.meeting_place_id)
               && memberText(o, "meeting_place_name", &r.meeting_place_name)
               && memberText(o, "meeting_place_icon", &r.meeting_place_icon);
    });
    l.students = readList<Student>(json, "students", [](const QJsonObject &o, Student &r) {
        // The version is read like any other member and is "" when absent, which withVersion
        // relies on when writing back.
        return memberText(o, "student_id", &r.student_id) && memberText(o, "student_name", &r.student_name)
               && memberText(o, "version", &r.version);
    });
    l.plates = readList<Plate>(json, "plates", [](const QJsonObject &o, Plate &r) {
        return memberText(o, "id", &r.id) && memberText(o, "plate", &r.plate) && memberText(o, "version", &r.version);
    });
    l.users = readList<User>(json, "users", [](const QJsonObject &o, User &r) {
        return memberText(o, "user_id", &r.user_id) && memberText(o, "user_name", &r.user_name)
               && memberText(o, "user_type_id", &r.user_type_id) && memberText(o, "version", &r.version);
    });
    l.userType = readList<UserType>(json, "user_type", [](const QJsonObject &o, UserType &r) {
        return memberText(o, "user_type_id", &r.user_type_id) && memberText(o, "user_type_name", &r.user_type_name);
    });
    // All eight lists must be present; a reply missing any one of them counts as unreadable as a
    // whole.
    if (!l.activityTime || !l.activityType || !l.lessonType || !l.meetingPlace || !l.students || !l.plates || !l.users
        || !l.userType)
        return std::nullopt;
    return l;
}

QJsonObject Config::toJson(const Lists &l)
{
    QJsonObject out;
    out.insert("activity_time", writeList(l.activityTime, [](const ActivityTime &r) {
                   return QJsonObject{{"activities_time_id", r.activities_time_id}, {"time", r.time}};
               }));
    out.insert("activity_type", writeList(l.activityType, [](const ActivityType &r) {
                   QJsonObject o{{"activity_type_id", r.activity_type_id},
                                 {"activity_type_name", r.activity_type_name},
                                 {"activity_type_color", r.activity_type_color},
                                 {"activity_type_icon", r.activity_type_icon}};
                   if (!r.activity_type_practical.isEmpty()) // optional: only when the school sets it
                       o.insert("activity_type_practical", r.activity_type_practical);
                   return o;
               }));
    out.insert("lesson_type", writeList(l.lessonType, [](const LessonType &r) {
                   return QJsonObject{{"lesson_type_id", r.lesson_type_id},
                                      {"lesson_type_name", r.lesson_type_name},
                                      {"lesson_type_icon", r.lesson_type_icon}};
               }));
    out.insert("meeting_place", writeList(l.meetingPlace, [](const MeetingPlace &r) {
                   return QJsonObject{{"meeting_place_id", r.meeting_place_id},
                                      {"meeting_place_name", r.meeting_place_name},
                                      {"meeting_place_icon", r.meeting_place_icon}};
               }));
    out.insert(
        "students", writeList(l.students, [](const Student &r) {
            return withVersion(QJsonObject{{"student_id", r.student_id}, {"student_name", r.student_name}}, r.version);
        }));
    out.insert("plates", writeList(l.plates, [](const Plate &r) {
                   return withVersion(QJsonObject{{"id", r.id}, {"plate", r.plate}}, r.version);
               }));
    out.insert("users", writeList(l.users, [](const User &r) {
                   return withVersion(QJsonObject{{"user_id", r.user_id},
                                                  {"user_name", r.user_name},
                                                  {"user_type_id", r.user_type_id}},
                                      r.version);
               }));
    out.insert("user_type", writeList(l.userType, [](const UserType &r) {
                   return QJsonObject{{"user_type_id", r.user_type_id}, {"user_type_name", r.user_type_name}};
               }));
    return out;
}

namespace config {
// In the code shown, replaceDefault is the only place that assigns these globals as a whole. The
// MasterDataKind accessors write single records of defaultConfig in place without touching the
// name lists.
Config::Lists defaultConfig;
QStringList publicPlates;
QStringList publicStudents;
QStringList publicactivityTime;
QStringList publiclessonType;
QStringList publicactivityType;
QStringList publicusers;
QStringList publicuserType;
QStringList publicmeetingPlace;

namespace {
template <typename Record, typename Name>
void refill(QStringList &names, const std::optional<QList<Record>> &records, Name name)
{
    // The list is cleared first and refilled in record order, which keeps name i on record i. An
    // absent list leaves its name list empty.
    names.clear();
    if (records)
        for (const Record &r : *records)
            names.append(name(r));
}
} // namespace

void replaceDefault(Config::Lists lists)
{
    // defaultConfig is replaced before the refills because they read from it, not from the
    // argument.
    defaultConfig = std::move(lists);
    refill(publicPlates, defaultConfig.plates, [](const Plate &r) { return r.plate; });
    refill(publicStudents, defaultConfig.students, [](const Student &r) { return r.student_name; });
    refill(publicactivityTime, defaultConfig.activityTime, [](const ActivityTime &r) { return r.time; });
    refill(publiclessonType, defaultConfig.lessonType, [](const LessonType &r) { return r.lesson_type_name; });
    refill(publicactivityType, defaultConfig.activityType, [](const ActivityType &r) { return r.activity_type_name; });
    refill(publicusers, defaultConfig.users, [](const User &r) { return r.user_name; });
    refill(publicuserType, defaultConfig.userType, [](const UserType &r) { return r.user_type_name; });
    refill(publicmeetingPlace, defaultConfig.meetingPlace, [](const MeetingPlace &r) { return r.meeting_place_name; });
}

namespace {
// Reads a config reply; true when it replaced the lists.
bool take(const Reply &reply, const QPointer<Config> &target)
{
    // An unreached backend changes nothing and notifies no one; receiver's done still gets false.
    if (!reply.reached)
        return false;
    bool replaced = false;
    // Only status 200 replaces the lists. A 200 whose body is not an object or is unreadable
    // returns before notify, so the holder is not told. Any other status leaves the lists as they
    // are but still notifies.
    if (reply.status == 200) {
        if (!reply.json.isObject())
            return false;
        std::optional<Config::Lists> lists = Config::fromJson(reply.json.toObject());
        if (!lists)
            return false;
        replaceDefault(std::move(*lists));
        replaced = true;
    }
    // The holder may be destroyed before the reply arrives; the QPointer then skips the notify,
    // while the lists are still replaced.
    if (target)
        target->notify();
    return replaced;
}

Backend::OnReply receiver(Config &holder, std::function<void(bool)> done = {})
{
    // done runs after take for every reply, including unreached ones, with replaced telling
    // whether defaultConfig changed.
    return [target = QPointer<Config>(&holder), done = std::move(done)](const Reply &reply) {
        const bool replaced = take(reply, target);
        if (done)
            done(replaced);
    };
}

FormFields tokenOnly(const QString &token)
{
    return FormFields{{QStringLiteral("token"), token}};
}
} // namespace

void getConfig(Backend &backend, Config &holder)
{
    // Posts with the stored token through postWithToken, and the reply goes through take() without
    // a done callback.
    backend.postWithToken(backend.endpoints().apiConfig, tokenOnly, receiver(holder));
}

void getConfig(Backend &backend, Config &holder, std::function<void(bool replaced)> done)
{
    backend.postWithToken(backend.endpoints().apiConfig, tokenOnly, receiver(holder, std::move(done)));
}

void getConfig(Backend &backend, const QString &token, Config &holder)
{
    // Uses post with the given token instead of the stored one; the reply is handled exactly as in
    // the other overloads.
    backend.post(backend.endpoints().apiConfig, {{QStringLiteral("token"), token}}, receiver(holder));
}
} // namespace config
