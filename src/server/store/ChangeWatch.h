#pragma once

// Whether the database changed since a given moment, told without asking it:
// what lets the Api answer from memory on the network threads.
//
// A watch hands out stamps. Two equal stamps mean that nothing memory holds
// was changed in between, by this server or any other writer; no stamp means
// that this cannot be told at the moment (memory is then not to be trusted).
// SQLite: the WAL index header that every commit rewrites (CommitWatch).
// PostgreSQL: the notifications that every change of the counter, the users
// or the tokens sends at its commit (ChangeListener). Thread-safe.

#include <QtGlobal>

#include <array>
#include <optional>

class ChangeWatch {
public:
    using Stamp = std::array<quint32, 12>;

    virtual ~ChangeWatch() = default;
    // False when this database's changes cannot be watched at all (then no
    // stamp is ever given, and memory can only be trusted for a short time).
    virtual bool isValid() const = 0;
    // The stamp as it is now; nullopt while a change cannot be ruled out.
    virtual std::optional<Stamp> stamp() const = 0;
};
