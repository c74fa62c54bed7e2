#pragma once

// The storage layer: every read and write of the school's data, on SQLite or PostgreSQL.
//
// The school's data in a QtSql database, SQLite or PostgreSQL: versioned
// schema with migrations, and every query the API needs, with bound
// parameters only. Everything that servers sharing one database must agree
// on (tokens, wrong-password counts, the change counter) lives here.
// Not thread-safe: one Store per thread.

#include "Database.h"
#include "MasterDataKind.h"
#include "ical/Calendar.h"

#include <QByteArray>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>
#include <QTime>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QSqlDatabase;
namespace store {
class Statement;
}

// The signed-in user behind a token.
struct Caller {
    qint64 userId = 0;
    bool admin = false;
};

// The instructor behind a calendar feed's secret.
struct FeedOwner {
    qint64 userId = 0;
    QString name;
};

// The user behind a phone view's session cookie.
struct PhoneCaller {
    Caller caller;
    QString name;
};

// A change that the phone view makes to an appointment: its paid mark, its
// note, or both (what is nullopt stays).
struct PaidAndNote {
    std::optional<bool> paid;
    std::optional<QString> note;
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

// An appointment type, and whether it is practical instruction (which the
// clients count against an instructor's daily limit; theory is not).
struct ActivityType {
    qint64 id = 0;
    QString name;
    bool practical = true;
};

enum class Outcome {
    Ok,
    NotFound, // the record to change or delete does not exist
    Duplicate, // the name is taken
    InUse, // still referenced by appointments
    BadReference, // a referenced record does not exist
    LastAdmin, // would leave the school without an administrator
    Forbidden, // the caller may not change this record
    Busy, // another writer held a lock longer than the lock wait; nothing was written, a later try may succeed
    Failed, // the database failed
    Stale, // the record's version is not the one the writer saw: it changed since; nothing was written
    NotDeleted, // an appointment to restore is not deleted
};

// Who makes a change and when, and the version of the record that the writer
// saw (nullopt: none, the change is made whatever changed since).
struct Edit {
    qint64 userId = 0; // 0: a command, not a user of the school
    qint64 at = 0; // seconds since the epoch
    std::optional<qint64> version;
};

// A record that a write found changed since the version the writer saw, as
// it is now: its version, who made the change that made it so and when, and
// its members as the events reply (an appointment) or the config lists show it.
struct CurrentRecord {
    qint64 version = 0;
    QString changedBy;
    qint64 changedAt = 0;
    QJsonObject members;
};

// One of the tables whose records carry a version.
enum class Versioned { Appointments, Students, Plates, Users };

// The administrators' user type.
inline constexpr qint64 kAdminUserType = 1;
// A token unused for this long is dead.
inline constexpr qint64 kTokenIdleSeconds = 30LL * 24 * 60 * 60;
// A phone view's session ends when unused for this long, and this long
// after its login however often it is used.
inline constexpr qint64 kPhoneSessionIdleSeconds = 7LL * 24 * 60 * 60;
inline constexpr qint64 kPhoneSessionLifetimeSeconds = 30LL * 24 * 60 * 60;
// How long the server remembers a phone view's write id (a write sent again
// within this time is not done twice).
inline constexpr qint64 kPhoneWriteMemorySeconds = 60LL * 24 * 60 * 60;
// A device proof (what a device gets for a login with the right password)
// ends this long after it was issued, and a user keeps the newest
// kDeviceProofsPerUser of them.
inline constexpr qint64 kDeviceProofSeconds = 90LL * 24 * 60 * 60;
inline constexpr int kDeviceProofsPerUser = 10;

// A device proof that a login presents: the hash of what the client sent,
// for the user the login names, valid when issued at or after issuedAfter.
struct ProofClaim {
    QByteArray hash; // empty: no proof presented
    qint64 userId = 0;
    qint64 issuedAfter = 0; // seconds since the epoch
};

class Store final {
    Q_DISABLE_COPY_MOVE(Store)

public:
    Store();
    ~Store();

    // Opens the database and brings its schema up to date: a SQLite file
    // (created when missing) or a postgresql:// URL (see parseDatabaseLocation).
    // On failure returns false and says why in *error.
    bool open(const QString &path, QString *error);
    // Opens a further connection to a database that open() has already
    // brought up to date, for reading only (SQLite: query_only): no schema
    // work, the same session settings. For a ReadPool's threads.
    bool openForReading(const DatabaseLocation &location, QString *error);
    void close();
    Engine engine() const { return m_engine; }
    // How long a statement waits for a lock that another writer holds before
    // it gives up, and its write with it, as Outcome::Busy (SQLite's busy
    // timeout, PostgreSQL's lock_timeout). Five seconds unless set, which
    // suits a command; a server waits briefly and tries again later, serving
    // its other requests meanwhile. Kept across a renewed session.
    void setLockWait(std::chrono::milliseconds wait);
    static constexpr std::chrono::milliseconds kDefaultLockWait{5000};
    // Where the open database lives.
    const DatabaseLocation &location() const { return m_location; }
    // True when the database answers; reconnects once when it does not.
    bool ping();
    static int latestSchemaVersion();
    int schemaVersion();
    QSqlDatabase database() const;

