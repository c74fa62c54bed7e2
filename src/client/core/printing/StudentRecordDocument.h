#pragma once

#include "core/appointments/studentRecord.h"
#include "pdf/Document.h"

#include <QDate>
#include <memory>

// The printed student's record ("Schülerakte"): on each page the school's
// address, the title with the student's name and the date; on the first the
// summary per appointment type, the unpaid appointments and the sum of all
// minutes; then the appointments, newest first, kRowsPerPage to a page.
namespace studentrecord {

inline constexpr int kRowsPerPage = 50;

struct SchoolAddress {
    QString line1; // street and number
    QString line2; // postcode and town
};

// The address of the build (KELVRA_SCHOOL_ADDRESS_LINE1/2).
SchoolAddress schoolAddress();

// The document; nullptr with *error set when it cannot be made.
std::unique_ptr<pdf::Document> document(const Record &record, const QString &studentName, QDate date,
                                        const SchoolAddress &address, QString *error);

// The cells of an appointment's row, as the screen and the document show
// it: day, time, minutes, type, instructor, place, paid mark.
QStringList rowTexts(const Event &event);

} // namespace studentrecord
