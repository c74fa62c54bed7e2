/*
 * Moves appointments held in the calendar. moveTo finds the event, converts it to an Appointment
 * using the default config and applies the new day and time. It then runs the overlap check and
 * the daily-limit warning, and calls send. send marks the screen with a dynamic property while
 * AppointmentChanges::update runs; that property is the only state shared between calls, and it
 * blocks a second move from the same screen. When the outcome arrives, send clears the mark, ends
 * the pending message and reports the result. ask builds the "Verschieben" sheet, whose fields
 * feed moveTo.
 */
#include "rebook.h"

#include "components/DateTimeFields.h"
#include "components/Sheet.h"
#include "core/appointments/AppointmentChanges.h"
#include "core/appointments/rebooking.h"
#include "core/appointments/schedule.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/overlapWarning.h"
#include "shell/undo.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace rebook {

namespace {

const QString kUnderWay = QStringLiteral("Wird verschoben …");
// Set on the calendar screen while one of its moves is under way: it sends
// no second one meanwhile.
constexpr char kMoving[] = "moveUnderWay";

// A null screen counts as not moving.
bool moving(const QWidget *screen)
{
    return screen && screen->property(kMoving).toBool();
}

void send(AppContext &app, QWidget *screen, const Appointment &moved, const Appointment &before)
{
    // Checked again here because the warnings before send can take a while, and another move may
    // have started in the meantime.
    if (!screen || moving(screen))
        return;
    using Outcome = AppointmentChanges::Outcome;
    const QString place = rebooking::placeText(moved.day, moved.startTime);
    // The mark is set before update is called, so any call that arrives while the reply is pending
    // sees it.
    screen->setProperty(kMoving, true);
    app.messenger.showPending(kUnderWay);
    QPointer<QWidget> guard(screen);
    // The screen may be destroyed before the outcome arrives, so the mark is cleared only through
    // the guard. The messages are shown either way.
    app.changes.update(moved, screen, [&app, guard, place, before](const Outcome &outcome) {
        if (guard)
            guard->setProperty(kMoving, false);
        app.messenger.endPending(kUnderWay);
        switch (outcome.kind) {
        case Outcome::Kind::Accepted: {
            // Back from the version this move made.
            Appointment back = before;
            // Once the move is accepted, the server holds before's next version. Undo therefore
            // sends the old day and time under that version, so it is not refused as stale.
            back.version = rebooking::nextVersion(before.version);
            undo::offerChangeBack(app, QStringLiteral("Verschoben auf ") + place, back);
            break;
        }
        case Outcome::Kind::Stale: // the calendar reloads and shows the other change
            app.messenger.show(QStringLiteral("Nicht verschoben: %1 hat den Termin inzwischen geändert.")
                                   .arg(outcome.stale.changedBy));
            break;
        case Outcome::Kind::Refused:
            app.messenger.show(outcome.reason.isEmpty() ? QStringLiteral("Der Termin wurde nicht verschoben.")
                                                        : QStringLiteral("Nicht verschoben: ") + outcome.reason);
            break;
        case Outcome::Kind::NoAnswer:
            app.messenger.show(QStringLiteral("Nicht verschoben: keine Antwort vom Server. Bitte erneut versuchen."));
            break;
        case Outcome::Kind::Unreadable:
        case Outcome::Kind::Other:
            app.messenger.show(QStringLiteral("Der Termin wurde nicht verschoben."));
            break;
        case Outcome::Kind::TokenRefused:
            break; // the login screen comes
        }
    });
}

} // namespace

void moveTo(AppContext &app, QWidget *screen, const QString &id, QDate day, std::optional<QTime> start)
{
    const Event *found = rebooking::find(app.calendar.events, id);
    // An unknown id or an invalid day returns without any message.
    if (!found || !day.isValid())
        return;
    if (moving(screen))
        return; // the message bar says that one is under way
    const Event event = *found;
    // When the event cannot be turned into an appointment, the user is asked to open it instead;
    // nothing is sent.
    std::optional<Appointment> moved = rebooking::appointmentOf(event, config::defaultConfig);
    if (!moved) {
        app.messenger.show(QStringLiteral("Öffnen Sie den Termin, um ihn zu ändern."));
        return;
    }
    // A valid start becomes seconds-precision text, so 16:00 becomes "16:00:00". Otherwise the
    // appointment keeps its old start time.
    const QString startTime = start && start->isValid() ? start->toString(QStringLiteral("HH:mm:00"))
                                                        : moved->startTime;
    // Same day and same start time: nothing to send.
    if (moved->day == day && moved->startTime == startTime)
        return;
    const Appointment before = *moved;
    moved->day = day;
    moved->startTime = startTime;
    // A copy of the event at its new day and time, used only for the daily-limit check of the
    // target day.
    Event there = event;
    there.activities_date = day.toString(QStringLiteral("yyyy-MM-dd"));
    there.activities_hour = startTime;
    QPointer<QWidget> guard(screen);
    // The calendar holds the shown instructor's appointments, this one's among them.
    overlapWarning::saveUnlessOverlapping(app, screen, *moved, true, [&app, guard, moved = *moved, before, there] {
        if (!guard)
            return;
        // The limit lines are built from the target day's held appointments together with the
        // moved copy.
        const QStringList lines = overlapWarning::limitLines(app.calendar.events.value(moved.day), there);
        overlapWarning::warnBeforeSaving(
            app, guard, lines, [&app, guard, moved, before] { send(app, guard, moved, before); },
            QStringLiteral("limitWarning"));
    });
}

void ask(AppContext &app, QWidget *screen, const QString &id)
{
    const Event *event = rebooking::find(app.calendar.events, id);
    if (!event || !screen || moving(screen))
        return;
    const QDate day = QDate::fromString(event->activities_date.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime start = appointment::startTimeOf(event->activities_hour);
    auto *sheet = new Sheet(screen->window(), QStringLiteral("Verschieben"));
    sheet->setObjectName(QStringLiteral("moveDialog"));
    auto *dayField = new DateField(QStringLiteral("Datum"), day);
    auto *timeField = new TimeField(QStringLiteral("Uhrzeit"), start.isValid() ? start : QTime(0, 0),
                                    QStringLiteral("HH:mm"));
    // setBuddy links each label to its field, so the label's shortcut or a click on it moves focus
    // to that field.
    for (QWidget *field : {static_cast<QWidget *>(dayField), static_cast<QWidget *>(timeField)}) {
        auto *label = new QLabel(field->accessibleName());
        label->setBuddy(field);
        sheet->body()->addWidget(label);
        sheet->body()->addWidget(field);
    }
    QPointer<QWidget> guard(screen);
    sheet->addButton(QStringLiteral("Abbrechen"), [sheet] { sheet->reject(); });
    // The field values are read before accept(), because the sheet may be gone afterwards. moveTo
    // then runs only if the screen still exists.
    QPushButton *go = sheet->addButton(QStringLiteral("Verschieben"), [&app, sheet, guard, id, dayField, timeField] {
        const QDate newDay = dayField->date();
        const QTime newStart = timeField->time();
        sheet->accept();
        if (guard)
            moveTo(app, guard, id, newDay, newStart);
    });
    // Makes Enter trigger "Verschieben".
    go->setDefault(true);
    app.navigator.pushDialog(sheet, QStringLiteral("Verschieben"));
    // Focus goes to the date field so the keyboard can be used at once.
    dayField->setFocus();
}

} // namespace rebook
