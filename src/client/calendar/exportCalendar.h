#pragma once

struct AppContext;
class QWidget;

namespace calendarExport {
// "Exportieren" on the calendar screen: the shown instructor's appointments
// from the first day of the shown month for three months (asked of the
// backend when the calendar has not loaded all of them) as an iCalendar
// file in the documents folder (after the storage permission on Android
// and iOS); a message says where it went, or why it did not.
void exportShown(AppContext &app, QWidget *screen);
} // namespace calendarExport
