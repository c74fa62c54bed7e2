#pragma once

#include "savePdfAndPrint.h"

struct AppContext;
class calendarOperations;
class QWidget;

// The print action of the calendar screen: the choice "Wählen" between
// the manual working-time record ("Manuel") and the weekly plan
// ("Wochenplan"). The choice stays open beneath whatever it opens; a tap
// outside closes it. Returns at once.
void selectPrinting(AppContext &app, QWidget *context, calendarOperations &operations);

namespace printing {
// The "Wochenplan" choice: needs a selected day, stores it as
// "currentDate", and (after the storage permission on Android and iOS)
// prints the plan. Its errors end the action without a message.
void printWeeklyPlan(AppContext &app, QWidget *context, calendarOperations &operations);

// Builds the weekly plan from operations and outputs it as "PDFTable.pdf".
void generateExampleDocument(AppContext &app, QWidget *context, calendarOperations &operations, Done done);

// Shows the warning "Warnung" over context's window, on top of the screens.
void warn(AppContext &app, QWidget *context, const QString &text, std::function<void()> onOk = {});
} // namespace printing
