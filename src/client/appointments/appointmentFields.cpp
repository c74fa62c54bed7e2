/*
 * Builds the form fields of an appointment in a fixed order, with the day as "yyyy-MM-dd" and
 * every other value passed as given.
 */
#include "appointmentFields.h"

FormFields appointmentFields(const QString &studentId, QDate day, const QString &startTime, const QString &duration,
                             const QString &activityTypeId, const QString &lessonTypeId, const QString &userId,
                             const QString &meetingPlaceId, const QString &note, const QString &payment)
{
    // An invalid day gives an empty "activities_date", because QDate::toString returns an empty
    // string for it.
    return {
        {QStringLiteral("student_id"), studentId},
        {QStringLiteral("activities_date"), day.toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("activities_hour"), startTime},
        {QStringLiteral("activities_time"), duration},
        {QStringLiteral("activity_type_id"), activityTypeId},
        {QStringLiteral("lesson_type_id"), lessonTypeId},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("meeting_place_id"), meetingPlaceId},
        {QStringLiteral("info"), note},
        {QStringLiteral("activity_payment"), payment},
    };
}