    // Accounts and tokens; times are seconds since the epoch.
    // The user of that name; nullopt when there is none or (*failed, when
    // given) the database did not answer.
    std::optional<Credentials> credentials(const QString &userName, bool *failed = nullptr);
    // The caller behind a token hash, or nullopt when unknown or expired.
    // Notes the use (coarsely, to spare writes on every poll; skipped while
    // another writer holds the database). *failed (when
    // given) tells a database that did not answer from an unknown token.
    std::optional<Caller> caller(const QByteArray &tokenHash, qint64 now, bool *failed = nullptr);
    // Deletes tokens and feed secrets unused for kTokenIdleSeconds, and
    // device proofs issued more than kDeviceProofSeconds ago.
    void deleteExpiredTokens(qint64 now);

    // Calendar feeds: one secret per user, kept as its hash only. A secret
    // ends like the user's tokens: unused for kTokenIdleSeconds, with a new
    // password, or with the user.
    // Makes secretHash the user's one feed secret, replacing any other.
    Outcome setFeedSecret(qint64 userId, const QByteArray &secretHash, qint64 now);
    Outcome deleteFeedSecret(qint64 userId);
    // When the user's feed secret was made, in *createdAt (nullopt when the
    // user has none); false when the database failed.
    bool feedCreatedAt(qint64 userId, std::optional<qint64> *createdAt);
    // The user behind a feed secret's hash, or nullopt when unknown or
    // expired; notes the use like caller(). *failed tells a database that
    // did not answer.
    std::optional<FeedOwner> feedOwner(const QByteArray &secretHash, qint64 now, bool *failed);
    // The user's appointments from `from` to `to`, both included, as a
    // calendar shows them, by day and start; nullopt on a database failure.
    std::optional<QList<ical::Appointment>> calendarAppointments(qint64 userId, const QDate &from, const QDate &to);

    // Password checks per user name and per client address (see
    // auth::kNameLock and auth::kAddressLock); times in milliseconds since
    // the epoch. Counted when a check is taken up, each count in one
    // statement that also decides the lock, so that servers counting at
    // once see each other's attempts.
    //
    // A login that presents a valid device proof of its user counts against
    // the name and the proof instead of the address: the address's lock does
    // not hold it. A proof takes one check at a time (a second login with it
    // while one is checked counts as having none), and a wrong password drops
    // it (dropDeviceProof).
    enum class Attempt {
        Counted, // counted for the name and the address: check the password
        CountedOnProof, // counted for the name and the device proof: check the password, with priority
        Locked, // the name or the address waits: refuse unchecked, nothing counted
        Busy, // another writer holds the database: nothing counted, try again later
        Failed, // the database failed: nothing counted, refuse
    };
    Attempt countLoginAttempt(const QString &userName, const QString &address, qint64 nowMs,
                              const ProofClaim &proof = {});
    // Takes back a counted attempt whose password was never checked; with
    // proofHash (an attempt CountedOnProof) from the name and the proof, else
    // from the name and the address.
    bool uncountLoginAttempt(const QString &userName, const QString &address, const QByteArray &proofHash = {});
    // Ends a device proof (a wrong password was given with it).
    Outcome dropDeviceProof(const QByteArray &proofHash);

    enum class TokenWrite {
        Added, // and the name's count cleared, the attempt taken back from the address's
        PasswordChanged, // the user is gone or has another password hash than the one verified
        Busy, // another writer holds the database: nothing written, try again later
        Failed, // the database failed; nothing written
    };
    // Stores a login token for the user, in one transaction that checks
    // that the user still has verifiedHash (a password change elsewhere
    // after the check leaves no token).
    // With newProofHash, also issues that device proof in the same
    // transaction, in place of usedProofHash (the proof the attempt was
    // CountedOnProof, whose address was then not counted), and keeps the
    // user's newest kDeviceProofsPerUser.
    TokenWrite addLoginToken(qint64 userId, const QByteArray &verifiedHash, const QByteArray &tokenHash, qint64 now,
                             const QString &userName, const QString &address, const QByteArray &newProofHash = {},
                             const QByteArray &usedProofHash = {});

