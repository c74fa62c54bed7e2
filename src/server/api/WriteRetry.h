#pragma once

// What keeps the answers from memory honest across a write (Api::handle,
// Api::writeWhenFree and a password hash's completion open one each).

#include "CallerCache.h"

#include <functional>

// While it lives, the change poll is not answered from memory; after a
// change of users every token is checked against the database again.
class WriteScope final {
public:
    // renew reads the counter again when the write is done.
    WriteScope(CallerCache &memory, bool usersChange, std::function<void()> renew)
        : m_renew(std::move(renew))
    {
        memory.suspendCounter();
        if (usersChange)
            memory.forgetCallers();
    }
    ~WriteScope() { m_renew(); }
    Q_DISABLE_COPY_MOVE(WriteScope)

private:
    std::function<void()> m_renew;
};
