// Api: a write that finds the database locked by another writer is put aside
// and tried again, while this thread serves other requests.

#include "WriteRetry.h"
#include "Api.h"
#include "Replies.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>

namespace {

// The pauses between tries, growing from the first to the longest; after
// kLongestWriteWait from the first try the request is answered "busy".
constexpr std::chrono::milliseconds kFirstWritePause{10};
constexpr std::chrono::milliseconds kLongestWritePause{200};
constexpr std::chrono::milliseconds kLongestWriteWait{5000};

} // namespace

struct Api::PendingWrite {
    std::function<bool()> attempt;
    std::function<void()> giveUp;
    bool usersChange = false;
    QDeadlineTimer deadline;
    std::chrono::milliseconds pause = kFirstWritePause;
};

void Api::writeWhenFree(std::function<bool()> attempt, std::function<void()> giveUp, bool usersChange)
{
    if (attempt())
        return;
    tryAgainLater(std::make_shared<PendingWrite>(
        PendingWrite{std::move(attempt), std::move(giveUp), usersChange, QDeadlineTimer(kLongestWriteWait)}));
}

void Api::writeWhenFree(const Call &call, std::function<bool()> attempt)
{
    writeWhenFree(
        std::move(attempt), [reply = call.reply] { replies::answerBusy(reply); }, changesUsers(call.route));
}

void Api::tryAgainLater(const std::shared_ptr<PendingWrite> &write)
{
    if (write->deadline.hasExpired()) {
        write->giveUp();
        return;
    }
    // Between half and the whole pause: two servers that found each other's
    // locks do not try again in step.
    const qint64 full = write->pause.count();
    const std::chrono::milliseconds pause(std::min<qint64>(full / 2 + QRandomGenerator::global()->bounded(full / 2 + 1),
                                                           write->deadline.remainingTime()));
    write->pause = std::min(write->pause * 2, kLongestWritePause);
    QTimer::singleShot(pause, this, [this, write] {
        {
            const WriteScope scope(m_memory, write->usersChange, [this] { refreshMemory(); });
            if (write->attempt())
                return;
        }
        tryAgainLater(write);
    });
}
