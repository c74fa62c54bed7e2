/*
 * Builds the details screen of one appointment and sends its change or delete. Both go through the
 * same SavingNotice, whose busy flag stops a second request until the reply arrives. A stale reply
 * leads to askStale, which either refills the form through showValues or retries with the server's
 * version. The retry begins the notice again, because the reply has already ended it. showValues
 * resets all per-appointment state and rebuilds the form and its history section, so it is the
 * only place that fills the screen.
 */
#include "Update.h"

#include "AppointmentForm.h"
#include "SavingNotice.h"
#include "UpdateOperations.h"
#include "components/FormWatch.h"
#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/appointments/eventHistory.h"
#include "core/appointments/eventsReader.h"
#include "core/appointments/studentRecord.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/overlapWarning.h"
#include "shell/staleWarning.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

Update::Update(AppContext &app, int position, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    // This must be set before build, because update later reads it to decide whether the booking
    // counts as shown.
    m_fromCalendar = true;
    const QList<Event> &selection = app.calendar.selectedEvents().value();
    // The index is bounds-checked: for a selection of 3, any position outside 0 to 2 builds the
    // "no longer there" screen.
    build(position < 0 || position >= selection.size() ? nullptr : &selection.at(position));
}

Update::Update(AppContext &app, const Event &event, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    build(&event);
}

void Update::build(const Event *found)
{
    AppContext &app = m_app;
    setObjectName(QStringLiteral("update"));
    page::makeWhite(this);

    auto *titleBar = new TitleBar(QStringLiteral("Veranstaltungsdetails"));
    titleBar->setBack([this] { m_app.navigator.pop(this); });
    auto *layout = page::frame(this, titleBar);
    m_notice = new SavingNotice;
    layout->addWidget(m_notice);

    if (!found) {
        app.messenger.show(QStringLiteral("Dieser Termin ist nicht mehr vorhanden."));
        // Closed once it is on the stack; nothing is sent.
        QTimer::singleShot(0, this, [this] { m_app.navigator.pop(this); });
        layout->addStretch(1);
        return;
    }
    m_found = true;

    // Both title-bar actions are guarded, so they go off along with the form's buttons while a
    // request is running.
    m_notice->guard(titleBar->addAction(theme::glyph::save, QStringLiteral("Speichern"), [this] { update(); }));
    m_notice->guard(titleBar->addAction(theme::glyph::remove, QStringLiteral("Löschen"), [this] { deleteEvent(); }));
    // The student's record, opened over this screen.
    if (!found->students_id.isEmpty()) {
        const studentrecord::StudentRef student{found->students_id, found->student_name};
        // The student is captured by value, so the action still opens the same record after a
        // reload changes m_draft.
        titleBar->addAction(theme::glyph::event, QStringLiteral("Schülerakte"), [this, student] {
            m_app.navigator.push(QStringLiteral("/studentrecord"), QVariant::fromValue(student));
        });
    }

    auto *column = new QWidget;
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(0, 0, 0, 0);
    auto *scroll = page::scrolling(column);
    layout->addWidget(scroll, 1);
    showValues(*found);
}

