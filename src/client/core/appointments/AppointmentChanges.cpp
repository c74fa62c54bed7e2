#include "AppointmentChanges.h"

#include "core/backend/Backend.h"

#include <QJsonObject>

namespace {

// The fields of an appointment after "token" (and, for a change,
// "activities_id"), in the order the backend expects them.
FormFields valuesOf(const Appointment &a)
{
    return {
        {QStringLiteral("student_id"), a.studentId},
        {QStringLiteral("activities_date"), a.day.toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("activities_hour"), a.startTime},
        {QStringLiteral("activities_time"), a.duration},
        {QStringLiteral("activity_type_id"), a.activityTypeId},
        {QStringLiteral("lesson_type_id"), a.lessonTypeId},
        {QStringLiteral("user_id"), a.userId},
        {QStringLiteral("meeting_place_id"), a.meetingPlaceId},
        {QStringLiteral("info"), a.note},
        {QStringLiteral("activity_payment"), a.payment},
    };
}

FormFields withToken(const QString &token, const FormFields &fields)
{
    return FormFields{{QStringLiteral("token"), token}} + fields;
}

} // namespace

AppointmentChanges::AppointmentChanges(Backend &backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
{ }

AppointmentChanges::Outcome AppointmentChanges::outcomeOf(const Reply &reply)
{
    Outcome outcome;
    if (!reply.reached) {
        outcome.kind = Outcome::Kind::NoAnswer;
        return outcome;
    }
    if (!reply.isOk() || !reply.isJson() || replies::isEmpty(reply))
        return outcome; // Unreadable
    if (reply.json.isObject()) {
        const QJsonObject object = reply.json.toObject();
        if (!replies::isSuccessful(reply)) {
            outcome.kind = Outcome::Kind::Refused;
            outcome.reason = object.value(QStringLiteral("error")).toString();
            return outcome;
        }
        outcome.kind = Outcome::Kind::Accepted;
        const QString one = object.value(QStringLiteral("activities_id")).toString();
        const QString many = object.value(QStringLiteral("activities_ids")).toString();
        if (!many.isEmpty())
            outcome.ids = many.split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (!one.isEmpty())
            outcome.ids = {one};
        return outcome;
    }
    outcome.kind = replies::isInvalidToken(reply) ? Outcome::Kind::TokenRefused : Outcome::Kind::Other;
    return outcome;
}

void AppointmentChanges::send(const QUrl &endpoint, BuildFields build, QObject *asking, Done done)
{
    // Without a screen at the start there is none to replace at the end.
    const bool forScreen = asking != nullptr;
    QPointer<QObject> screen(asking);
    QPointer<AppointmentChanges> self(this);
    m_backend.postWithToken(endpoint, std::move(build),
                            [self, screen, forScreen, done = std::move(done)](const Reply &reply) {
                                if (!self)
                                    return;
                                const Outcome outcome = outcomeOf(reply);
                                if (outcome.kind == Outcome::Kind::TokenRefused && forScreen)
                                    self->m_backend.rejectToken(screen);
                                if (done)
                                    done(outcome);
                            });
}

void AppointmentChanges::add(const Appointment &appointment, QObject *screen, Done done)
{
    send(
        m_backend.endpoints().apiAddEvents,
        [fields = valuesOf(appointment)](const QString &token) { return withToken(token, fields); }, screen,
        std::move(done));
}

void AppointmentChanges::addSeries(const Appointment &appointment, const QList<QDate> &days, QObject *screen, Done done)
{
    // The single appointment's fields with "dates" in place of "activities_date".
    QStringList dates;
    for (const QDate &day : days)
        dates.append(day.toString(QStringLiteral("yyyy-MM-dd")));
    FormFields fields = valuesOf(appointment);
    for (auto &field : fields)
        if (field.first == QLatin1String("activities_date"))
            field = {QStringLiteral("dates"), dates.join(QLatin1Char(','))};
    send(
        m_backend.endpoints().apiAddEventSeries, [fields](const QString &token) { return withToken(token, fields); },
        screen, std::move(done));
}

void AppointmentChanges::update(const Appointment &appointment, QObject *screen, Done done)
{
    const FormFields fields = FormFields{{QStringLiteral("activities_id"), appointment.id}} + valuesOf(appointment);
    send(
        m_backend.endpoints().apiUpdateEvent, [fields](const QString &token) { return withToken(token, fields); },
        screen, std::move(done));
}

void AppointmentChanges::remove(const QString &id, QObject *screen, Done done)
{
    // A delete names the appointment first, then the token.
    send(
        m_backend.endpoints().apiDeleteEvent,
        [id](const QString &token) {
            return FormFields{{QStringLiteral("id"), id}, {QStringLiteral("token"), token}};
        },
        screen, std::move(done));
}
