#pragma once

// Transactions of the Store: a guard that rolls back unless committed, and
// inWriteTransaction, the one way a write of the Store runs. Internal to
// store/.

#include "Store.h"

#include <QSqlDatabase>

#include <type_traits>
#include <utility>

namespace store {

// A transaction that rolls back unless committed. A write transaction on
// SQLite takes the database's write lock at once (BEGIN IMMEDIATE): every
// check made in it holds until the commit, and another writer shows as Busy
// at the start, never midway (where a read transaction that cannot become a
// write transaction would fail). PostgreSQL locks row by row, where the
// statements ask for it.
class Transaction final {
public:
    enum class Kind { Read, Write };
    explicit Transaction(QSqlDatabase db, Kind kind = Kind::Write);
    ~Transaction();
    Q_DISABLE_COPY_MOVE(Transaction)

    bool isOpen() const { return m_begun == Outcome::Ok; }
    // Ok, or why the transaction did not begin (Busy or Failed).
    Outcome begun() const { return m_begun; }
    // Ok, Busy (another writer; nothing was written) or Failed.
    Outcome commit();

private:
    QSqlDatabase m_db;
    Outcome m_begun = Outcome::Failed;
};

// Runs work in a write transaction on db and commits it when work returns
// Ok; any other outcome rolls back all it did. work returns an Outcome, or
// an Outcome with a value (a new id) that is handed back only when the
// commit succeeds. A transaction that does not begin or commit answers Busy
// or Failed, with a value-initialised value.
template <typename Work>
auto inWriteTransaction(const QSqlDatabase &db, Work &&work)
{
    using Result = std::invoke_result_t<Work &>;
    constexpr bool plain = std::is_same_v<Result, Outcome>;
    const auto only = [](Outcome outcome) {
        if constexpr (plain)
            return outcome;
        else
            return Result{outcome, {}};
    };
    const auto outcomeOf = [](const Result &result) {
        if constexpr (plain)
            return result;
        else
            return result.first;
    };
    Transaction tx(db);
    if (!tx.isOpen())
        return only(tx.begun());
    Result result = work();
    if (outcomeOf(result) != Outcome::Ok)
        return result;
    if (const Outcome committed = tx.commit(); committed != Outcome::Ok)
        return only(committed);
    return result;
}

} // namespace store
