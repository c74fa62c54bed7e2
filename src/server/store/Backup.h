#pragma once

// Backups of a live SQLite database, their restore, and the lock by which a
// serving process marks the database file it uses.

#include <QString>
#include <QtGlobal>

// An exclusive advisory lock (flock) on the file "<database>.lock" beside a
// database, held for the object's lifetime. serve holds it while it runs;
// restore takes it before it replaces anything. The file stays behind.
class DatabaseLock final {
    Q_DISABLE_COPY_MOVE(DatabaseLock)

public:
    DatabaseLock() = default;
    ~DatabaseLock();

    // False with *error set when another process holds the lock or the lock
    // file cannot be opened. Symbolic links are resolved, so two names of one
    // database share one lock.
    bool acquire(const QString &databasePath, QString *error);

    static QString lockPath(const QString &databasePath);

private:
    int m_fd = -1;
};

// Writes a consistent copy of the database file source to target with
// SQLite's online backup, while other processes go on writing to source: the
// copy holds every transaction committed before it began. The copy is a
// single file (no write-ahead log), mode 0600, checked with PRAGMA
// integrity_check, and replaces target only when complete. Refuses a target
// that a server or any other process has open as a database, and one with a
// "-wal" or "-shm" file beside it; also, whatever a server does, the source
// itself and the files beside it ("-wal", "-shm", "-journal", ".lock"), under
// any name (compared by device and inode), and any target whose name ends like
// one of those. A link as target is followed.
bool backupDatabase(const QString &source, const QString &target, QString *error);

// Replaces the database file database with the backup from. Checks the
// backup first (integrity, a kelvra schema this server knows); refuses a from
// that is the database or a file beside it (as backupDatabase a target), a
// from or database named like such a file, and refuses while
// a server holds the database's lock or any process has the database open,
// and holds both locks itself while it works, so nobody starts using it in
// between. The restored file keeps the owner and mode of the one it
// replaces. A link as database is followed: the file it names is replaced.
bool restoreDatabase(const QString &from, const QString &database, QString *error);
