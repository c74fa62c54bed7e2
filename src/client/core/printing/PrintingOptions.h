#pragma once

#include <QList>
#include <QString>

// One entry row of the working-time record; every field is text.
struct PrintingOptions {
    QString startTime; // standard date-time text ("yyyy-MM-dd HH:mm:ss.zzz")
    QString endTime; // likewise
    QString activityName;
    QString paymentAt; // "bei Fahrlehrer", "Büro" or "offen"
    QString workMinutes; // a value of the duration list
    QString otherMinutes; // likewise
    QString studentName;
    QString aOrS; // "A" or "S"
    QString plate;
    QString startKm;
    QString endKm;

    bool operator==(const PrintingOptions &) const = default;
};

// What one print of the working-time record receives.
struct PrintingOptionsModel {
    QList<PrintingOptions> rows;
    QString instructorName; // "NULL" when none was chosen
    QString date; // standard date-time text
};
