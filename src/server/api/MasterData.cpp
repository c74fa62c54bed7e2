// Api: the school's master data — students and plates (one set of handlers,
// the route's kind says which) and whether an appointment type is practical
// instruction.

#include "Api.h"
#include "FieldReader.h"
#include "Replies.h"
#include "store/Store.h"

using namespace replies;

void Api::addRecord(const Call &call)
{
    const MasterDataKind *kind = call.route.kind;
    FieldReader read(call.form);
    const auto text = read(kind->textField, parseName);
    if (read.refused(call.reply))
        return;
    writeWhenFree(call, [this, reply = call.reply, kind, text = *text] {
        const auto [outcome, id] = m_store.addRecord(*kind, text);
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
    writeWhenFree(call, [this, reply = call.reply, kind, id = *id, text = *text] {
        return answer(reply, m_store.renameRecord(*kind, id, text));
    });
}

void Api::deleteRecord(const Call &call)
{
    const MasterDataKind *kind = call.route.kind;
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    if (read.refused(call.reply))
        return;
    writeWhenFree(
        call, [this, reply = call.reply, kind, id = *id] { return answer(reply, m_store.deleteRecord(*kind, id)); });
}

void Api::updateActivityType(const Call &call)
{
    FieldReader read(call.form);
    const auto id = read("id", parseId);
    const auto practical = read("activity_type_practical", parseFlag);
    if (read.refused(call.reply))
        return;
    writeWhenFree(call, [this, reply = call.reply, id = *id, practical = *practical] {
        return answer(
            reply, m_store.setActivityTypePractical(id, practical),
            {{QStringLiteral("activity_type_id"), QString::number(id)},
             {QStringLiteral("activity_type_practical"), practical ? QStringLiteral("1") : QStringLiteral("0")}});
    });
}
