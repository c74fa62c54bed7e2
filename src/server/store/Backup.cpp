#include "Backup.h"

#include "Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// QtSql's SQLite driver does not expose SQLite's online backup, so this file
// talks to the same system libsqlite3 directly.

namespace {

// How long a step waits for a busy database before giving up.
constexpr int kBusyMilliseconds = 10'000;

struct CloseDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseDatabase>;

QString sqliteError(sqlite3 *db)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

Connection openDatabase(const QString &path, int flags, QString *error)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, flags, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, sqliteError(raw));
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyMilliseconds);
    return db;
}

// The first column of the first row of sql, as text; nullopt on failure.
std::optional<QString> firstValue(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<QString> value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        value = QString::fromUtf8(text ? text : "");
    }
    sqlite3_finalize(statement);
    return value;
}

bool checkIntegrity(sqlite3 *db, const QString &path, QString *error)
{
    const std::optional<QString> verdict = firstValue(db, "PRAGMA integrity_check");
    if (!verdict) {
        *error = QStringLiteral("%1 fails its integrity check: %2").arg(path, sqliteError(db));
        return false;
    }
    if (*verdict != u"ok") {
        QString first = verdict->section(u'\n', 0, 0);
        if (first.startsWith(u"***")) // "*** in database main ***" heads the findings
            first = verdict->section(u'\n', 1, 1);
        *error = QStringLiteral("%1 fails its integrity check: %2").arg(path, first);
        return false;
    }
    return true;
}

// Copies every page of from into to in one step, so the copy is one read
// transaction of the source: a snapshot, however many writers run meanwhile
// (with the write-ahead log they are not blocked either).
bool copyPages(sqlite3 *from, sqlite3 *to, QString *error)
{
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
        *error = QStringLiteral("cannot start the copy: %1").arg(sqliteError(to));
        return false;
    }
    int rc = SQLITE_OK;
    for (int waited = 0;; waited += 50) {
        rc = sqlite3_backup_step(backup, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= kBusyMilliseconds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = QStringLiteral("the copy failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        return false;
    }
    return true;
}

// Copies every page of from into the file at path (copyPages), as one
// self-contained file: the source's write-ahead log mode travels with its
// pages and is turned off again.
bool copyToFile(sqlite3 *from, const QString &path, QString *error)
{
    const Connection to = openDatabase(path, SQLITE_OPEN_READWRITE, error);
    if (!to || !copyPages(from, to.get(), error))
        return false;
    if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot finish the copy: %1").arg(sqliteError(to.get()));
        return false;
    }
    return true;
}

bool syncFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        *error = QStringLiteral("cannot write %1 to disk: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return ok;
}

// A rename is durable once its folder is synced; failing that is not worth
// failing a finished copy for.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString resolved(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

// A new, empty file beside target that becomes target by rename.
std::unique_ptr<QTemporaryFile> partFileBeside(const QString &target, QString *error)
{
    const QFileInfo info(target);
    if (!info.absoluteDir().exists()) {
        *error = QStringLiteral("the folder of %1 does not exist").arg(target);
        return nullptr;
    }
    auto part = std::make_unique<QTemporaryFile>(info.absoluteFilePath() + QStringLiteral(".part-XXXXXX"));
    if (!part->open()) {
        *error = QStringLiteral("cannot write in the folder of %1: %2").arg(target, part->errorString());
        return nullptr;
    }
    part->close(); // SQLite opens it by name; QTemporaryFile removes it unless it was renamed
    return part;
}

bool isDatabaseFile(const QString &path, const QString &what, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("%1 %2 does not exist").arg(what, path);
        return false;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("%1 %2 is not a file").arg(what, path);
        return false;
    }
    return true;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return resolved(a) == resolved(b);
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The files SQLite and serve keep beside a database, by the ending of their
// names, and what each one is.
struct Companion {
    QLatin1StringView suffix;
    QLatin1StringView what;
};
constexpr Companion kCompanions[] = {
    {QLatin1StringView("-wal"), QLatin1StringView("write-ahead log")},
    {QLatin1StringView("-shm"), QLatin1StringView("shared-memory index")},
    {QLatin1StringView("-journal"), QLatin1StringView("rollback journal")},
    {QLatin1StringView(".lock"), QLatin1StringView("lock file")},
};

// Why the file at path (given as option) must not stand in for a backup of
// database, or be written as one: it is the database itself, one of the
// files beside it, the same file under another name (a hard link, a
// symbolic link, a bind mount: the same device and inode), or named like
// the companion of some database. Empty when none of these holds. Asked
// whatever the state of a server, before anything is written.
QString companionConflict(const QString &database, const QString &path, const QString &option)
{
    if (sameFile(database, path))
        return QStringLiteral("%1 names the database itself").arg(option);
    const QString base = resolved(database);
    for (const Companion &companion : kCompanions) {
        if (sameFile(base + companion.suffix, path))
            return QStringLiteral("%1 names %2, the %3 of the database; choose another file")
                .arg(option, base + companion.suffix, companion.what);
    }
    for (const QString &name : {path, resolved(path)}) {
        for (const Companion &companion : kCompanions) {
            if (name.endsWith(companion.suffix))
                return QStringLiteral("%1 %2 ends in \"%3\", the name of a database's %4; choose another file")
                    .arg(option, path, companion.suffix, companion.what);
        }
    }
    return {};
}

