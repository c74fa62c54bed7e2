/*
 * Lists the appointments the backend reports as deleted and restores one on request. reload
 * fetches the list and hands it to draw, which rebuilds every row; each row's button passes its
 * index to restore. restore checks overlaps and then the day's limit, as for a new appointment,
 * before send asks AppointmentChanges to restore the id; an answered outcome reloads the list. The
 * SavingNotice guards the rows and marks the screen busy from the first check until the answer,
 * and QPointer checks let callbacks that arrive after the screen is gone do nothing.
 */
#include "DeletedEventsScreen.h"

#include "SavingNotice.h"
#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/appointments/AppointmentChanges.h"
#include "core/appointments/rebooking.h"
#include "core/backend/Backend.h"
#include "core/calendar/fetchEvents.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/overlapWarning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kRestoring = QStringLiteral("Wird wiederhergestellt …");

// "Jan Ost · Do, 17.12. 08:30 · 45 Min. · Ben"
QString appointmentText(const Event &event)
{
    // Empty duration and instructor are left out, so "Jan Ost · Do, 17.12. 08:30" is also
    // possible.
    QStringList parts{event.student_name};
    parts.append(rebooking::placeText(Event::parseDay(event.activities_date), event.activities_hour));
    if (!event.activities_time.isEmpty())
        parts.append(event.activities_time + QStringLiteral(" Min."));
    if (!event.user_name.isEmpty())
        parts.append(event.user_name);
    return parts.join(QStringLiteral(" · "));
}

// "Gelöscht am 18.12.2026 um 10:15 von anna"
QString deletionText(const deletedEvents::Deleted &deleted)
{
    QString text = QStringLiteral("Gelöscht");
    // Without a valid time the text is only "Gelöscht", followed by " von …" when a name is known.
    if (deleted.deletedAt.isValid())
        text += QStringLiteral(" am %1 um %2")
                    .arg(deleted.deletedAt.toString(QStringLiteral("dd.MM.yyyy")),
                         deleted.deletedAt.toString(QStringLiteral("HH:mm")));
    if (!deleted.deletedBy.isEmpty())
        text += QStringLiteral(" von ") + deleted.deletedBy;
    return text;
}
} // namespace

