#pragma once

#include "savePdfAndPrint.h"

struct AppContext;
class calendarOperations;
class QDialog;
class QWidget;

// The print action of the calendar screen: the choice "Wählen" between
// the manual working-time record ("Manuel") and the weekly plan
// ("Wochenplan"). The choice stays open beneath whatever it opens; a tap
// outside closes it. Returns it unopened, for the navigator (route "/print").
QDialog *selectPrinting(AppContext &app, QWidget *context, calendarOperations &operations);

namespace printing {
// The "Wochenplan" choice: needs a selected day, stores it as
// "currentDate", and (after the storage permission on Android and iOS)
// prints the plan. Its errors end the action without a message.
void printWeeklyPlan(AppContext &app, QWidget *context, calendarOperations &operations);
} // namespace printing