// A write lock on the whole of a file, held for the object's lifetime.
//
// SQLite marks a database as open with POSIX record locks: a connection in
// WAL mode holds a shared lock on the database file and on the "-shm" index
// beside it for as long as it is open, and one in the middle of a
// transaction holds one in any journal mode. Such a lock, taken by any
// process, conflicts with this one, so taking it both asks whether anybody
// has the file open and, once taken, makes a process that opens it meanwhile
// wait (SQLITE_BUSY) instead of reading what is being replaced. It is an
// open file description lock: closing another descriptor of the file in this
// process (as SQLite does) does not drop it.
class FileClaim final {
    Q_DISABLE_COPY_MOVE(FileClaim)

public:
    FileClaim() = default;
    ~FileClaim()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // True when the lock is held, or path does not exist; false with *error
    // when another process has the file open, or it cannot be opened.
    bool take(const QString &path, QString *error)
    {
        const QByteArray name = QFile::encodeName(path);
        int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        bool writable = fd >= 0;
        if (fd < 0 && errno == EACCES) // not ours to write: asking who holds a lock still works
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return true;
            *error = QStringLiteral("cannot open %1: %2").arg(path, systemError(errno));
            return false;
        }
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (writable && ::fcntl(fd, F_OFD_SETLK, &whole) == 0) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = fd;
            return true;
        }
        const int why = errno;
        struct flock holder = {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool asked = ::fcntl(fd, F_OFD_GETLK, &holder) == 0;
        ::close(fd);
        if (asked && holder.l_type != F_UNLCK) {
            *error = holder.l_pid > 0 ? QStringLiteral("%1 is in use by another process (pid %2); stop it first")
                                            .arg(path)
                                            .arg(holder.l_pid)
                                      : QStringLiteral("%1 is in use by another process; stop it first").arg(path);
            return false;
        }
        if (writable) {
            *error = QStringLiteral("cannot lock %1: %2").arg(path, systemError(why));
            return false;
        }
        return true; // nobody holds a lock, and ours cannot be taken without write access
    }

private:
    int m_fd = -1;
};

// Whether a kelvra-server serves database: it holds the lock file beside it
// (see DatabaseLock) for as long as it runs. The lock file is only looked at,
// never made.
bool servedByKelvra(const QString &database)
{
    const int fd = ::open(QFile::encodeName(DatabaseLock::lockPath(database)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // drops the lock, had it been taken
    return held;
}

} // namespace

// --- DatabaseLock -------------------------------------------------------------

DatabaseLock::~DatabaseLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString DatabaseLock::lockPath(const QString &databasePath)
{
    return resolved(databasePath) + QStringLiteral(".lock");
}

bool DatabaseLock::acquire(const QString &databasePath, QString *error)
{
    if (!QFileInfo(databasePath).absoluteDir().exists()) {
        *error = QStringLiteral("the folder of %1 does not exist").arg(databasePath);
        return false;
    }
    const QString path = lockPath(databasePath);
    // Read-only is enough for flock, and a lock file first made by root (with
    // whatever umask) stays readable for the service's own user.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the lock file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    (void)::fchmod(fd, 0644); // fails harmlessly on another user's lock file
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        *error = why == EWOULDBLOCK
                     ? QStringLiteral("%1 is in use by another kelvra-server (a running serve or restore holds %2)")
                           .arg(databasePath, path)
                     : QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(why)));
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    return true;
}

// --- backup and restore -------------------------------------------------------

