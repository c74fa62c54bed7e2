/*
 * Turns a reader's kept reason into the request's refusal.
 */
#include "FieldReader.h"

#include "Replies.h"

bool FieldReader::refused(const HttpReply &reply) const
{
    if (ok())
        return false;
    replies::refuse(reply, m_why);
    return true;
}