    // The phone view's sessions: the same login as a token's (the user must
    // still have verifiedHash), kept as the session's hash.
    TokenWrite addPhoneSession(qint64 userId, const QByteArray &verifiedHash, const QByteArray &sessionHash, qint64 now,
                               const QString &userName, const QString &address);
    // The user behind a session's hash, or nullopt when unknown, unused for
    // kPhoneSessionIdleSeconds or older than kPhoneSessionLifetimeSeconds
    // (then it is deleted). Notes the use. *failed tells a database that did
    // not answer.
    std::optional<PhoneCaller> phoneCaller(const QByteArray &sessionHash, qint64 now, bool *failed);
    bool deletePhoneSession(const QByteArray &sessionHash);
    // One instructor's appointments from `from` to `to` as the phone view
    // shows them (a JSON object each, every value a string), by day and
    // start; nullopt on a database failure.
    std::optional<QJsonArray> phoneAppointments(qint64 userId, const QDate &from, const QDate &to);
    // One appointment as phoneAppointments() shows it; nullopt when there is
    // none or (*failed) the database failed.
    std::optional<QJsonObject> phoneAppointment(qint64 id, bool *failed);
    // Every user's id and name, by name (for an administrator's choice of
    // calendar); nullopt on a database failure.
    std::optional<QList<std::pair<qint64, QString>>> userNames();
    // Sets an appointment's paid mark and/or note, once per writeId of the
    // caller: a write id already done changes nothing again and is Ok with
    // *repeated set. The owner (as the row is now) or an administrator only
    // (Forbidden). A change like any other of the appointment: edit.version,
    // the version the phone showed, is compared in the write (Stale, and the
    // write id is not kept), and it writes a line of history.
    Outcome setPaidAndNote(qint64 id, const PaidAndNote &change, const Caller &caller, const Edit &edit,
                           const QString &writeId, bool *repeated);

    // Reads.
    QJsonObject config();
    // The appointments of one instructor from `from` to `to`, both included,
    // as the JSON array of the events reply (empty on a database failure).
    QByteArray eventsJson(qint64 userId, const QDate &from, const QDate &to);
    // One student's appointments over all time, in the shape of the events
    // reply; with userId only those in that instructor's calendar. nullopt
    // for an unknown student, or with *failed set on a database failure.
    std::optional<QByteArray> studentRecordJson(qint64 studentId, std::optional<qint64> userId, bool *failed);
    // An appointment's history, newest first, as the JSON array of the
    // eventhistory reply. NotFound for an id never seen; Forbidden for an
    // instructor whose appointment it is not (its owner now, or its last one).
    std::pair<Outcome, QByteArray> appointmentHistoryJson(qint64 id, const Caller &caller);
    // The deleted appointments still kept, newest deletion first, in the
    // shape of the events reply with deleted_at and deleted_by; nullopt on a
    // database failure.
    std::optional<QByteArray> deletedAppointmentsJson();
    // A versioned record as it is now; nullopt when it is gone (a deleted
    // appointment counts as gone) or the database failed.
    std::optional<CurrentRecord> currentRecord(Versioned table, qint64 id);
    // nullopt when it cannot be read (never a made-up value).
    std::optional<qint64> changeCounter();
    // Moves whenever another connection to the database committed a change.
    qint64 dataVersion();
    bool userExists(qint64 userId);
    bool userTypeExists(qint64 userTypeId);
    bool isEmptySchool();
    // By id; nullopt on a database failure.
    std::optional<QList<ActivityType>> activityTypes();

    // Copies the whole school of source into this database, which must hold
    // no school yet: every row with its id, password hashes, tokens and the
    // change counter. Reads source as one snapshot, writes in one
    // transaction. Refuses (false, *error) a target with users, students,
    // plates or appointments.
    bool copySchoolFrom(Store &source, QString *error);

