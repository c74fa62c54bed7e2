#pragma once

#include <QDateEdit>
#include <QTimeEdit>

// A German date field ("5.3.2026") whose calendar picker offers the days
// from 1 January 1900 to 1 January 2100.
class DateField final : public QDateEdit {
    Q_OBJECT
public:
    DateField(const QString &label, QDate day, QWidget *parent = nullptr);
};

// A time field of hours and minutes in the given display format ("HH:mm").
class TimeField final : public QTimeEdit {
    Q_OBJECT
public:
    TimeField(const QString &label, QTime time, const QString &format, QWidget *parent = nullptr);
};
