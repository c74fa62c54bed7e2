/*
 * Exports the appointments between firstDay and lastDay of the focused day as a calendar file.
 * exportShown uses the held calendar when it is loaded and that span lies within calendarPage's
 * span for today; otherwise it fetches the span for the logged-in id. finish turns the events into
 * a file named after the shown instructor and passes it to save. save asks for the storage
 * permission on Android and iOS first. write then picks the folder and replaces any file of that
 * name. Every outcome except a refused permission ends in a message.
 */
#include "exportCalendar.h"

#include "components/Sheet.h"
#include "core/backend/Backend.h"
#include "core/calendar/CalendarPage.h"
#include "core/calendar/calendarExport.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/fetchEvents.h"
#include "core/platform/Clock.h"
#include "core/store/LoginState.h"
#include "platform/Platform.h"
#include "platform/StoragePermission.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QDir>
#include <QPointer>

namespace calendarExport {

namespace {
const QString kFailed = QStringLiteral("Der Kalender konnte nicht exportiert werden.");

void write(AppContext &app, const QString &fileName, const QByteArray &bytes)
{
    // fileName and bytes are copied into the lambda because on Android it runs later, from the
    // external-storage callback, after write has returned.
    auto output = [&app, fileName, bytes](const QString &directory) {
        // An empty directory means no folder was obtained, and only the failure message is shown.
        if (directory.isEmpty())
            return app.messenger.show(kFailed);
        const QString path = directory + QLatin1Char('/') + fileName;
        QString error;
        Files &files = *app.platform.files;
        // Any existing file is removed first, then the file is created and written. The first step
        // that fails stops the others, and its error text is appended to the message.
        if ((files.exists(path) && !files.remove(path, &error)) || !files.create(path, &error)
            || !files.write(path, bytes, &error))
            return app.messenger.show(kFailed + u' ' + error);
        app.messenger.show(QStringLiteral("Kalender gespeichert: ") + QDir::toNativeSeparators(path));
    };
    if (app.platform.kind == PlatformKind::Android)
        app.platform.directories->externalStorage(std::move(output));
    else
        output(app.platform.directories->documents());
}

// Asks for the storage permission where the platform has one, then writes.
void save(AppContext &app, QPointer<QWidget> screen, const QString &fileName, const QByteArray &bytes)
{
    // Other platforms have no permission step and write straight away.
    if (app.platform.kind != PlatformKind::Android && app.platform.kind != PlatformKind::iOS)
        return write(app, fileName, bytes);
    checkStoragePermission(
        *app.platform.permission,
        [&app, screen](const QString &text, std::function<void()> onOk) {
            // The warning is parented to the screen's window, or to nothing once the screen has
            // been destroyed, which the QPointer detects.
            app.navigator.pushDialog(makeWarning(screen ? screen->window() : nullptr, text, std::move(onOk)),
                                     QStringLiteral("Warnung"));
        },
        [&app, fileName, bytes](bool granted) {
            // When permission is denied, nothing is written and no message is shown.
            if (granted)
                write(app, fileName, bytes);
        });
}
} // namespace

void exportShown(AppContext &app, QWidget *screen)
{
    calendarOperations &calendar = app.calendar;
    const QDate first = firstDay(calendar.focusedDay.date());
    const QDate last = lastDay(calendar.focusedDay.date());
    const QString instructor = calendar.currentUser.value_or(QString());
    const QString host = app.backend.endpoints().apiEvents.host();
    QPointer<QWidget> guard(screen);
    const auto finish = [&app, guard, first, instructor, host](const QList<Event> &events) {
        save(app, guard, fileName(instructor, first), calendarFile(events, host, app.clock.now(), instructor));
    };

    // The calendar holds the pages around today; further months are asked for.
    const QDate today = app.clock.now().date();
    // Held events are used only when no reload is pending and the span fits inside the pages that
    // are loaded around today. Otherwise the backend is asked for the span starting at first.
    if (!calendar.needsReload && first >= calendarPage::firstDay(today) && last <= calendarPage::lastDay(today))
        return finish(between(calendar.events, first, last));
    schedule::fetchEvents(app.backend, QString::number(app.loginState.currentId()), first,
                          [&app, first, last, finish](std::optional<schedule::EventsByDay> events) {
                              // A fetch that fails (nullopt) gives only the failure message; no
                              // file is written.
                              if (!events)
                                  return app.messenger.show(kFailed);
                              finish(between(*events, first, last));
                          });
}

} // namespace calendarExport
