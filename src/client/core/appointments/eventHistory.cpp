/*
 * Turns the backend's history of one appointment into German display lines, and compares two
 * versions of an appointment field by field. read parses the reply into entries. lineOf,
 * changeText, valueText and labelOf then format each entry, from the whole line down to a single
 * value. differences uses the same valueText, so it counts only changes that would show.
 */
#include "eventHistory.h"

#include "core/backend/Backend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTime>

namespace eventHistory {

namespace {
// The form's names of the fields, by either member of the backend that holds them.
struct Label {
    const char *field;
    const char *label;
};
// The id member and the name member of the same field share one label, so either spelling of the
// field in a change reads the same.
constexpr Label kLabels[] = {
    {"student_id", "Schüler"},
    {"students_id", "Schüler"},
    {"student_name", "Schüler"},
    {"activities_date", "Datum"},
    {"activities_hour", "Uhrzeit"},
    {"activities_time", "Zeit"},
    {"lesson_type_id", "Terminart"},
    {"lesson_type_name", "Terminart"},
    {"activity_type_id", "Stundenart"},
    {"activity_type_name", "Stundenart"},
    {"user_id", "Fahrlehrer"},
    {"user_name", "Fahrlehrer"},
    {"meeting_place_id", "Treffpunkt"},
    {"meeting_place_name", "Treffpunkt"},
    {"info", "Hinweis"},
    {"activity_payment", "bezahlt"},
};

// An action that is not listed is shown as it came.
QString actionText(const QString &action)
{
    if (action == u"created")
        return QStringLiteral("angelegt");
    if (action == u"changed")
        return QStringLiteral("geändert");
    if (action == u"deleted")
        return QStringLiteral("gelöscht");
    if (action == u"restored")
        return QStringLiteral("wiederhergestellt");
    if (action == u"removed")
        return QStringLiteral("endgültig entfernt");
    return action;
}
} // namespace

QString labelOf(const QString &field)
{
    // Linear search over the table. The first match wins, and an unknown field gives back its own
    // name.
    for (const Label &l : kLabels)
        if (field == QLatin1String(l.field))
            return QString::fromUtf8(l.label);
    return field;
}

QString valueText(const QString &field, const QString &value)
{
    // Checked before the field, so an empty date, time or payment shows "–" as well.
    if (value.isEmpty())
        return QStringLiteral("–");
    if (field == u"activities_date") {
        const QDate day = Event::parseDay(value);
        return day.isValid() ? day.toString(QStringLiteral("dd.MM.yyyy")) : value;
    }
    if (field == u"activities_hour") {
        // Only the first five characters count. For example, "08:30:00" reads as "08:30", and text
        // that fails to parse is shown unchanged.
        const QTime start = QTime::fromString(value.left(5), QStringLiteral("HH:mm"));
        return start.isValid() ? start.toString(QStringLiteral("HH:mm")) : value;
    }
    // Payment values other than "1" and "0" fall through and show as they are.
    if (field == u"activity_payment") {
        if (value == u"1")
            return QStringLiteral("ja");
        if (value == u"0")
            return QStringLiteral("nein");
    }
    return value;
}

QString changeText(const Change &change)
{
    return labelOf(change.field) + QStringLiteral(": ") + valueText(change.field, change.from) + QStringLiteral(" → ")
           + valueText(change.field, change.to);
}

QString lineOf(const Entry &entry)
{
    QString what;
    // A "changed" entry with no changes listed falls to the action word, "geändert".
    if (entry.action == u"changed" && !entry.changes.isEmpty()) {
        QStringList parts;
        for (const Change &change : entry.changes)
            parts.append(changeText(change));
        what = parts.join(QStringLiteral(", "));
    } else {
        what = actionText(entry.action);
    }
    // With an unreadable time, the line starts with " · " and no time before it.
    const QString when = entry.at.isValid() ? entry.at.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
    return when + QStringLiteral(" · ") + entry.user + QStringLiteral(": ") + what;
}

QList<Change> differences(const Event &shown, const Event &current)
{
    static const QString Event::*const fields[] = {
        &Event::student_name,     &Event::activities_date,    &Event::activities_hour,
        &Event::activities_time,  &Event::lesson_type_name,   &Event::activity_type_name,
        &Event::user_name,        &Event::meeting_place_name, &Event::info,
        &Event::activity_payment,
    };
    QList<Change> out;
    // Looks up each field's reply name by its member pointer in eventMembers, so the Change
    // carries names that valueText and labelOf know.
    for (const QString Event::*field : fields) {
        QString name;
        for (const EventMember &member : eventMembers)
            if (member.field == field)
                name = QString::fromLatin1(member.name.data(), qsizetype(member.name.size()));
        const QString from = valueText(name, shown.*field);
        const QString to = valueText(name, current.*field);
        // Compared as display texts, so "08:30:00" against "08:30:15" is no difference. The Change
        // keeps the raw values, not the texts.
        if (from != to)
            out.append({name, shown.*field, current.*field});
    }
    return out;
}

std::optional<QList<Entry>> read(const QJsonValue &reply)
{
    if (!reply.isArray())
        return std::nullopt;
    QList<Entry> out;
    // One item that is not an object rejects the whole reply.
    for (const QJsonValue &item : reply.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject o = item.toObject();
        Entry entry;
        bool ok = false;
        // "at" is seconds in a JSON string. Without it, at stays invalid.
        const qint64 secs = o.value(QStringLiteral("at")).toString().toLongLong(&ok);
        if (ok)
            entry.at = QDateTime::fromSecsSinceEpoch(secs).toLocalTime();
        entry.user = o.value(QStringLiteral("user")).toString();
        entry.action = o.value(QStringLiteral("action")).toString();
        // An entry without an action rejects the whole reply.
        if (entry.action.isEmpty())
            return std::nullopt;
        // A missing "changes" reads as an empty array. An element that is not an object adds a
        // change with empty texts.
        for (const QJsonValue &c : o.value(QStringLiteral("changes")).toArray()) {
            const QJsonObject change = c.toObject();
            entry.changes.append({change.value(QStringLiteral("field")).toString(),
                                  change.value(QStringLiteral("from")).toString(),
                                  change.value(QStringLiteral("to")).toString()});
        }
        out.append(std::move(entry));
    }
    return out;
}

void fetch(Backend &backend, const QString &id, std::function<void(const std::optional<QList<Entry>> &)> done)
{
    backend.postWithToken(
        backend.endpoints().apiEventHistory,
        [id](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}, {QStringLiteral("id"), id}};
        },
        [done = std::move(done)](const Reply &reply) {
            // An error is an object, or an array whose first element names it.
            if (!reply.isOk() || replies::isInvalidToken(reply)) {
                done(std::nullopt);
                return;
            }
            done(read(reply.json));
        });
}

} // namespace eventHistory
