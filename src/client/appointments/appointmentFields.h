#pragma once

#include "backend/Reply.h"

#include <QDate>
#include <QString>

// The fields of a new or changed appointment, after "token" (and, for a
// change, "activities_id"), in the order the backend expects them.
FormFields appointmentFields(const QString &studentId, QDate day, const QString &startTime, const QString &duration,
                             const QString &activityTypeId, const QString &lessonTypeId, const QString &userId,
                             const QString &meetingPlaceId, const QString &note, const QString &payment);
