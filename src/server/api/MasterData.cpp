// Api: the school's master data — students and plates (one set of handlers,
// the route's kind says which) and whether an appointment type is practical
// instruction.

#include "Api.h"
#include "FieldReader.h"
#include "Replies.h"
#include "store/Store.h"

using namespace replies;

namespace {

// Compares the kind by address, so only the kStudents object itself maps to the students table;
// any other kind, even a copy of kStudents, maps to Plates.
Versioned versionedTable(const MasterDataKind &kind)
{
    return &kind == &kStudents ? Versioned::Students : Versioned::Plates;
}

} // namespace

void Api::addRecord(const Call &call)
{
    // The route's kind picks the text field's name, the store table and the member that carries
    // the new id back, so one handler serves both lists.
    const MasterDataKind *kind = call.route.kind;
    FieldReader read(call.form);
    const auto text = read(kind->textField, parseName);
    // All fields are read before this one check, and the optionals are dereferenced only after it
    // passes.
    if (read.refused(call.reply))
        return;
    // The write may run later, so the lambda copies the text, the kind pointer and the author
    // instead of keeping the call.
    writeWhenFree(call, [this, reply = call.reply, kind, text = *text, author = call.caller.userId] {
        // A new record has no version yet, so no expected version is given.
        const auto [outcome, id] = m_store.addRecord(*kind, text, Edit{author, now(), std::nullopt});
        return answer(reply, outcome, {{QLatin1String(kind->idMember), QString::number(id)}});
    });
}

void Api::updateRecord(const Call &call)
{
    const MasterDataKind *kind = call.route.kind;
    FieldReader read(call.form);
    const auto text = read(kind->textField, parseName);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    // The version the caller saw is read before the write is queued; an empty result ends the call
    // with nothing more sent here.
    const auto write = readVersion(call, versionedTable(*kind), *id);
    if (!write)
        return;
    writeWhenFree(call, [this, reply = call.reply, kind, id = *id, text = *text, write = *write] {
        // The outcome goes through answerVersioned together with the version read, not through
        // plain answer.
        return answerVersioned(reply, m_store.renameRecord(*kind, id, text, editOf(*write)), *write);
    });
}

void Api::deleteRecord(const Call &call)
{
    const MasterDataKind *kind = call.route.kind;
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    const auto write = readVersion(call, versionedTable(*kind), *id);
    if (!write)
        return;
    writeWhenFree(call, [this, reply = call.reply, kind, id = *id, write = *write] {
        return answerVersioned(reply, m_store.deleteRecord(*kind, id, editOf(*write)), *write);
    });
}

void Api::updateActivityType(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    const auto practical = read("activity_type_practical", parseFlag);
    if (read.refused(call.reply))
        return;
    // No version is checked here, so the last write wins; the answer echoes the id and the flag as
    // "1" or "0".
    writeWhenFree(call, [this, reply = call.reply, id = *id, practical = *practical] {
        return answer(
            reply, m_store.setActivityTypePractical(id, practical),
            {{QStringLiteral("activity_type_id"), QString::number(id)},
             {QStringLiteral("activity_type_practical"), practical ? QStringLiteral("1") : QStringLiteral("0")}});
    });
}