DeletedEventsScreen::DeletedEventsScreen(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_state(new QLabel)
    , m_notice(new SavingNotice)
    , m_body(new QVBoxLayout)
{
    setObjectName(QStringLiteral("deletedEvents"));
    page::makeWhite(this);
    auto *titleBar = new TitleBar(QStringLiteral("Gelöschte Termine"));
    titleBar->setBack([this] { m_app.navigator.pop(this); });
    auto *layout = page::frame(this, titleBar);
    layout->addWidget(m_notice);

    m_state->setObjectName(QStringLiteral("deletedState"));
    m_state->setWordWrap(true);
    m_state->setAlignment(Qt::AlignCenter);
    m_body->setContentsMargins(16, 16, 16, 16);
    m_body->setSpacing(12);
    m_body->addWidget(m_state);
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addLayout(m_body);
    columnLayout->addStretch(1);
    layout->addWidget(page::scrolling(column), 1);
    // The list is asked for as soon as the screen is built.
    reload();
}

void DeletedEventsScreen::reload()
{
    m_state->setText(QStringLiteral("Wird geladen …"));
    m_state->setAccessibleName(m_state->text());
    m_state->show();
    QPointer<DeletedEventsScreen> self(this);
    deletedEvents::fetch(m_app.backend, [self](const deletedEvents::Fetched &fetched) {
        if (!self)
            return;
        using Outcome = deletedEvents::Fetched::Outcome;
        if (fetched.outcome == Outcome::TokenRefused) {
            // The backend takes over; nothing on the screen changes.
            self->m_app.backend.rejectToken(self.data());
            return;
        }
        if (fetched.outcome == Outcome::Failed) {
            // What was shown stays, marked as not current.
            self->m_state->setText(QStringLiteral("Die Liste konnte nicht geladen werden."));
            self->m_state->setAccessibleName(self->m_state->text());
            return;
        }
        self->m_list = fetched.list;
        self->draw();
    });
}

void DeletedEventsScreen::draw()
{
    // The old rows are hidden at once, so old and new rows are never shown together while the old
    // ones wait for deletion.
    if (m_rows) {
        m_rows->hide();
        m_rows->deleteLater();
        m_rows = nullptr;
    }
    m_state->setText(QStringLiteral("Keine gelöschten Termine."));
    m_state->setAccessibleName(m_state->text());
    // The label shows only for an empty list; otherwise it hides behind the rows.
    m_state->setVisible(m_list.isEmpty());
    if (m_list.isEmpty())
        return;
    m_rows = new QWidget;
    auto *rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < m_list.size(); ++i) {
        const deletedEvents::Deleted &deleted = m_list.at(i);
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("row"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *text = new QLabel(appointmentText(deleted.event) + QLatin1Char('\n') + deletionText(deleted));
        text->setWordWrap(true);
        text->setAccessibleName(text->text());
        auto *button = new QPushButton(QStringLiteral("Wiederherstellen"));
        button->setAccessibleName(button->text());
        button->setAccessibleDescription(appointmentText(deleted.event));
        // The row captures its index, which stays valid since m_list is replaced only together
        // with a redraw.
        connect(button, &QPushButton::clicked, this, [this, i] { restore(i); });
        line->addWidget(text, 1);
        line->addWidget(button);
        rows->addWidget(row);
    }
    // Each redraw makes a new rows widget, so the notice must guard it again.
    m_notice->guard(m_rows);
    m_body->addWidget(m_rows);
    m_rows->setVisible(true);
}

void DeletedEventsScreen::restore(int position)
{
    // An index out of range or a restore already under way leaves everything as it is.
    if (position < 0 || position >= m_list.size() || m_notice->busy())
        return;
    const Event event = m_list.at(position).event;
    const QString id = event.activities_id;
    // Empty when the event's names are no longer in the lookup lists.
    std::optional<Appointment> planned = rebooking::appointmentOf(event, config::defaultConfig);
    // The notice begins before the checks, so a second click during their questions is ignored.
    m_notice->begin(kRestoring);
    QPointer<DeletedEventsScreen> self(this);
    // Ends the notice without text when a warning is declined.
    const auto cancelled = [self] {
        if (self)
            self->m_notice->end();
    };
    if (!planned) { // names the lists no longer hold: nothing to compare, the backend judges
        send(id);
        return;
    }
    // As for a new appointment: first what it would overlap, then the daily limit.
    overlapWarning::saveUnlessOverlapping(
        m_app, this, *planned, false,
        [self, planned = *planned, event, id, cancelled] {
            if (!self)
                return;
            // Fetches the day of the planned instructor to count against the daily limit; a failed
            // fetch gives an empty day.
            schedule::fetchEvents(self->m_app.backend, planned.userId, planned.day,
                                  [self, planned, event, id, cancelled](std::optional<schedule::EventsByDay> events) {
                                      if (!self)
                                          return;
                                      const QList<Event> day = events ? events->value(planned.day) : QList<Event>();
                                      // send runs only once the limit warning is accepted or has
                                      // nothing to say; declining ends the notice through
                                      // cancelled.
                                      overlapWarning::warnBeforeSaving(
                                          self->m_app, self, overlapWarning::limitLines(day, event),
                                          [self, id] {
                                              if (self)
                                                  self->send(id);
                                          },
                                          QStringLiteral("limitWarning"), cancelled);
                                  });
        },
        cancelled);
}

void DeletedEventsScreen::send(const QString &id)
{
    using Outcome = AppointmentChanges::Outcome;
    QPointer<DeletedEventsScreen> self(this);
    // Every answer but TokenRefused ends the notice, with text only for NoAnswer; TokenRefused
    // returns before the notice ends, since the login screen takes over.
    m_app.changes.restore(id, this, [self](const Outcome &outcome) {
        if (!self)
            return;
        AppContext &app = self->m_app;
        QString failure;
        switch (outcome.kind) {
        case Outcome::Kind::Accepted:
            app.messenger.show(QStringLiteral("Termin wiederhergestellt."));
            break;
        case Outcome::Kind::NoAnswer:
            failure = QStringLiteral("Nicht wiederhergestellt: keine Antwort vom Server. Bitte erneut versuchen.");
            break;
        case Outcome::Kind::Refused:
        case Outcome::Kind::Stale:
            // The backend's reasons are matched as exact strings; any other reason is shown as it
            // came after "Nicht wiederhergestellt: ".
            if (outcome.reason == u"not found")
                app.messenger.show(QStringLiteral("Diesen Termin gibt es nicht mehr."));
            else if (outcome.reason == u"not deleted")
                app.messenger.show(QStringLiteral("Der Termin ist schon wiederhergestellt."));
            else
                app.messenger.show(QStringLiteral("Nicht wiederhergestellt: ") + outcome.reason);
            break;
        case Outcome::Kind::Unreadable:
        case Outcome::Kind::Other:
            app.messenger.show(QStringLiteral("Der Termin wurde nicht wiederhergestellt."));
            break;
        case Outcome::Kind::TokenRefused:
            return; // the login screen comes
        }
        self->m_notice->end(failure);
        // After an answer the list is fetched again, so it shows the backend's state whether or
        // not the restore was accepted.
        if (outcome.answered())
            self->reload();
    });
}
