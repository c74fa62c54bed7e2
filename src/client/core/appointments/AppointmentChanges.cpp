/*
 * Builds the form fields for each kind of appointment change, posts them through the backend under
 * the stored token, and reads every reply once into an Outcome. add, addSeries, update, remove and
 * restore go through send, which counts the change in m_inFlight, and finish, which takes it off
 * again, runs done and only then emits answered and settled. removeAll counts once for its whole
 * batch and chains removeFrom, which posts one delete at a time straight through post. The reply
 * callbacks hold only QPointers to this object, so a reply that arrives after it is destroyed is
 * dropped.
 */
#include "AppointmentChanges.h"

#include "core/backend/Backend.h"

#include <QJsonObject>

namespace {

// The fields of an appointment after "token" (and, for a change,
// "activities_id"), in the order the backend expects them.
FormFields valuesOf(const Appointment &a)
{
    // The order here is the order on the wire. The date goes as "yyyy-MM-dd", e.g. 5 March 2026 as
    // "2026-03-05". addSeries finds the day by the "activities_date" key and replaces it.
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

// The token always goes first. For update, this puts "activities_id" second, ahead of the values.
FormFields withToken(const QString &token, const FormFields &fields)
{
    return FormFields{{QStringLiteral("token"), token}} + fields;
}

} // namespace

AppointmentChanges::AppointmentChanges(Backend &backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
{ }

// The checks run in order, and the first that fits decides. Not reached gives NoAnswer. A bad
// status, a body that is not JSON or an empty reply keeps the default, Unreadable. A JSON object
// is Accepted or Refused, and a Refused one becomes Stale when staleOf finds stale details in it.
// Anything else left over is an array, which is TokenRefused or Other.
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
            if (std::optional<StaleChange> stale = replies::staleOf(object)) {
                outcome.kind = Outcome::Kind::Stale;
                outcome.stale = std::move(*stale);
            }
            return outcome;
        }
        outcome.kind = Outcome::Kind::Accepted;
        // "activities_ids" wins over "activities_id". For example, "12,13,,14" gives ids 12, 13
        // and 14, because empty parts are skipped. When both are empty, ids stays empty.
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

void AppointmentChanges::post(const QUrl &endpoint, BuildFields build, QObject *asking,
                              std::function<void(const Outcome &)> read)
{
    // Without a screen at the start there is none to replace at the end.
    const bool forScreen = asking != nullptr;
    QPointer<QObject> screen(asking);
    QPointer<AppointmentChanges> self(this);
    m_backend.postWithToken(endpoint, std::move(build),
                            [self, screen, forScreen, read = std::move(read)](const Reply &reply) {
                                // Once this object is destroyed, read never runs, so neither done
                                // nor finish follows.
                                if (!self)
                                    return;
                                const Outcome outcome = outcomeOf(reply);
                                if (outcome.kind == Outcome::Kind::TokenRefused && forScreen)
                                    self->m_backend.rejectToken(screen);
                                read(outcome);
                            });
}

void AppointmentChanges::send(const QUrl &endpoint, BuildFields build, QObject *screen, Done done)
{
    // Counted before posting, so inFlight() already includes the change while its request is still
    // out.
    ++m_inFlight;
    QPointer<AppointmentChanges> self(this);
    post(endpoint, std::move(build), screen, [self, done = std::move(done)](const Outcome &outcome) {
        if (self)
            self->finish(outcome, done);
    });
}

// The count drops before done runs, so done already sees this change as settled. The QPointer is
// taken first because done may destroy this object, and then no signal may be emitted. For
// example, with two changes out, the first finish leaves 1 and emits only answered; the second
// leaves 0 and emits settled as well.
void AppointmentChanges::finish(const Outcome &outcome, const Done &done)
{
    QPointer<AppointmentChanges> self(this);
    --m_inFlight;
    if (done)
        done(outcome);
    if (!self)
        return;
    if (outcome.answered())
        Q_EMIT answered();
    if (m_inFlight == 0)
        Q_EMIT settled();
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
    // The result is token, then "activities_id", then the values. The version comes last, and only
    // when set, so a new or version-less appointment is sent without one.
    FormFields fields = FormFields{{QStringLiteral("activities_id"), appointment.id}} + valuesOf(appointment);
    if (!appointment.version.isEmpty())
        fields.append({QStringLiteral("version"), appointment.version});
    send(
        m_backend.endpoints().apiUpdateEvent, [fields](const QString &token) { return withToken(token, fields); },
        screen, std::move(done));
}

// Fills *build and returns the endpoint, so that remove and removeFrom build a delete the same
// way.
QUrl AppointmentChanges::removal(const QString &id, BuildFields *build) const
{
    // A delete names the appointment first, then the token.
    *build = [id](const QString &token) {
        return FormFields{{QStringLiteral("id"), id}, {QStringLiteral("token"), token}};
    };
    return m_backend.endpoints().apiDeleteEvent;
}

void AppointmentChanges::remove(const QString &id, const QString &version, QObject *screen, Done done)
{
    BuildFields build;
    const QUrl endpoint = removal(id, &build);
    // Wraps the plain builder so that "version" follows "id" and "token".
    if (!version.isEmpty()) {
        build = [build = std::move(build), version](const QString &token) {
            return build(token) + FormFields{{QStringLiteral("version"), version}};
        };
    }
    send(endpoint, std::move(build), screen, std::move(done));
}

void AppointmentChanges::restore(const QString &id, QObject *screen, Done done)
{
    send(
        m_backend.endpoints().apiRestoreEvent,
        [id](const QString &token) {
            // Unlike a delete, restore puts the token before the id.
            return FormFields{{QStringLiteral("token"), token}, {QStringLiteral("id"), id}};
        },
        screen, std::move(done));
}

void AppointmentChanges::removeAll(const QStringList &ids, QObject *screen, Done done)
{
    // One change for the user: in flight until the last delete is read.
    ++m_inFlight;
    Outcome all;
    // Starting as Accepted means an empty ids list finishes at once, still inside this call, as
    // accepted.
    all.kind = Outcome::Kind::Accepted;
    removeFrom(ids, screen, all, std::move(done));
}

// ids is taken by value and shrinks by one on each step. sofar carries the outcome so far,
// replaced by each Refused or Stale delete. For ids a, b and c, a refusal of a followed by two
// accepted deletes gives a's Refused. An accepted a, a stale b and a refused c give c's Refused.
void AppointmentChanges::removeFrom(QStringList ids, QPointer<QObject> screen, Outcome sofar, Done done)
{
    if (ids.isEmpty()) {
        finish(sofar, done);
        return;
    }
    BuildFields build;
    const QUrl endpoint = removal(ids.takeFirst(), &build);
    QPointer<AppointmentChanges> self(this);
    // One after the other: the backend takes its writes in turn anyway, and
    // one that stops answering is not sent the rest.
    post(endpoint, std::move(build), screen.data(),
         [self, ids = std::move(ids), screen, sofar, done = std::move(done)](const Outcome &outcome) {
             // If this object is gone, the chain stops here: the remaining ids are not sent and
             // done does not run.
             if (!self)
                 return;
             switch (outcome.kind) {
             case Outcome::Kind::Accepted:
                 self->removeFrom(ids, screen, sofar, done);
                 break;
             case Outcome::Kind::Refused: // gone already, or not the user's: the others still go
             case Outcome::Kind::Stale:
                 self->removeFrom(ids, screen, outcome, done);
                 break;
             // NoAnswer, Unreadable, TokenRefused and Other end the batch with that outcome, and
             // the ids still left are never sent.
             default:
                 self->finish(outcome, done);
                 break;
             }
         });
}
