#pragma once

#include "core/masterdata/MasterDataKind.h"
#include "core/masterdata/requests.h"

#include <QPointer>
#include <QWidget>
#include <functional>

struct AppContext;

// The create, change and delete requests of a master-data list screen (see
// requests.h), each reporting to the user itself; done runs once the reply
// was read.
namespace masterdata {
// Nothing typed: "Korrigieren Sie alle Fehler im Formular." and no request.
// Accepted: the kind's added message (and the add screen closes when the
// kind says so); refused: "Korrigieren Sie alle Fehler im Formular." (the
// reason is the outcome's why, for the screen to show at its field). A
// refusal that shows the lists to be old (the text is taken, the record
// gone) fetches them again.
void add(AppContext &app, const MasterDataKind &kind, const QString &text, QPointer<QWidget> screen,
         std::function<void(const AddOutcome &)> done = {});
// Confirmed: "Erfolgreich aktualisiert."; an invalid token: the login screen
// in place of screen. done(confirmed, why) runs after every outcome; why is
// a refusal's reason, for the screen to show.
void update(AppContext &app, const MasterDataKind &kind, const QString &id, const QString &text,
            QPointer<QWidget> screen, std::function<void(bool confirmed, Refusal why)> done = {});
// No message; an invalid token: the login screen in place of screen.
// done(why) runs after every outcome, why as for update.
void remove(AppContext &app, const MasterDataKind &kind, const QString &id, QPointer<QWidget> screen,
            std::function<void(Refusal why)> done = {});
} // namespace masterdata

// The student list's changes.
class StudentOperations final {
public:
    static void updateStudent(AppContext &app, const QString &studentId, const QString &name, QPointer<QWidget> screen,
                              std::function<void(bool confirmed, Refusal why)> done = {})
    {
        masterdata::update(app, studentsKind(), studentId, name, screen, std::move(done));
    }
    static void deleteStudent(AppContext &app, const QString &studentId, QPointer<QWidget> screen,
                              std::function<void(Refusal why)> done = {})
    {
        masterdata::remove(app, studentsKind(), studentId, screen, std::move(done));
    }
};

// Creating a student (also from the new-appointment form).
class AddStudentOperations final {
public:
    static void addStudent(AppContext &app, const QString &name, QPointer<QWidget> screen,
                           std::function<void(const AddOutcome &)> done = {})
    {
        masterdata::add(app, studentsKind(), name, screen, std::move(done));
    }
};

// The plate list's changes.
class PlateOperations final {
public:
    static void updatePlate(AppContext &app, const QString &plateId, const QString &plate, QPointer<QWidget> screen,
                            std::function<void(bool confirmed, Refusal why)> done = {})
    {
        masterdata::update(app, platesKind(), plateId, plate, screen, std::move(done));
    }
    static void deletePlate(AppContext &app, const QString &plateId, QPointer<QWidget> screen,
                            std::function<void(Refusal why)> done = {})
    {
        masterdata::remove(app, platesKind(), plateId, screen, std::move(done));
    }
};

// Creating a licence plate.
class AddPlateOperations final {
public:
    static void addPlate(AppContext &app, const QString &plate, QPointer<QWidget> screen,
                         std::function<void(const AddOutcome &)> done = {})
    {
        masterdata::add(app, platesKind(), plate, screen, std::move(done));
    }
};