void Update::showValues(const Event &event)
{
    m_event = event;
    // Every field is set again here, so a reload after a stale reply starts from the server's
    // values; m_ids is cleared so the next lookUp fills it from scratch.
    m_appointmentId = event.activities_id;
    // As a move reads it: the same names, start time and own ids.
    m_draft = appointment::draftOf(event);
    m_instructor = event.user_name;
    // m_opened and m_own are the baseline that keepUnchanged compares the draft against in update.
    m_opened = m_draft;
    m_own = appointment::idsOf(event);
    m_ids = {};
    m_payment = event.activity_payment;
    m_paid = m_payment == QLatin1String("1");

    const bool again = m_form != nullptr;
    // Taking this branch means the screen is being refilled, so the previous form has to go first.
    if (m_form) {
        // The old form and its watch go; the new one shows the values as they are now.
        m_form->hide();
        m_form->disconnect(this);
        // deleteLater rather than delete, because this can run from a callback while the old form
        // is still in use. Its guard entry then turns null and is skipped.
        m_form->deleteLater();
        // The watch is deleted and recreated below so that it compares against the new form rather
        // than the old one.
        delete FormWatch::of(this);
    }
    AppointmentForm::Options options;
    options.paymentBox = true;
    options.paid = m_paid;
    options.instructorRow = true;
    options.missing = DropDown::Missing::ShowValue;
    options.timeFormat = QLocale().timeFormat(QLocale::ShortFormat);
    m_form = new AppointmentForm(m_draft, options);
    connect(&m_app.config, &Config::changed, m_form, &AppointmentForm::listsArrived);
    // Typing alone keeps the appointment's student; only a pick changes it.
    connect(m_form, &AppointmentForm::studentPicked, this, [this](const QString &name) { m_draft.studentName = name; });
    connect(m_form, &AppointmentForm::paymentToggled, this, [this](bool paid) {
        // The payment string is flipped on each toggle rather than derived from paid, so it stays
        // "0" or "1" in step with m_paid as long as every toggle emits once.
        m_payment = m_payment == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1");
        m_paid = paid;
    });
    connect(m_form->addButton(QStringLiteral("Aktualisieren")), &QPushButton::clicked, this, [this] { update(); });
    connect(m_form->addButton(QStringLiteral("Löschen")), &QPushButton::clicked, this, [this] { deleteEvent(); });

    // What became of it so far, under the buttons.
    auto *history = new QWidget;
    history->setObjectName(QStringLiteral("history"));
    history->setAccessibleName(QStringLiteral("Verlauf"));
    auto *historyLayout = new QVBoxLayout(history);
    historyLayout->setContentsMargins(0, 12, 0, 0);
    auto *heading = new QLabel(QStringLiteral("Verlauf"));
    heading->setAccessibleName(heading->text());
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    historyLayout->addWidget(heading);
    m_form->addPart(history);
    m_history = history;

    // While a change or a delete is under way the form and its controls are off.
    m_notice->guard(m_form);
    m_column->addWidget(m_form);
    new FormWatch(this); // Escape asks before it throws changes away
    // Focus moves to the new form only on a refill, because the previous form's focused control is
    // gone.
    if (again)
        m_form->setFocus();
    loadHistory();
}

void Update::loadHistory()
{
    // The reply may arrive after the screen closed. The guarded section detects that, and state,
    // which is placed inside the section, lives only as long as it does.
    QPointer<QWidget> section(m_history);
    auto *state = new QLabel(QStringLiteral("Verlauf wird geladen …"));
    state->setObjectName(QStringLiteral("historyState"));
    state->setAccessibleName(state->text());
    state->setWordWrap(true);
    m_history->layout()->addWidget(state);
    eventHistory::fetch(m_app.backend, m_appointmentId,
                        [section, state](const std::optional<QList<eventHistory::Entry>> &entries) {
                            // A closed screen drops the reply silently.
                            if (!section)
                                return;
                            if (!entries) {
                                state->setText(QStringLiteral("Der Verlauf konnte nicht geladen werden."));
                                state->setAccessibleName(state->text());
                                return;
                            }
                            if (entries->isEmpty()) {
                                state->setText(QStringLiteral("Noch keine Einträge."));
                                state->setAccessibleName(state->text());
                                return;
                            }
                            state->hide();
                            for (const eventHistory::Entry &entry : *entries) {
                                auto *line = new QLabel(eventHistory::lineOf(entry));
                                line->setObjectName(QStringLiteral("historyLine"));
                                line->setWordWrap(true);
                                line->setAccessibleName(line->text());
                                section->layout()->addWidget(line);
                            }
                        });
}

