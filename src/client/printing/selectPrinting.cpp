/*
 * Offers the calendar's print choice and carries out its weekly plan branch. The "Manuel" entry
 * only pushes the manual print route. The "Wochenplan" entry checks for a selected day, records it
 * as the login state's current date, and passes a document builder to printDocument. Failures
 * reach the user only on the desktop.
 */
#include "selectPrinting.h"

#include "components/Sheet.h"
#include "components/Theme.h"
#include "core/calendar/calendarOperations.h"
#include "core/printing/DateText.h"
#include "core/printing/WeeklyPlan.h"
#include "core/store/LoginState.h"
#include "platform/Platform.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace printing {

void printWeeklyPlan(AppContext &app, QWidget *context, calendarOperations &operations)
{
    // Without a selected day only the warning shows; no date is stored.
    if (!operations.selectedDay) {
        warn(app, context, QStringLiteral("Sie müssen einen Tag auswählen."));
        return;
    }
    // The date is stored before printing starts, so it stays stored even when printing fails or is
    // refused.
    app.loginState.setCurrentDate(datetext::standardText(*operations.selectedDay));

    // On the desktop a plan that cannot be written or printed says so; on
    // the phones the action ends at the failure.
    const bool tell = app.platform.kind == PlatformKind::Desktop;
    printDocument(
        app, context, [&operations](QString *) { return WeeklyPlan().generateExampleDocument(operations); },
        kWeeklyPlanFile,
        [&app, tell](const QString &error) {
            // An empty error means the plan printed or the user cancelled, so nothing is shown.
            if (tell && !error.isEmpty())
                app.messenger.show(QStringLiteral("Der Wochenplan konnte nicht gedruckt werden. ") + error);
        });
}

} // namespace printing

QDialog *selectPrinting(AppContext &app, QWidget *context, calendarOperations &operations)
{
    auto *choice = new Sheet(context ? context->window() : nullptr, QStringLiteral("Wählen"));
    QPointer<QWidget> screen(context);
    choice->addEntry(QStringLiteral("Manuel"), [&app] { app.navigator.push(QStringLiteral("/manuel_print")); });
    choice->addEntry(QStringLiteral("Wochenplan"), [&app, screen, choice, &operations] {
        // When the calendar screen is gone, the choice sheet itself serves as context, so the
        // warnings and printing still have a window.
        printing::printWeeklyPlan(app, screen ? screen.data() : choice, operations);
    });
    return choice;
}