bool backupDatabase(const QString &source, const QString &requestedTarget, QString *error)
{
    if (!isDatabaseFile(source, QStringLiteral("the database"), error))
        return false;
    // A link is followed: the file it names is the one checked and replaced.
    const QString target = resolved(requestedTarget);
    *error = companionConflict(source, requestedTarget, QStringLiteral("--to"));
    if (!error->isEmpty())
        return false;
    if (QFileInfo(target).isDir()) {
        *error = QStringLiteral("%1 is a folder; --to wants a file name").arg(requestedTarget);
        return false;
    }
    // A database in use, or one whose log still holds part of it, must not
    // be swapped under its users or joined to a log of other pages.
    if (servedByKelvra(target)) {
        *error = QStringLiteral("%1 is in use by a kelvra-server (a running serve or restore holds %2); "
                                "back up to another file")
                     .arg(requestedTarget, DatabaseLock::lockPath(target));
        return false;
    }
    FileClaim claims[2];
    if (!claims[0].take(target, error) || !claims[1].take(target + QStringLiteral("-shm"), error))
        return false;
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString companion = target + QLatin1String(suffix);
        if (QFileInfo::exists(companion)) {
            *error = QStringLiteral("%1 lies beside %2: it may be in use or was not closed cleanly; "
                                    "back up to another file")
                         .arg(companion, requestedTarget);
            return false;
        }
    }
    // Read-write (never create): a reader may need to make the shared-memory
    // index of the write-ahead log when no server has the database open.
    const Connection from = openDatabase(source, SQLITE_OPEN_READWRITE, error);
    if (!from)
        return false;
    const std::unique_ptr<QTemporaryFile> part = partFileBeside(target, error);
    if (!part)
        return false;
    if (!copyToFile(from.get(), part->fileName(), error))
        return false;
    {
        const Connection copy = openDatabase(part->fileName(), SQLITE_OPEN_READONLY, error);
        if (!copy || !checkIntegrity(copy.get(), requestedTarget, error))
            return false;
    }
    if (!syncFile(part->fileName(), error))
        return false;
    if (::rename(QFile::encodeName(part->fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(requestedTarget, systemError(errno));
        return false;
    }
    part->setAutoRemove(false);
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

bool restoreDatabase(const QString &from, const QString &requestedDatabase, QString *error)
{
    if (!isDatabaseFile(from, QStringLiteral("the backup"), error))
        return false;
    const QFileInfo named(requestedDatabase);
    if (named.isSymLink() && !named.exists()) {
        *error = QStringLiteral("%1 is a link to %2, which does not exist")
                     .arg(requestedDatabase, named.symLinkTarget());
        return false;
    }
    // A link is followed: the file it names is replaced, the link stays.
    // SQLite, too, keeps the log and index beside the file a link names.
    const QString database = resolved(requestedDatabase);
    *error = companionConflict(database, from, QStringLiteral("--from"));
    if (error->isEmpty())
        *error = companionConflict(from, requestedDatabase, QStringLiteral("--db"));
    if (!error->isEmpty())
        return false;
    const QFileInfo target(database);
    if (target.exists() && !target.isFile()) {
        *error = QStringLiteral("%1 is not a file").arg(requestedDatabase);
        return false;
    }
    const Connection backup = openDatabase(from, SQLITE_OPEN_READONLY, error);
    if (!backup || !checkIntegrity(backup.get(), from, error))
        return false;
    const std::optional<QString> version = firstValue(backup.get(), "SELECT version FROM schema_version");
    if (!version) {
        *error = QStringLiteral("%1 is not a kelvra database").arg(from);
        return false;
    }
    if (version->toInt() > Store::latestSchemaVersion()) {
        *error = QStringLiteral("%1 has schema version %2, newer than this server knows (%3)")
                     .arg(from, *version)
                     .arg(Store::latestSchemaVersion());
        return false;
    }

    // A kelvra-server holds the lock file; any process with the database
    // open (a server whose lock file was removed, a tool) holds SQLite's
    // locks on the file or its index. Both are kept while the file is
    // replaced, so that nobody starts using it in between.
    DatabaseLock lock;
    if (!lock.acquire(database, error))
        return false;
    FileClaim claims[2];
    if (!claims[0].take(database, error) || !claims[1].take(database + QStringLiteral("-shm"), error))
        return false;
    const std::unique_ptr<QTemporaryFile> part = partFileBeside(database, error);
    if (!part)
        return false;
    if (!copyToFile(backup.get(), part->fileName(), error))
        return false;
    const QByteArray partName = QFile::encodeName(part->fileName());
    struct stat old = {};
    if (::stat(QFile::encodeName(database).constData(), &old) == 0) {
        // Run by root for a service's database: the service's user must still
        // own what it finds. As anyone else this can only keep one's own files.
        if (::chown(partName.constData(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            *error = QStringLiteral("cannot hand %1 to the owner of %2").arg(part->fileName(), database);
            return false;
        }
        ::chmod(partName.constData(), old.st_mode & 07777);
    }
    if (!syncFile(part->fileName(), error))
        return false;
    // The old database's write-ahead log would be replayed onto the restored
    // pages: it goes first.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray companion = QFile::encodeName(database) + suffix;
        if (::unlink(companion.constData()) != 0 && errno != ENOENT) {
            *error = QStringLiteral("cannot remove %1: %2").arg(QFile::decodeName(companion), systemError(errno));
            return false;
        }
    }
    if (::rename(partName.constData(), QFile::encodeName(database).constData()) != 0) {
        *error = QStringLiteral("cannot replace %1: %2").arg(requestedDatabase, systemError(errno));
        return false;
    }
    part->setAutoRemove(false);
    syncFolder(target.absolutePath());
    return true;
}
