/*
 * Fills a new database with its fixed lookup rows and, on request, a demo school. insertLookupData
 * gives user types explicit ids; the other lists get generated ids in insertion order, and
 * createDemoSchool's hard-coded ids rely on that order. createDemoSchool requires an empty school.
 * It creates accounts, students and plates through Store, adds a non-practical Theorie activity
 * type directly in SQL, and then generates appointments for the days from three weeks before today
 * to four weeks after it. Any failure returns false at once, with a message in `error`.
 */
#include "Seed.h"

#include "Store.h"
#include "auth/Auth.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Runs the statement once per row with the row's values bound in order. It stops at the first row
// that fails, and an empty row list succeeds.
bool insertRows(QSqlDatabase &db, const QString &sql, const QList<QVariantList> &rows)
{
    for (const QVariantList &row : rows) {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &value : row)
            q.addBindValue(value);
        if (!q.exec())
            return false;
    }
    return true;
}

} // namespace

// The && chain stops at the first list that fails and does not insert the lists after it.
bool insertLookupData(QSqlDatabase &db)
{
    // User-type ids are the 1-based positions of the user-type list.
    return insertRows(db, QStringLiteral("INSERT INTO user_types (id, name) VALUES (?, ?)"),
                      {{1, QStringLiteral("Administrator")}, {2, QStringLiteral("Fahrlehrer")}})
           && insertRows(db, QStringLiteral("INSERT INTO lesson_types (name, icon) VALUES (?, ?)"),
                         {{QStringLiteral("Fahrstunde"), QStringLiteral("car")},
                          {QStringLiteral("Doppelstunde"), QStringLiteral("car")},
                          {QStringLiteral("Theorie"), QStringLiteral("book")},
                          {QStringLiteral("Pruefung"), QStringLiteral("flag")}})
           && insertRows(db, QStringLiteral("INSERT INTO activity_types (name, color, icon) VALUES (?, ?, ?)"),
                         {{QStringLiteral("Uebungsfahrt"), QStringLiteral("#43A047"), QStringLiteral("car")},
                          {QStringLiteral("Autobahnfahrten"), QStringLiteral("#1E88E5"), QStringLiteral("road")},
                          {QStringLiteral("Ueberlandfahrt"), QStringLiteral("#FB8C00"), QStringLiteral("road")},
                          {QStringLiteral("Nachtfahrt"), QStringLiteral("#5E35B1"), QStringLiteral("moon")},
                          {QStringLiteral("Pruefungsfahrt"), QStringLiteral("#E53935"), QStringLiteral("flag")}})
           && insertRows(db, QStringLiteral("INSERT INTO meeting_places (name, icon) VALUES (?, ?)"),
                         {{QStringLiteral("Schule"), QStringLiteral("school")},
                          {QStringLiteral("Wohnung"), QStringLiteral("home")},
                          {QStringLiteral("Bahnhof"), QStringLiteral("train")},
                          {QStringLiteral("Arbeitsplatz"), QStringLiteral("work")}})
           && insertRows(db, QStringLiteral("INSERT INTO durations (minutes) VALUES (?)"),
                         {{15}, {30}, {45}, {60}, {90}, {120}});
}

