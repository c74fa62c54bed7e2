// The lists every client loads (the config reply) and the school's settings
// in them.

#include "Sql.h"
#include "Store.h"
#include "Transaction.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>

using namespace store;

// Builds one JSON array per lookup list, keyed by the list's member name. Each row is an object
// whose keys pair with the query's columns by position, and every value is passed through text().
QJsonObject Store::config()
{
    const QSqlDatabase db = database();
    // member of the reply, query, member names of its columns
    struct List {
        const char *member;
        const char *sql;
        QList<const char *> columns;
    };
    // Static, so the table of lists is built once and shared by later calls.
    static const QList<List> lists = {
        {"activity_time", "SELECT id, minutes FROM durations ORDER BY minutes, id", {"activities_time_id", "time"}},
        {"activity_type",
         "SELECT id, name, color, icon, practical FROM activity_types ORDER BY id",
         {"activity_type_id", "activity_type_name", "activity_type_color", "activity_type_icon",
          "activity_type_practical"}},
        {"lesson_type",
         "SELECT id, name, icon FROM lesson_types ORDER BY id",
         {"lesson_type_id", "lesson_type_name", "lesson_type_icon"}},
        {"meeting_place",
         "SELECT id, name, icon FROM meeting_places ORDER BY id",
         {"meeting_place_id", "meeting_place_name", "meeting_place_icon"}},
        {"students", "SELECT id, name, version FROM students ORDER BY id", {"student_id", "student_name", "version"}},
        {"plates", "SELECT id, plate, version FROM plates ORDER BY id", {"id", "plate", "version"}},
        {"users",
         "SELECT id, name, user_type_id, version FROM users ORDER BY id",
         {"user_id", "user_name", "user_type_id", "version"}},
        {"user_type", "SELECT id, name FROM user_types ORDER BY id", {"user_type_id", "user_type_name"}},
    };
    QJsonObject reply;
    for (const List &list : lists) {
        Statement q = prepare(db, QLatin1String(list.sql));
        QJsonArray rows;
        // A failing query still inserts its member, with an empty array, instead of failing the
        // whole reply.
        if (run(q)) {
            while (q.next()) {
                QJsonObject row;
                for (int i = 0; i < list.columns.size(); ++i)
                    row.insert(QLatin1String(list.columns[i]), text(q, i));
                rows.append(row);
            }
        }
        reply.insert(QLatin1String(list.member), rows);
    }
    return reply;
}

// Returns nullopt only when the query fails. A stored practical value counts as true when it is
// nonzero.
std::optional<QList<ActivityType>> Store::activityTypes()
{
    Statement q = prepare(database(), QStringLiteral("SELECT id, name, practical FROM activity_types ORDER BY id"));
    if (!run(q))
        return std::nullopt;
    QList<ActivityType> types;
    while (q.next())
        types.append({q.value(0).toLongLong(), text(q, 1), q.value(2).toInt() != 0});
    return types;
}

Outcome Store::setActivityTypePractical(const QString &name, bool practical)
{
    // Only the config reply shows it, never an events reply: the change
    // counter stays.
    Statement q = prepare(database(), QStringLiteral("UPDATE activity_types SET practical = ? WHERE name = ?"));
    q.addBindValue(practical ? 1 : 0);
    q.addBindValue(name);
    if (!run(q))
        return failure(q);
    // Matching is by name, so an unknown name changes no rows and gives NotFound.
    return q.numRowsAffected() > 0 ? Outcome::Ok : Outcome::NotFound;
}

// The update, the counter bump and the fallback lookup all run in one write transaction.
Outcome Store::setActivityTypePractical(qint64 id, bool practical)
{
    const QSqlDatabase db = database();
    return inWriteTransaction(db, [&] {
        Statement q = prepare(
            db, QStringLiteral("UPDATE activity_types SET practical = ? WHERE id = ? AND practical <> ?"));
        q.addBindValue(practical ? 1 : 0);
        q.addBindValue(id);
        q.addBindValue(practical ? 1 : 0);
        if (!run(q))
            return failure(q);
        if (q.numRowsAffected() > 0)
            return bumpChangeCounter();
        // Already so, or no such type.
        q.finish();
        return findRow(db, "activity_types", id);
    });
}
