#pragma once

// Whether anybody committed to a SQLite database since a given moment,
// seen without asking the database.
//
// Every connection to a database in WAL mode, in any process, shares the
// WAL index in the "-shm" file beside it, and every commit rewrites the
// index's header (the WAL's frame count, checksums and a change count)
// before the commit returns. CommitWatch reads that header where the
// store's own connection has the index mapped, and hands out a copy of it as
// a stamp: two equal stamps mean that nothing was committed in between, by
// this process or another writer. Reading one is a copy of 96 bytes of
// memory, cheap enough for every request, and thread-safe.
//
// The header is read as SQLite reads it: its two copies, which a writer
// fills one after the other, must agree, or a commit is under way. Its
// first word names the index's format; a header of another format than the
// one known here (3007000, unchanged since SQLite 3.7.0) ends the watch, once
// and with a warning: the watch is then not valid, and the Api reads the
// change counter from the database as where no watch exists. The
// index is reached through SQLite's own file handle rather than opened a
// second time: closing a second descriptor of the file would drop the
// locks the connection holds on it.

#include "ChangeWatch.h"

#include <QSqlDatabase>

#include <atomic>

class CommitWatch final : public ChangeWatch {
public:
    // A stamp is the header's 48 bytes.
    static_assert(sizeof(Stamp) == 48);

    // database: an open SQLite connection in WAL mode (the Store's), which
    // must stay open for as long as stamps are read. Anything else (another
    // engine, another journal mode) gives a watch that is not valid.
    explicit CommitWatch(const QSqlDatabase &database);
    Q_DISABLE_COPY_MOVE(CommitWatch)

    // The WAL index format this reads: the header's first word.
    static constexpr quint32 kIndexVersion = 3007000;

    bool isValid() const override { return m_header.load(std::memory_order_acquire) != nullptr; }
    // The header as it is now; nullopt while a commit rewrites it or when
    // the watch is not valid.
    std::optional<Stamp> stamp() const override;

private:
    mutable std::atomic<const volatile quint32 *> m_header = nullptr;
};
