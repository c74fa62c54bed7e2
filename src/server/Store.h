#pragma once

// The school's data in a QtSql database (SQLite by default): versioned schema
// with migrations, and every query the API needs, with bound parameters only.
// Not thread-safe: one Store per thread.

#include <QByteArray>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTime>

#include <optional>
#include <utility>

class QSqlDatabase;

namespace kelvra::server {

// The signed-in user behind a token.
struct Caller {
    qint64 userId = 0;
    bool admin = false;
};

struct Credentials {
    qint64 userId = 0;
    QString name;
    qint64 userTypeId = 0;
    QByteArray passwordHash;
};

struct Appointment {
    qint64 studentId = 0;
    QDate day;
    QTime start;
    int minutes = 0;
    qint64 lessonTypeId = 0;
    qint64 activityTypeId = 0;
    qint64 userId = 0;
    qint64 meetingPlaceId = 0;
    QString note;
    bool paid = false;

    bool operator==(const Appointment &) const = default;
};

enum class Outcome {
    Ok,
    NotFound,      // the record to change or delete does not exist
    Duplicate,     // the name is taken
    InUse,         // still referenced by appointments
    BadReference,  // a referenced record does not exist
    LastAdmin,     // would leave the school without an administrator
    Failed,        // the database failed
};

// The administrators' user type.
inline constexpr qint64 kAdminUserType = 1;
// A token unused for this long is dead.
inline constexpr qint64 kTokenIdleSeconds = 30LL * 24 * 60 * 60;

class Store final {
    Q_DISABLE_COPY_MOVE(Store)

public:
    Store();
    ~Store();

    // Opens the database file (created when missing) and brings its schema up
    // to date. On failure returns false and says why in *error.
    bool open(const QString &path, QString *error);
    void close();
    static int latestSchemaVersion();
    int schemaVersion();
    QSqlDatabase database() const;

    // Accounts and tokens; times are seconds since the epoch.
    std::optional<Credentials> credentials(const QString &userName);
    bool addToken(qint64 userId, const QByteArray &tokenHash, qint64 now);
    // The caller behind a token hash, or nullopt when unknown or expired.
    // Notes the use (coarsely, to spare writes on every poll).
    std::optional<Caller> caller(const QByteArray &tokenHash, qint64 now);
    void deleteExpiredTokens(qint64 now);

    // Reads.
    QJsonObject config();
    // The appointments of one instructor from `from` to `to`, both included,
    // as the JSON array of the events reply (empty on a database failure).
    QByteArray eventsJson(qint64 userId, const QDate &from, const QDate &to);
    qint64 changeCounter();
    // Moves whenever another connection to the database committed a change.
    qint64 dataVersion();
    bool userExists(qint64 userId);
    bool userTypeExists(qint64 userTypeId);
    std::optional<qint64> appointmentOwner(qint64 appointmentId);
    bool isEmptySchool();

    // Writes. Each runs in one transaction and moves the change counter when
    // it alters what an events reply shows.
    std::pair<Outcome, qint64> addAppointment(const Appointment &appointment);
    Outcome updateAppointment(qint64 id, const Appointment &appointment);
    Outcome deleteAppointment(qint64 id);

    std::pair<Outcome, qint64> addUser(const QString &name, qint64 userTypeId, const QByteArray &passwordHash);
    // A new password hash ends every token of the user.
    Outcome updateUser(qint64 id, const QString &name, qint64 userTypeId,
                       const std::optional<QByteArray> &passwordHash);
    Outcome deleteUser(qint64 id);

    std::pair<Outcome, qint64> addStudent(const QString &name);
    Outcome renameStudent(qint64 id, const QString &name);
    Outcome deleteStudent(qint64 id);

    std::pair<Outcome, qint64> addPlate(const QString &plate);
    Outcome changePlate(qint64 id, const QString &plate);
    Outcome deletePlate(qint64 id);

private:
    std::pair<Outcome, qint64> addNamed(const char *table, const char *column, const QString &value);
    Outcome checkReferences(const Appointment &appointment);
    bool bumpChangeCounter();
    bool migrate(QString *error);

    QString m_connectionName;
};

}  // namespace kelvra::server
