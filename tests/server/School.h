#pragma once

// The school a server test starts from, in one line of its class:
//
//     School m_school; // initTestCase: QVERIFY2(m_school.open(), qPrintable(m_school.errorString()));
//
// A real kelvra-server on a fresh database of its own, with the
// administrator "admin" and the instructors "jana" and "tobias" (each with
// the password name + "-secret"), all three signed in; the ids of the lesson
// type "Fahrstunde", the meeting place "Schule" and an appointment type from
// the new database's lists; and one student, added through the API. What a
// test wants beside it (another name, more users, serve options, the other
// engine) it says in a Setup: School m_school{{.student = "Jürgen Weiß"}};

#include "ApiClient.h"
#include "Endpoints.h"
#include "ServerProcess.h"

#include <QJsonArray>
#include <QStringList>

#include <memory>

// The form with the field name set to value, added at the end when missing.
Fields with(Fields fields, const QString &name, const QString &value);
Fields without(Fields fields, const QString &name);
// prefix, a space and eight random hex digits: a name no other test takes.
QString unique(const QString &prefix);

class School final {
    Q_DISABLE_COPY_MOVE(School)

public:
    struct Setup {
        QString activityType = QStringLiteral("Autobahnfahrten"); // the type of appointment()
        QString student = QStringLiteral("Anna Schmidt");
        QStringList moreInstructors; // added with the password name + "-secret", not signed in
        QStringList serveArguments;
        ServerProcess::Engine engine = ServerProcess::engineUnderTest();
    };

    School();
    explicit School(Setup setup);

    // Adds the users, starts the server, signs the three in, looks the ids up
    // and adds the student. False, with errorString(), when any of it fails.
    bool open();
    // Starts the server again (after server.stop() or server.kill()) on the
    // same database, with a client for its new port.
    bool start();
    QString errorString() const { return m_error; }

    ApiReply post(const QString &path, const Fields &fields) const { return client->post(path, fields); }
    ApiReply get(const QString &path) const { return client->send("GET", path, {}); }
    // The change counter, as the administrator's poll answers it.
    QString counter() const;
    // The events reply for userId's calendar around date, as token asks.
    QJsonArray events(const QString &token, const QString &userId, const QString &date) const;

    // The form of an appointment that token books for forUser: the school's
    // student on day at 08:30:00 for 45 minutes, a lesson of the school's
    // types at "Schule", the note "Brille nicht vergessen", not paid.
    Fields appointment(const QString &token, const QString &forUser,
                       const QString &day = QStringLiteral("2030-06-15")) const;
    // Books appointment() (as the administrator unless token is given); its
    // id, or an empty text when refused.
    QString addAppointment(const QString &forUser, const QString &day = QStringLiteral("2030-06-15"),
                           const QString &token = {}) const;
    // Adds a student (a unique name unless given) as the administrator; its id, or empty.
    QString addStudent(const QString &name = {}) const;
    // Adds a user as the administrator; its id, or empty. Its password is "pw-" + name.
    QString addUser(const QString &name, bool asAdmin = false) const;

    ServerProcess server;
    std::unique_ptr<ApiClient> client;
    QString admin, adminId; // tokens and ids
    QString jana, janaId;
    QString tobias, tobiasId;
    QString lessonType, activityType, meetingPlace, student;

private:
    Setup m_setup;
    QString m_error;
};