bool createDemoSchool(Store &store, const QDate &today, QList<DemoAccount> *accounts, QString *error)
{
    if (!store.isEmptySchool()) {
        *error = QStringLiteral("the database already holds users, students, plates or appointments");
        return false;
    }
    // The bool marks the administrator. Each other person becomes an instructor with user type 2.
    const QList<std::pair<QString, bool>> people = {
        {QStringLiteral("admin"), true},
        {QStringLiteral("Jana Becker"), false},
        {QStringLiteral("Tobias Wagner"), false},
        {QStringLiteral("Selin Yilmaz"), false},
    };
    QList<qint64> instructors;
    // The list is cleared first, so it holds only the accounts of this call, each with its plain
    // password.
    accounts->clear();
    for (const auto &[name, admin] : people) {
        const QByteArray password = auth::randomPassword();
        const auto [outcome, id] = store.addUser(name, admin ? kAdminUserType : 2, auth::hashPassword(password));
        if (outcome != Outcome::Ok) {
            *error = QStringLiteral("cannot create the user %1").arg(name);
            return false;
        }
        accounts->append({name, password, admin});
        if (!admin)
            instructors.append(id);
    }
    const QStringList studentNames = {
        QStringLiteral("Anna Schmidt"),  QStringLiteral("Andreas Müller"), QStringLiteral("Jan Hoffmann"),
        QStringLiteral("Lea Schulz"),    QStringLiteral("Mehmet Kaya"),    QStringLiteral("Sophie Koch"),
        QStringLiteral("Lukas Richter"), QStringLiteral("Emilia Wolf"),    QStringLiteral("Finn Schröder"),
        QStringLiteral("Marie Neumann"), QStringLiteral("Paul Schwarz"),   QStringLiteral("Hannah Zimmermann"),
    };
    QList<qint64> students;
    for (const QString &name : studentNames) {
        const auto [outcome, id] = store.addStudent(name);
        if (outcome != Outcome::Ok) {
            *error = QStringLiteral("cannot create the student %1").arg(name);
            return false;
        }
        students.append(id);
    }
    for (const char *plate : {"B-KV 101", "B-KV 202", "B-KV 303"}) {
        if (store.addRecord(kPlates, QLatin1String(plate)).first != Outcome::Ok) {
            *error = QStringLiteral("cannot create the plate %1").arg(QLatin1String(plate));
            return false;
        }
    }
    // Theory lessons, which do not count against an instructor's daily limit
    // of practical instruction.
    QSqlDatabase db = store.database();
    // The query looks the id up by name, so 0 stays when the insert fails or no row comes back.
    qint64 theory = 0;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO activity_types (name, color, icon, practical) VALUES (?, ?, ?, 0)"));
        q.addBindValue(QStringLiteral("Theorie"));
        q.addBindValue(QStringLiteral("#6D4C41"));
        q.addBindValue(QStringLiteral("book"));
        if (q.exec() && q.exec(QStringLiteral("SELECT id FROM activity_types WHERE name = 'Theorie'")) && q.next())
            theory = q.value(0).toLongLong();
    }
    if (theory == 0) {
        *error = QStringLiteral("cannot create the appointment type Theorie");
        return false;
    }
    // Ids of the lookup rows as the first migration numbers them.
    const qint64 theoryLesson = 3;
    // These lists are indexed by the running counter n modulo their length. With 4 lesson-type
    // entries, n = 0..2 gives type 1 and n = 3 gives type 2.
    const QList<qint64> lessonTypes = {1, 1, 1, 2};
    const QList<qint64> activityTypes = {1, 1, 2, 3, 4, 1, 5};
    const QList<qint64> meetingPlaces = {1, 1, 2, 3};
    const QList<int> minutes = {45, 45, 90, 60, 30};
    const QList<QTime> starts = {QTime(8, 0), QTime(10, 0), QTime(13, 30), QTime(16, 0)};
    int n = 0;
    // Covers 21 days before today through 28 days after it. Sundays are skipped.
    for (int offset = -21; offset <= 28; ++offset) {
        const QDate day = today.addDays(offset);
        if (day.dayOfWeek() == Qt::Sunday)
            continue;
        for (int i = 0; i < instructors.size(); ++i) {
            // The +30 keeps the left operand of % non-negative, because offset starts at -21. For
            // offset -21, instructor 0 gets 1 + 9 % 3 = 1 appointment and instructor 1 gets 1 + 10
            // % 3 = 2, so each instructor has 1 to 3 a day.
            const int perDay = 1 + (offset + i + 30) % 3;
            for (int k = 0; k < perDay; ++k, ++n) {
                Appointment a;
                // n counts every appointment created so far, across all days and instructors. For
                // n = 2 and i = 1 this gives student (10 + 1) % 12 = 11.
                a.studentId = students[(n * 5 + i) % students.size()];
                a.day = day;
                // k never exceeds 2 and there are 4 start times, so an instructor's appointments
                // on one day all start at different times. The starts are at least 2 hours apart
                // and no duration exceeds 90 minutes.
                a.start = starts[(k + i) % starts.size()];
                a.minutes = minutes[n % minutes.size()];
                a.lessonTypeId = lessonTypes[n % lessonTypes.size()];
                a.activityTypeId = activityTypes[n % activityTypes.size()];
                a.userId = instructors[i];
                a.meetingPlaceId = meetingPlaces[n % meetingPlaces.size()];
                // Every tenth appointment (n = 9, 19, ...) becomes a theory lesson with the
                // Theorie activity type created above.
                if (n % 10 == 9) {
                    a.lessonTypeId = theoryLesson;
                    a.activityTypeId = theory;
                    a.meetingPlaceId = 1; // at the school
                }
                a.note = n % 4 == 0 ? QStringLiteral("Brille nicht vergessen") : QString();
                // Only past days can be paid, and of those each appointment whose n is a multiple
                // of 3 stays unpaid.
                a.paid = day < today && n % 3 != 0;
                if (store.addAppointment(a).first != Outcome::Ok) {
                    *error = QStringLiteral("cannot create the demo appointments");
                    return false;
                }
            }
        }
    }
    return true;
}
