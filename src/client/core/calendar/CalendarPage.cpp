/*
 * Works out which days a calendar page shows and where turning a page lands, with weeks running
 * Sunday to Saturday. turn builds on days and clamps into the range firstDay and lastDay give;
 * next, name and title supply the format button and page heading.
 */
#include "CalendarPage.h"

#include <QLocale>

namespace calendarPage {

namespace {
QDate sundayOnOrBefore(QDate d)
{
    // dayOfWeek runs Monday 1 to Sunday 7, so % 7 leaves Sunday at 0 and moves a Wednesday (3)
    // back three days.
    return d.addDays(-(d.dayOfWeek() % 7));
}

// Inclusive of both ends; from after to gives an empty list.
QList<QDate> run(QDate from, QDate to)
{
    QList<QDate> out;
    for (QDate d = from; d <= to; d = d.addDays(1))
        out.append(d);
    return out;
}
} // namespace

QList<QDate> days(QDate focused, Format format)
{
    switch (format) {
    case Format::Month: {
        const QDate first(focused.year(), focused.month(), 1);
        const QDate last = first.addMonths(1).addDays(-1);
        // Pads to whole weeks: a month starting on a Wednesday and ending on a Friday begins on
        // the Sunday before and ends on the Saturday after.
        return run(sundayOnOrBefore(first), sundayOnOrBefore(last).addDays(6));
    }
    case Format::TwoWeeks:
        return run(sundayOnOrBefore(focused), sundayOnOrBefore(focused).addDays(13));
    case Format::Week:
        return run(sundayOnOrBefore(focused), sundayOnOrBefore(focused).addDays(6));
    }
    return {};
}

// Month steps use addMonths, which moves a day missing from the target month to its last day (31
// January plus one month ends in February).
QDate turn(QDate focused, Format format, int step, QDate first, QDate last)
{
    QDate target;
    switch (format) {
    case Format::Month:
        target = focused.addMonths(step);
        break;
    case Format::TwoWeeks:
        target = focused.addDays(14 * step);
        break;
    case Format::Week:
        target = focused.addDays(7 * step);
        break;
    }
    const QList<QDate> page = days(target, format);
    QDate pageFirst = page.first(), pageLast = page.last();
    if (format == Format::Month) { // the hidden days of neighbouring months do not count
        pageFirst = QDate(target.year(), target.month(), 1);
        pageLast = pageFirst.addMonths(1).addDays(-1);
    }
    // E.g. today 15 January, range 15 Oct to 15 Apr: one month back from 10 November is 10
    // October, clamped to 15 October; one more gives September, whose page ends before 15 October,
    // so invalid.
    if (pageLast < first || pageFirst > last)
        return {};
    // std::clamp needs its lower bound at or below its upper; the overlap test above guarantees
    // that.
    return std::clamp(target, std::max(first, pageFirst), std::min(last, pageLast));
}

QDate firstDay(QDate today)
{
    return today.addMonths(-3);
}
QDate lastDay(QDate today)
{
    return today.addMonths(3);
}

Format next(Format format)
{
    switch (format) {
    case Format::Month:
        return Format::TwoWeeks;
    case Format::TwoWeeks:
        return Format::Week;
    case Format::Week:
        return Format::Month;
    }
    return Format::Month;
}

QString name(Format format)
{
    switch (format) {
    case Format::Month:
        return QStringLiteral("Monat");
    case Format::TwoWeeks:
        return QStringLiteral("2 Wochen");
    case Format::Week:
        return QStringLiteral("Woche");
    }
    return {};
}

QString title(QDate focused)
{
    // A fixed German locale, whatever the system locale; the standalone month name is the form
    // used on its own, as in a heading.
    const QLocale german(QLocale::German, QLocale::Germany);
    return german.standaloneMonthName(focused.month()) + QLatin1Char(' ') + QString::number(focused.year());
}

} // namespace calendarPage
