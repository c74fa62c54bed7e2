#pragma once

#include "Event.h"
#include "core/config/Config.h"

#include <QDate>
#include <QString>
#include <optional>

// What an appointment form holds while it is open: names as the lookup lists
// show them, turned into ids only when saved.
struct AppointmentDraft {
    QString studentName;
    QDate day;
    QString startTime; // "HH:mm:ss"
    QString duration; // minutes
    QString lessonType;
    QString activityType;
    QString instructor;
    QString meetingPlace;
    QString note;
};

// The ids a save looked up. Once set, an id is never cleared: a later look-up
// that finds nothing keeps the earlier one.
struct AppointmentIds {
    std::optional<QString> student;
    std::optional<QString> lessonType;
    std::optional<QString> activityType;
    std::optional<QString> user;
    std::optional<QString> meetingPlace;

    bool complete() const { return student && lessonType && activityType && user && meetingPlace; }
};

// An appointment as it is sent: the draft with its names turned into ids.
struct Appointment {
    QString id; // the appointment's own; empty for a new one
    QString studentId;
    QDate day;
    QString startTime; // "HH:mm:ss"
    QString duration; // minutes
    QString lessonTypeId;
    QString activityTypeId;
    QString userId;
    QString meetingPlaceId;
    QString note;
    QString payment; // "1" paid, "0" not
    // The version of the stored appointment the change starts from ("" for
    // a new one, or when the events reply carried none: then sent without).
    QString version;

    // The draft with the looked-up ids, which must be complete.
    static Appointment from(const AppointmentDraft &draft, const AppointmentIds &ids, const QString &payment);
};

namespace appointment {
// A stored appointment as its form opens it: the names as the events reply
// gave them, the start time as "HH:mm:ss" (one that cannot be read stays
// as it came).
AppointmentDraft draftOf(const Event &event);
// The appointment's own ids, as the events reply carried them (unset where
// it carried none).
AppointmentIds idsOf(const Event &event);

// The id of the last student of exactly that name (case counts); nullopt when
// none has it or the list was never fetched.
std::optional<QString> studentId(const Config::Lists &lists, const QString &name);

// Looks up the student (when withStudent), lesson type, activity type,
// instructor and meeting place by exact name, each over its whole list so
// that the last match wins; a name that matches nothing leaves its id as it was.
void lookUp(const Config::Lists &lists, const AppointmentDraft &draft, bool withStudent, AppointmentIds &ids);

// The ids to send for a change of a stored appointment: for each field whose
// name in draft is still the one it was opened with (opened) and whose own id
// is known (own), that id, whatever other records share the name; for the
// others, looked up as ids holds them.
AppointmentIds keepUnchanged(const AppointmentDraft &opened, const AppointmentIds &own, const AppointmentDraft &draft,
                             AppointmentIds ids);

// The id a new student will presumably get: one more than that of the last
// student in the list; nullopt when the list is empty or that id is no number.
std::optional<QString> predictedStudentId(const Config::Lists &lists);

// "HH:mm:ss" with zero seconds from a start time whose hours and minutes come
// first ("08:30:00", "8:30"); an invalid time when they cannot be read.
QTime startTimeOf(const QString &text);
} // namespace appointment
