#pragma once

#include "calendarOperations.h"

#include <QDate>
#include <QList>

// Which days a calendar page shows and how pages turn; weeks start on Sunday.
namespace calendarPage {

using Format = calendarOperations::Format;

// The days of the page that holds focused, whole weeks from Sunday to
// Saturday: every week touching focused's month (Month), the week of
// focused and the next one (TwoWeeks), or the week of focused (Week).
QList<QDate> days(QDate focused, Format format);

// The focused day of the page `step` pages away (negative: back), kept
// inside [first, last]; an invalid date when that page holds no day of the range.
QDate turn(QDate focused, Format format, int step, QDate first, QDate last);

// The selectable range: the same day of the month three months back and ahead.
QDate firstDay(QDate today);
QDate lastDay(QDate today);

// The next format in the cycle Month -> TwoWeeks -> Week -> Month, and the
// German name a format button shows for it.
Format next(Format format);
QString name(Format format);

// The page title, e.g. "Dezember 2026".
QString title(QDate focused);

} // namespace calendarPage
