// Api: the administrators' routes for users. A new password is hashed on the
// hashing queue before it is written.

#include "Api.h"
#include "FieldReader.h"
#include "Replies.h"
#include "WriteRetry.h"
#include "store/Store.h"

using namespace replies;

namespace {

// Shared by both busy cases of hashing: the queue refusing the job and the queue giving no hash.
const QString kBusy = QStringLiteral("busy, try again");

} // namespace

// The hash runs on m_hashing, away from the request; only when it is done does attempt run,
// through writeWhenFree, with answerBusy as the fallback when the write cannot get in.
void Api::hashThenWrite(const Call &call, const QString &name, const QString &password,
                        std::function<bool(const QByteArray &hash)> attempt)
{
    const QByteArray secret = password.toUtf8();
    // Worked out now so the callback needs only the reply and this flag, not the call.
    const bool usersChange = changesUsers(call.route);
    // In the turn of the administrators' requests, not of any login's address.
    const bool started = m_hashing.submit(
        {}, name, [secret] { return auth::hashPassword(secret); },
        [this, reply = call.reply, usersChange, attempt = std::move(attempt)](const std::optional<QByteArray> &hash) {
            // Opened first, so every path of the callback, the refusals included, runs inside the
            // scope.
            const WriteScope scope(m_memory, usersChange, [this] { refreshMemory(); });
            // No hash at all means the queue gave up: a busy refusal, sent with status 200 through
            // refuse rather than the 503 of answerBusy.
            if (!hash) {
                refuse(reply, kBusy);
                return;
            }
            // An empty hash means hashing itself failed, which is reported as 500.
            if (hash->isEmpty()) {
                failInternally(reply);
                return;
            }
            writeWhenFree([attempt, hash = *hash] { return attempt(hash); }, [reply] { answerBusy(reply); },
                          usersChange);
        });
    // The queue did not take the job, so the caller is told busy here.
    if (!started)
        refuse(call.reply, kBusy);
}

void Api::addUser(const Call &call)
{
    const HttpReply &reply = call.reply;
    FieldReader read(call.form);
    const auto name = read("username", parseName);
    const auto type = read("type", parseId);
    if (read.refused(reply))
        return;
    // Missing or malformed, the password has one refusal, which names no field.
    const auto password = call.form.value(QStringLiteral("password"));
    // Read straight from the form rather than through FieldReader, so a missing and a malformed
    // password give this same reply.
    if (!password || !parseNewPassword(*password)) {
        refuse(reply, QStringLiteral("a new user needs a password"));
        return;
    }
    // Checked before the slow hash, and again when writing.
    if (!m_store.userTypeExists(*type)) {
        // Refused as "unknown referenced record" before any hashing time is spent.
        answer(reply, Outcome::BadReference);
        return;
    }
    // An existing name gives "name already taken"; addUser checks again, since another request can
    // take the name while the hash runs.
    if (m_store.credentials(*name)) {
        answer(reply, Outcome::Duplicate);
        return;
    }
    hashThenWrite(call, *name, *password,
                  [this, reply, name = *name, type = *type, author = call.caller.userId](const QByteArray &hash) {
                      // A new user has no version to check against.
                      const auto [outcome, id] = m_store.addUser(name, type, hash, Edit{author, now(), std::nullopt});
                      return answer(reply, outcome, {{QStringLiteral("user_id"), QString::number(id)}});
                  });
}

void Api::updateUser(const Call &call)
{
    const HttpReply &reply = call.reply;
    FieldReader read(call.form);
    const auto name = read("username", parseName);
    const auto type = read("type", parseId);
    const auto id = read("id", parseId);
    if (read.refused(reply))
        return;
    // Without a password the user keeps theirs.
    const auto password = read.optional("password", parseNewPassword);
    // A second check, so a bad password is refused only after the required fields have passed.
    if (read.refused(reply))
        return;
    const auto write = readVersion(call, Versioned::Users, *id);
    if (!write)
        return;
    // Without a password no hash is made, and the write goes straight to the store with an empty
    // hash.
    if (!password) {
        writeWhenFree(call, [this, reply, id = *id, name = *name, type = *type, write = *write] {
            return answerVersioned(reply, m_store.updateUser(id, name, type, std::nullopt, editOf(*write)), *write);
        });
        return;
    }
    hashThenWrite(call, *name, *password,
                  [this, reply, id = *id, name = *name, type = *type, write = *write](const QByteArray &hash) {
                      return answerVersioned(reply, m_store.updateUser(id, name, type, hash, editOf(*write)), *write);
                  });
}

void Api::deleteUser(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    // Deleting needs the version the caller saw, just as updating does.
    const auto write = readVersion(call, Versioned::Users, *id);
    if (!write)
        return;
    writeWhenFree(call, [this, reply = call.reply, id = *id, write = *write] {
        return answerVersioned(reply, m_store.deleteUser(id, editOf(*write)), *write);
    });
}