void Update::update()
{
    if (!m_found || m_notice->busy())
        return;
    // Looks up ids for the names in the draft, accumulating into m_ids, which showValues reset.
    appointment::lookUp(config::defaultConfig, m_draft, true, m_ids);
    // A field left as it was keeps the appointment's own id, even where
    // another record shares its name.
    const AppointmentIds ids = appointment::keepUnchanged(m_opened, m_own, m_draft, m_ids);
    // A name that matches no record leaves its id empty, so nothing is sent and the user is asked
    // to fill in every field.
    if (!ids.complete()) {
        m_app.messenger.show(QStringLiteral("Füllen Sie alle Felder des Formulars aus."));
        return;
    }
    Appointment booking = Appointment::from(m_draft, ids, m_payment);
    // The id and version are set on the booking so the backend can tell which appointment this is
    // and whether it changed since it was shown.
    booking.id = m_appointmentId;
    booking.version = m_event.version;
    // An appointment of the calendar is the shown instructor's unless another one was picked.
    // (One opened from a student's record may be another instructor's.)
    const bool shown = (m_fromCalendar && m_draft.instructor == m_instructor)
                       || booking.userId == QString::number(m_app.loginState.currentId());
    // The notice begins before the overlap check, so the controls stay off while that warning is
    // open too.
    m_notice->begin(SavingNotice::saving);
    QPointer<SavingNotice> notice(m_notice);
    overlapWarning::saveUnlessOverlapping(
        m_app, this, booking, shown, [this, booking] { send(booking); },
        [notice] {
            if (notice)
                notice->end();
        });
}

void Update::send(Appointment booking)
{
    QPointer<Update> self(this);
    // The screen is passed as a QPointer, so a reply arriving after it closed does not reach a
    // deleted object.
    UpdateOperations::updateEvent(m_app, booking, this, m_notice, [self, booking](const StaleChange &stale) {
        if (!self)
            return;
        self->askStale(stale, QStringLiteral("Trotzdem speichern"), [self, booking](const QString &version) {
            // Checking busy again stops a second confirmation from sending while one retry is
            // already running.
            if (!self || self->m_notice->busy())
                return;
            // Only the version changes; the rest is exactly the booking the user confirmed.
            Appointment again = booking;
            again.version = version;
            self->m_notice->begin(SavingNotice::saving);
            self->send(again);
        });
    });
}

void Update::deleteEvent()
{
    if (!m_found || m_notice->busy())
        return;
    // The first delete names the version the form shows, so a change made elsewhere comes back as
    // stale.
    sendDelete(m_event.version);
}

void Update::sendDelete(const QString &version)
{
    // The notice begins here rather than in deleteEvent, so the first delete and every retry both
    // turn the controls off.
    m_notice->begin(SavingNotice::deleting);
    QPointer<Update> self(this);
    UpdateOperations::deleteEvent(m_app, m_appointmentId, version, this, m_notice, [self](const StaleChange &stale) {
        if (!self)
            return;
        self->askStale(stale, QStringLiteral("Trotzdem löschen"), [self](const QString &current) {
            if (self && !self->m_notice->busy())
                self->sendDelete(current);
        });
    });
}

void Update::askStale(const StaleChange &stale, const QString &force, std::function<void(const QString &)> retry)
{
    // The appointment as it is now; what it shows otherwise than the form did.
    eventsReader::DatedEvents read;
    // The server's current appointment counts only when it parses into exactly one event;
    // otherwise the shown event with the new version stands in, and no differences are listed.
    const bool readable = eventsReader::readEvents(QJsonArray{stale.current}, &read) && read.size() == 1;
    Event current = readable ? read.first().second : m_event;
    current.version = stale.version;
    QStringList differences;
    if (readable)
        for (const eventHistory::Change &change : eventHistory::differences(m_event, current))
            differences.append(eventHistory::changeText(change));
    QPointer<Update> self(this);
    // The version is copied out before the dialog, so the retry does not depend on stale outliving
    // this call.
    const QString version = stale.version;
    staleWarning::ask(
        m_app, this, stale, differences, force,
        [self, current] {
            // "Neu laden" refills the screen from the server's values, which also resets the ids
            // and the history.
            if (self)
                self->showValues(current);
        },
        [retry = std::move(retry), version] { retry(version); });
}
