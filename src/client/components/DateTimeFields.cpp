/*
 * Two thin editors for forms: each takes its accessible name from the label and starts at the
 * given value. The date field also fixes a German locale, a range and a calendar popup.
 */
#include "DateTimeFields.h"

#include <QCalendarWidget>

DateField::DateField(const QString &label, QDate day, QWidget *parent)
    : QDateEdit(parent)
{
    setAccessibleName(label);
    setLocale(QLocale(QLocale::German, QLocale::Germany));
    // The German short form of day, month and year without leading zeros.
    setDisplayFormat(QStringLiteral("d.M.yyyy"));
    setDateRange(QDate(1900, 1, 1), QDate(2100, 1, 1));
    setCalendarPopup(true);
    // The popup gets the field's locale so that its month and weekday names match the field.
    calendarWidget()->setLocale(locale());
    setDate(day);
}

TimeField::TimeField(const QString &label, QTime time, const QString &format, QWidget *parent)
    : QTimeEdit(parent)
{
    setAccessibleName(label);
    setDisplayFormat(format);
    setTime(time);
}