    // Writes. Each runs in one transaction and moves the change counter when
    // it alters what an events reply shows. Every check a write relies on
    // (the owner, the last administrator, a name taken, a referenced record
    // still there) is made inside its transaction, on rows it keeps locked
    // until the commit, so that it holds against another server writing at
    // the same moment. SQLite's write transactions take the database's write
    // lock at their start. A lock not had within the lock wait ends the
    // write as Busy, with nothing written.
    //
    // Versioned records (appointments, students, plates, users) count their
    // changes: version 1 when made, one more with each change. A write given
    // an Edit with a version changes nothing and answers Stale when the
    // record's version is another by the time the write holds its row.
    // Every change of an appointment writes a line of its history in its
    // transaction.
    std::pair<Outcome, qint64> addAppointment(const Appointment &appointment, const Edit &edit = {});
    // A weekly series: the appointment once on each of days (its own day is
    // ignored), all in one transaction that moves the change counter once.
    // The new ids in the order of days; none on any failure.
    std::pair<Outcome, QList<qint64>> addAppointments(const Appointment &appointment, const QList<QDate> &days,
                                                      const Edit &edit = {});
    // Only the appointment's owner (as it is when the write takes the row)
    // or an administrator may change or delete it; others get Forbidden. A
    // deleted appointment is kept, marked, invisible to every read but
    // deletedAppointmentsJson() and the history, until restored or removed.
    Outcome updateAppointment(qint64 id, const Appointment &appointment, const Caller &caller, const Edit &edit = {});
    Outcome deleteAppointment(qint64 id, const Caller &caller, const Edit &edit = {});
    // Brings a deleted appointment back with its id and values: NotFound
    // (never there, or removed), NotDeleted, or Forbidden for an instructor
    // whose appointment it is not.
    Outcome restoreAppointment(qint64 id, const Caller &caller, const Edit &edit);
    // Removes the appointments deleted at or before `deletedBefore` for good,
    // leaving a "removed" line in their history. The number removed, or
    // nullopt (Busy or Failed) when nothing was.
    std::optional<int> removeDeletedAppointments(qint64 deletedBefore, qint64 now);

    std::pair<Outcome, qint64> addUser(const QString &name, qint64 userTypeId, const QByteArray &passwordHash,
                                       const Edit &edit = {});
    // A new password hash ends every token of the user.
    Outcome updateUser(qint64 id, const QString &name, qint64 userTypeId, const std::optional<QByteArray> &passwordHash,
                       const Edit &edit = {});
    // A user whose only appointments are deleted ones may be deleted; those
    // are removed with the user.
    Outcome deleteUser(qint64 id, const Edit &edit = {});

    // Students and plates. Each kind's text stays unique; a record that
    // live appointments refer to cannot be deleted (deleted ones are removed
    // with it).
    std::pair<Outcome, qint64> addRecord(const MasterDataKind &kind, const QString &text, const Edit &edit = {});
    Outcome renameRecord(const MasterDataKind &kind, qint64 id, const QString &text, const Edit &edit = {});
    Outcome deleteRecord(const MasterDataKind &kind, qint64 id, const Edit &edit = {});
    std::pair<Outcome, qint64> addStudent(const QString &name); // addRecord(kStudents, name)

    // The school's settings. Whether the appointment type of that name is
    // practical instruction; NotFound when there is no such type.
    Outcome setActivityTypePractical(const QString &name, bool practical);
    // The same for the type of that id, as an administrator sets it through
    // the API: a change moves the change counter (in its transaction), so
    // that clients reload and fetch the lists that carry it.
    Outcome setActivityTypePractical(qint64 id, bool practical);

private:
    // A login's secret (a token, a phone session) into table, whose hash
    // column is hashColumn (both our own literal names).
    // With newProofHash, a device proof is issued in the same transaction (in
    // place of usedProofHash, the one the login presented, if any).
    TokenWrite addLoginSecret(const char *table, const char *hashColumn, qint64 userId, const QByteArray &verifiedHash,
                              const QByteArray &tokenHash, qint64 now, const QString &userName, const QString &address,
                              const QByteArray &newProofHash = {}, const QByteArray &usedProofHash = {});
    Outcome checkReferences(const Appointment &appointment);
    // Inside a write transaction: the appointment id, as change makes it of
    // what it is now, with its version, history line and change counter.
    Outcome changeAppointment(const QSqlDatabase &db, qint64 id,
                              const std::function<Appointment(const Appointment &)> &change, const Caller &caller,
                              const Edit &edit);
    // The user name of an edit's author; empty for a command.
    std::optional<QString> authorName(const Edit &edit);
    // Removes, for good, the deleted appointments whose column refers to id
    // (a student or user deleted with them), each with a "removed" line.
    Outcome removeKeptAppointments(const char *column, qint64 id, const Edit &edit);
    Outcome bumpChangeCounter();
    // bumpChangeCounter() when an appointment refers (by column) to the
    // record whose text changed: that text is part of every appointment shown.
    Outcome bumpWhenShown(const char *column, qint64 id);
    // The settings of a session, on its opening and on every renewal.
    bool configureSession(QString *error);
    bool migrate(QString *error);
    bool migrateLocked(QString *error);
    // After a failed query: true when a PostgreSQL session was lost and a new
    // one answers, so the query is worth one more try.
    bool reconnected();
    // Runs sql with one bound value; after a failure once more, when a lost
    // PostgreSQL session could be renewed. nullopt when it failed, with
    // *failed (when given) set.
    std::optional<store::Statement> lookUp(const QString &sql, const QVariant &key, bool *failed);

    QString m_connectionName;
    Engine m_engine = Engine::Sqlite;
    std::chrono::milliseconds m_lockWait = kDefaultLockWait;
    DatabaseLocation m_location;
};
