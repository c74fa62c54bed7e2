#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

// Appointments written as an iCalendar calendar (RFC 5545), the form phones
// and calendar programs import and subscribe to. Times are the school's
// wall-clock times in Europe/Berlin; the calendar carries that zone's rules.
namespace ical {

// One appointment as the calendar shows it.
struct Appointment {
    QString id; // the appointment's id; with the school's host its UID
    QDate day;
    QTime start;
    int minutes = 0;
    QString student;
    QString type; // the appointment type, e.g. "Fahrstunde"
    QString meetingPlace;
    QString note;
};

// The whole calendar, CRLF lines folded at 75 octets: one VEVENT per
// appointment with a valid day and start, in the given order, and the
// VTIMEZONE of Europe/Berlin.
// host is the school's backend host (a port is dropped), stamp the moment
// of writing (DTSTAMP), name the calendar's display name (none when empty).
QByteArray calendar(const QList<Appointment> &appointments, const QString &host, const QDateTime &stamp,
                    const QString &name = {});

// The UID of an appointment: the same for the same id and host in every
// calendar written, so a re-import replaces rather than duplicates.
QString uid(const QString &id, const QString &host);

} // namespace ical
