/*
 * Decides whether an appointment save runs at once or only after a warning sheet.
 * saveUnlessOverlapping works out the planned time range, takes the other appointments of that day
 * from the loaded calendar or from an events request, and hands them to warnOrSave, which turns
 * each overlap into a line. warnBeforeSaving shows those lines in a Sheet pushed through the
 * navigator, or calls save directly when there are none. limitLines builds a daily-limit line in
 * the same form. QPointer guards stop the save once the screen is gone.
 */
#include "overlapWarning.h"

#include "components/Sheet.h"
#include "core/appointments/Appointment.h"
#include "core/appointments/rebooking.h"
#include "core/appointments/schedule.h"
#include "core/calendar/CalendarPage.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/fetchEvents.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "shell/AppContext.h"
#include "shell/Navigator.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace overlapWarning {

void warnBeforeSaving(AppContext &app, QWidget *screen, const QStringList &lines, std::function<void()> save,
                      const QString &name, std::function<void()> cancelled)
{
    // A null screen runs neither save nor cancelled.
    if (!screen)
        return;
    if (lines.isEmpty())
        return save();
    // The sheet is parented to the screen's window, not to the screen itself.
    auto *sheet = new Sheet(screen->window(), QStringLiteral("Warnung"));
    sheet->setObjectName(name);
    for (const QString &text : lines) {
        auto *line = new QLabel(text);
        line->setWordWrap(true);
        line->setAccessibleName(line->text());
        sheet->body()->addWidget(line);
    }
    QPointer<QWidget> guard(screen);
    sheet->addButton(QStringLiteral("Trotzdem speichern"), [sheet, guard, save = std::move(save)] {
        // accept emits finished first, so the navigator removes the sheet before save may push or
        // pop screens.
        sheet->accept();
        if (guard)
            save();
    });
    QPushButton *cancel = sheet->addButton(QStringLiteral("Abbrechen"), [sheet] { sheet->reject(); });
    // rejected also fires on Escape. With screen as the context, cancelled does not run after
    // screen is destroyed.
    if (cancelled)
        QObject::connect(sheet, &QDialog::rejected, screen, std::move(cancelled));
    cancel->setDefault(true);
    // If the navigator refuses the sheet because another dialog is open, the sheet is deleted
    // later and neither callback runs.
    app.navigator.pushDialog(sheet, QStringLiteral("Warnung"));
    // Focus is set after pushDialog, because showTop focuses the dialog itself.
    cancel->setFocus();
}

namespace {
void warnOrSave(AppContext &app, QPointer<QWidget> screen, const QList<Event> &others, std::function<void()> save,
                std::function<void()> cancelled)
{
    // The check is repeated here because warnOrSave also runs from the fetch reply, by which time
    // guard may be null.
    if (!screen)
        return;
    QStringList lines;
    for (const Event &other : others)
        lines.append(schedule::overlapText(other));
    warnBeforeSaving(app, screen, lines, std::move(save), QStringLiteral("overlapWarning"), std::move(cancelled));
}
} // namespace

void saveUnlessOverlapping(AppContext &app, QWidget *screen, const Appointment &planned, bool shownInstructor,
                           std::function<void()> save, std::function<void()> cancelled)
{
    bool whole = false;
    // The duration is trimmed and parsed as decimal: " 45 " gives 45 minutes, while "45min" is not
    // whole and gives 0.
    const int minutes = planned.duration.trimmed().toInt(&whole, 10);
    const auto range = schedule::rangeOf(planned.day, appointment::startTimeOf(planned.startTime), whole ? minutes : 0);
    if (!range)
        return save(); // nothing to compare; the backend judges the values

    const QString exclude = planned.id;
    const QDate today = app.clock.now().date();
    // The loaded calendar is used only for its own instructor and for days between the first and
    // last day of its pages around today. Otherwise the day is fetched.
    if (shownInstructor && planned.day >= calendarPage::firstDay(today)
        && planned.day <= calendarPage::lastDay(today)) {
        warnOrSave(app, screen, schedule::overlapsWith(app.calendar.events.value(planned.day), *range, exclude),
                   std::move(save), std::move(cancelled));
        return;
    }
    QPointer<QWidget> guard(screen);
    const QDate day = planned.day;
    // app is captured by reference, so it must outlive the request. The range and exclude are
    // copied.
    schedule::fetchEvents(app.backend, planned.userId, day,
                          [&app, guard, day, range = *range, exclude, save = std::move(save),
                           cancelled = std::move(cancelled)](std::optional<schedule::EventsByDay> events) mutable {
                              // Without an answer the save goes ahead as it always did.
                              const QList<Event> known = events ? events->value(day) : QList<Event>();
                              warnOrSave(app, guard, schedule::overlapsWith(known, range, exclude), std::move(save),
                                         std::move(cancelled));
                          });
}

QStringList limitLines(const QList<Event> &day, const Event &planned)
{
    // A day that totals exactly dailyLimitMinutes produces no line. The limit must be passed, and
    // the planned event must be practical.
    const int minutes = rebooking::practicalMinutesWith(day, planned, config::defaultConfig);
    if (minutes <= schedule::dailyLimitMinutes
        || !schedule::isPractical(planned.activity_type_name, config::defaultConfig))
        return {};
    // %2 receives the limit itself, in minutes.
    return {QStringLiteral("Der Tag hätte damit %1 praktische Ausbildung – über %2 Minuten.")
                .arg(schedule::durationText(minutes))
                .arg(schedule::dailyLimitMinutes)};
}

} // namespace overlapWarning
