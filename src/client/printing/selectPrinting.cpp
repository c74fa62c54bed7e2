#include "selectPrinting.h"

#include "DateText.h"
#include "WeeklyPlan.h"
#include "app/AppContext.h"
#include "app/Messenger.h"
#include "app/Navigator.h"
#include "calendar/calendarOperations.h"
#include "components/Sheet.h"
#include "components/Theme.h"
#include "platform/Platform.h"
#include "platform/StoragePermission.h"
#include "store/LoginState.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace printing {

void warn(AppContext &app, QWidget *context, const QString &text, std::function<void()> onOk)
{
    QWidget *window = context ? context->window() : nullptr;
    app.navigator.pushDialog(makeWarning(window, text, std::move(onOk)), QStringLiteral("Warnung"));
}

void generateExampleDocument(AppContext &app, QWidget *context, calendarOperations &operations, Done done)
{
    WeeklyPlan plan;
    savePdfAndPrint(app, context, plan.generateExampleDocument(operations), kWeeklyPlanFile, std::move(done));
}

void printWeeklyPlan(AppContext &app, QWidget *context, calendarOperations &operations)
{
    if (!operations.selectedDay) {
        warn(app, context, QStringLiteral("Sie müssen einen Tag auswählen."));
        return;
    }
    app.loginState.setCurrentDate(datetext::standardText(*operations.selectedDay));

    QPointer<QWidget> screen(context);
    // On the desktop a plan that cannot be written or printed says so; on
    // the phones the action ends at the failure.
    const bool tell = app.platform.kind == PlatformKind::Desktop;
    const auto print = [&app, screen, &operations, tell] {
        generateExampleDocument(app, screen, operations, [&app, tell](const QString &error) {
            if (tell && !error.isEmpty())
                app.messenger.show(QStringLiteral("Der Wochenplan konnte nicht gedruckt werden. ") + error);
        });
    };
    switch (app.platform.kind) {
    case PlatformKind::Android:
    case PlatformKind::iOS:
        checkStoragePermission(
            *app.platform.permission,
            [&app, screen](const QString &text, std::function<void()> onOk) {
                warn(app, screen, text, std::move(onOk));
            },
            [print](bool granted) {
                if (granted)
                    print();
            });
        break;
    case PlatformKind::Desktop:
        print();
        break;
    case PlatformKind::Other:
        break;
    }
}

} // namespace printing

void selectPrinting(AppContext &app, QWidget *context, calendarOperations &operations)
{
    auto *choice = new Sheet(context ? context->window() : nullptr, QStringLiteral("Wählen"));
    QPointer<QWidget> screen(context);
    choice->addEntry(QStringLiteral("Manuel"), [&app] { app.navigator.push(QStringLiteral("/manuel_print")); });
    choice->addEntry(QStringLiteral("Wochenplan"), [&app, screen, choice, &operations] {
        printing::printWeeklyPlan(app, screen ? screen.data() : choice, operations);
    });
    app.navigator.pushDialog(choice, QStringLiteral("Wählen"));
}
