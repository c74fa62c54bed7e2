#pragma once

#include "core/appointments/Event.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

// The calendar export: the shown instructor's appointments of three months
// as an iCalendar file that phones and calendar programs import.
namespace calendarExport {

// The first day of the month of focused, and the last day of the three
// months from there.
QDate firstDay(QDate focused);
QDate lastDay(QDate focused);

// The appointments of the days from first to last, day by day in the
// order they are held.
QList<Event> between(const QMap<QDate, QList<Event>> &events, QDate first, QDate last);

// The file: one event per appointment that has a readable day, start and
// duration; host is the backend's (it makes the events' UIDs), stamp the
// moment of the export, instructor the calendar's name.
QByteArray calendarFile(const QList<Event> &events, const QString &host, const QDateTime &stamp,
                        const QString &instructor);

// "Termine_Anna_Schäfer_2026-12-01.ics": the instructor's name with
// everything but letters, digits and hyphens made "_" (no folders, no
// dots), and the first day exported.
QString fileName(const QString &instructor, QDate first);

} // namespace calendarExport
