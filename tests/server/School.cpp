/*
 * Builds a ready-made school for server tests. School starts a ServerProcess, creates its users
 * through the server's command line before the server starts, then signs them in, looks up the
 * lesson type, appointment type and meeting place IDs, and adds a student through the API, in that
 * order. The public tokens and ids it fills in are the input for form builders such as
 * appointment(), and post-based helpers then book appointments or add users as the administrator.
 * The free functions with(), without() and unique() adjust forms and generate names for individual
 * tests.
 */
#include "School.h"

#include <QJsonObject>
#include <QUuid>

// The first field with that name is overwritten and keeps its position: with({{a,1},{b,2}}, "b",
// "3") gives {{a,1},{b,3}}. A later field of the same name is left as it is.
Fields with(Fields fields, const QString &name, const QString &value)
{
    for (auto &field : fields) {
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    }
    fields.append({name, value});
    return fields;
}

Fields without(Fields fields, const QString &name)
{
    // Every field with that name is removed, not only the first.
    fields.removeIf([&](const auto &field) { return field.first == name; });
    return fields;
}

QString unique(const QString &prefix)
{
    // Id128 writes the UUID as 32 hex digits with no braces or dashes, so the first eight are hex
    // digits, as in "Student 3f9a01bc".
    return prefix + u' ' + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

School::School()
    : School(Setup{})
{ }

// The server is built from setup.engine before setup is moved into m_setup; this works because
// server is declared ahead of m_setup, and changing that order would read a moved-from Setup.
School::School(Setup setup)
    : server(setup.engine)
    , m_setup(std::move(setup))
{
    server.setServeArguments(m_setup.serveArguments);
}

bool School::open()
{
    const auto failed = [this](const QString &why) {
        m_error = why;
        return false;
    };
    // Without the certificates directory, neither the server's TLS key nor the client's CA file
    // can be found, so the check comes before any work.
    if (ServerProcess::certificatesDir().isEmpty())
        return failed(QStringLiteral("KELVRA_TEST_CERTS is not set"));
    QStringList instructors = {QStringLiteral("jana"), QStringLiteral("tobias")};
    instructors += m_setup.moreInstructors;
    // Users are created through the server's command line on the database before the server runs,
    // since the API needs a signed-in administrator to add anyone.
    if (!server.addUser(QStringLiteral("admin"), QStringLiteral("admin-secret"), true))
        return failed(server.errorString());
    for (const QString &name : std::as_const(instructors)) {
        if (!server.addUser(name, name + QStringLiteral("-secret")))
            return failed(server.errorString());
    }
    if (!start())
        return false;

    admin = client->login(QStringLiteral("admin"), QStringLiteral("admin-secret"), &adminId);
    jana = client->login(QStringLiteral("jana"), QStringLiteral("jana-secret"), &janaId);
    tobias = client->login(QStringLiteral("tobias"), QStringLiteral("tobias-secret"), &tobiasId);
    // The ids are checked along with the tokens, so a login reply that lacks user_id also fails
    // here.
    for (const QString *signedIn : {&admin, &adminId, &jana, &janaId, &tobias, &tobiasId}) {
        if (signedIn->isEmpty())
            return failed(QStringLiteral("a user of the school cannot sign in"));
    }
    // These names have to exist in the lists of a new database; the activity type comes from
    // Setup, while the lesson type and meeting place are fixed.
    lessonType = client->lookupId(admin, "lesson_type", "lesson_type_id", "lesson_type_name",
                                  QStringLiteral("Fahrstunde"));
    activityType = client->lookupId(admin, "activity_type", "activity_type_id", "activity_type_name",
                                    m_setup.activityType);
    meetingPlace = client->lookupId(admin, "meeting_place", "meeting_place_id", "meeting_place_name",
                                    QStringLiteral("Schule"));
    if (lessonType.isEmpty() || activityType.isEmpty() || meetingPlace.isEmpty())
        return failed(QStringLiteral("the new database lacks a lesson type, appointment type or meeting place"));
    // The student is added last because it needs the administrator's token.
    student = addStudent(m_setup.student);
    if (student.isEmpty())
        return failed(QStringLiteral("cannot add the student ") + m_setup.student);
    return true;
}

bool School::start()
{
    if (!server.start()) {
        m_error = server.errorString();
        return false;
    }
    // A new client is needed each time because the server listens on a port the system picks at
    // every start.
    client = std::make_unique<ApiClient>(server.baseUrl(), ServerProcess::caFile());
    return true;
}

QString School::counter() const
{
    // The counter is read as the string member "value" of the first object in the notify reply,
    // polled as the administrator.
    return post(endpoint::kNotify, {{QStringLiteral("token"), admin}})
        .array()
        .first()
        .toObject()
        .value(QStringLiteral("value"))
        .toString();
}

QJsonArray School::events(const QString &token, const QString &userId, const QString &date) const
{
    return post(endpoint::kEvents,
                {{QStringLiteral("token"), token}, {QStringLiteral("id"), userId}, {QStringLiteral("date"), date}})
        .array();
}

Fields School::appointment(const QString &token, const QString &forUser, const QString &day) const
{
    // Every value is sent as text, including the time, duration "45" and payment "0"; the student,
    // types and meeting place come from open().
    return {{QStringLiteral("token"), token},
            {QStringLiteral("student_id"), student},
            {QStringLiteral("activities_date"), day},
            {QStringLiteral("activities_hour"), QStringLiteral("08:30:00")},
            {QStringLiteral("activities_time"), QStringLiteral("45")},
            {QStringLiteral("activity_type_id"), activityType},
            {QStringLiteral("lesson_type_id"), lessonType},
            {QStringLiteral("user_id"), forUser},
            {QStringLiteral("meeting_place_id"), meetingPlace},
            {QStringLiteral("info"), QStringLiteral("Brille nicht vergessen")},
            {QStringLiteral("activity_payment"), QStringLiteral("0")}};
}

QString School::addAppointment(const QString &forUser, const QString &day, const QString &token) const
{
    // An empty token means the booking is made as the administrator.
    const ApiReply reply = post(endpoint::kAddEvent, appointment(token.isEmpty() ? admin : token, forUser, day));
    // The id is read only when the reply says successful, so a refusal gives an empty string
    // instead of a missing member.
    return reply.successful() ? reply.object().value(QStringLiteral("activities_id")).toString() : QString();
}

QString School::addStudent(const QString &name) const
{
    const ApiReply reply = post(endpoint::kAddStudent, {{QStringLiteral("token"), admin},
                                                        {QStringLiteral("studentname"),
                                                         name.isEmpty() ? unique(QStringLiteral("Student")) : name}});
    return reply.successful() ? reply.object().value(QStringLiteral("student_id")).toString() : QString();
}

QString School::addUser(const QString &name, bool asAdmin) const
{
    // The type is sent as "1" for an administrator and "2" otherwise.
    const ApiReply reply = post(endpoint::kAddUser,
                                {{QStringLiteral("token"), admin},
                                 {QStringLiteral("username"), name},
                                 {QStringLiteral("type"), asAdmin ? QStringLiteral("1") : QStringLiteral("2")},
                                 {QStringLiteral("password"), QStringLiteral("pw-") + name}});
    return reply.successful() ? reply.object().value(QStringLiteral("user_id")).toString() : QString();
}
