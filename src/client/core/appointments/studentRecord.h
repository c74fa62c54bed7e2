#pragma once

#include "Event.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Backend;
struct Reply;

// A student's record ("Schülerakte"): every appointment of one student over
// all time and every instructor the caller may see, and what they add up to.
namespace studentrecord {

// Which student's record to open: the route argument of "/studentrecord".
struct StudentRef {
    QString id;
    QString name;
};

// One appointment type of the record: how many appointments and minutes are
// done (started before now) and planned (from now on).
struct TypeSummary {
    QString name;
    QString color; // "#RRGGBB", the type's colour in the calendar
    int doneCount = 0;
    int doneMinutes = 0;
    int plannedCount = 0;
    int plannedMinutes = 0;

    int minutes() const { return doneMinutes + plannedMinutes; }
    // The summary's line, also what a screen reader says:
    // "Autobahnfahrten: 3 erledigt (135 Minuten), 1 geplant (45 Minuten)".
    QString sentence() const;
};

struct Record {
    QList<Event> appointments; // newest first
    QList<TypeSummary> types; // by name
    QList<Event> unpaid; // newest first
    int unpaidMinutes = 0;
    int totalMinutes = 0;
    // Set when the record holds one instructor's appointments alone (the
    // backend shows an instructor only their own): that instructor's name.
    std::optional<QString> onlyInstructor;
};

// The record of the appointments, counted at now (a minute value that is
// not a whole number counts as 0).
Record summarise(QList<Event> appointments, const QDateTime &now);

// When an appointment starts (its day at 00:00 when the time cannot be
// read); invalid when the day cannot be read.
QDateTime startOf(const Event &event);

// The appointments of a student-record reply (the events reply's shape);
// nullopt when the body is no such list.
std::optional<QList<Event>> readReply(QByteArrayView body);

// What a request for the record came to.
struct Fetched {
    enum class Outcome { Loaded, Failed, InvalidToken, UnknownStudent };
    Outcome outcome = Outcome::Failed;
    QList<Event> appointments;
};

// Asks the backend for the record of studentId; onDone runs once.
void fetch(Backend &backend, const QString &studentId, std::function<void(const Fetched &fetched)> onDone);

} // namespace studentrecord

Q_DECLARE_METATYPE(studentrecord::StudentRef)
