#include "CommitWatch.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>

namespace {

// The WAL index is mapped in regions of this size; the first one begins
// with two copies of the header.
constexpr int kIndexRegionBytes = 32 * 1024;

sqlite3 *handleOf(const QSqlDatabase &database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

void copy(const volatile quint32 *from, CommitWatch::Stamp &to)
{
    for (quint32 &word : to)
        word = *from++;
}

} // namespace

CommitWatch::CommitWatch(const QSqlDatabase &database)
{
    sqlite3 *handle = handleOf(database);
    sqlite3_file *file = nullptr;
    if (!handle || sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
        return;
    }
    // Outside WAL mode the connection has no index: nothing to map.
    const char *mode = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW) {
        mode = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    }
    const bool wal = mode && qstricmp(mode, "wal") == 0;
    sqlite3_finalize(statement);
    if (!wal)
        return;
    // The connection's own mapping, kept until it closes; not extended.
    volatile void *region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) == SQLITE_OK && region) {
        m_header = static_cast<const volatile quint32 *>(region);
        stamp(); // checks the format
    }
}

std::optional<CommitWatch::Stamp> CommitWatch::stamp() const
{
    const volatile quint32 *const header = m_header.load(std::memory_order_acquire);
    if (!header)
        return std::nullopt;
    // A writer fills the second copy first, then the first: the first is
    // read first, and a difference means a commit under way.
    Stamp first;
    Stamp second;
    copy(header, first);
    std::atomic_thread_fence(std::memory_order_acquire);
    copy(header + first.size(), second);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (first != second)
        return std::nullopt;
    if (first.front() != kIndexVersion) {
        // Read as another format, the header could say anything: not
        // watched from now on.
        if (m_header.exchange(nullptr))
            std::fprintf(stderr,
                         "kelvra-server: the database's WAL index has format %u, not %u: its commits are not "
                         "watched, the change counter is read from the database\n",
                         unsigned(first.front()), unsigned(kIndexVersion));
        return std::nullopt;
    }
    return first;
}
