#include "Update.h"

#include "AppointmentForm.h"
#include "SavingNotice.h"
#include "UpdateOperations.h"
#include "components/FormWatch.h"
#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/appointments/rebooking.h"
#include "core/appointments/studentRecord.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/overlapWarning.h"

#include <QCheckBox>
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
    m_fromCalendar = true;
    const QList<Event> &selection = app.calendar.selectedEvents().value();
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

    const Event &event = *found;
    m_appointmentId = event.activities_id;
    m_stored = rebooking::appointmentOf(event, config::defaultConfig);
    // As a move reads it: the same names, start time and own ids.
    m_draft = appointment::draftOf(event);
    m_instructor = event.user_name;
    m_opened = m_draft;
    m_own = appointment::idsOf(event);
    m_payment = event.activity_payment;
    m_paid = m_payment == QLatin1String("1");

    m_notice->guard(titleBar->addAction(theme::glyph::save, QStringLiteral("Speichern"), [this] { update(); }));
    m_notice->guard(titleBar->addAction(theme::glyph::remove, QStringLiteral("Löschen"), [this] { deleteEvent(); }));
    // The student's record, opened over this screen.
    if (!event.students_id.isEmpty()) {
        const studentrecord::StudentRef student{event.students_id, event.student_name};
        titleBar->addAction(theme::glyph::event, QStringLiteral("Schülerakte"), [this, student] {
            m_app.navigator.push(QStringLiteral("/studentrecord"), QVariant::fromValue(student));
        });
    }

    AppointmentForm::Options options;
    options.paymentBox = true;
    options.paid = m_paid;
    options.instructorRow = true;
    options.missing = DropDown::Missing::ShowValue;
    options.timeFormat = QLocale().timeFormat(QLocale::ShortFormat);
    m_form = new AppointmentForm(m_draft, options);
    connect(&app.config, &Config::changed, m_form, &AppointmentForm::listsArrived);
    // Typing alone keeps the appointment's student; only a pick changes it.
    connect(m_form, &AppointmentForm::studentPicked, this, [this](const QString &name) { m_draft.studentName = name; });
    connect(m_form, &AppointmentForm::paymentToggled, this, [this](bool paid) {
        m_payment = m_payment == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1");
        m_paid = paid;
    });
    connect(m_form->addButton(QStringLiteral("Aktualisieren")), &QPushButton::clicked, this, [this] { update(); });
    connect(m_form->addButton(QStringLiteral("Löschen")), &QPushButton::clicked, this, [this] { deleteEvent(); });

    // While a change or a delete is under way the form and its controls are off.
    m_notice->guard(m_form);
    auto *scroll = page::scrolling(m_form);
    layout->addWidget(scroll, 1);
    new FormWatch(this); // Escape asks before it throws changes away
}

void Update::update()
{
    if (!m_found || m_notice->busy())
        return;
    appointment::lookUp(config::defaultConfig, m_draft, true, m_ids);
    // A field left as it was keeps the appointment's own id, even where
    // another record shares its name.
    const AppointmentIds ids = appointment::keepUnchanged(m_opened, m_own, m_draft, m_ids);
    if (!ids.complete()) {
        m_app.messenger.show(QStringLiteral("Füllen Sie alle Felder des Formulars aus."));
        return;
    }
    Appointment booking = Appointment::from(m_draft, ids, m_payment);
    booking.id = m_appointmentId;
    // An appointment of the calendar is the shown instructor's unless another one was picked.
    // (One opened from a student's record may be another instructor's.)
    const bool shown = (m_fromCalendar && m_draft.instructor == m_instructor)
                       || booking.userId == QString::number(m_app.loginState.currentId());
    m_notice->begin(SavingNotice::saving);
    QPointer<SavingNotice> notice(m_notice);
    overlapWarning::saveUnlessOverlapping(
        m_app, this, booking, shown, [this, booking] { UpdateOperations::updateEvent(m_app, booking, this, m_notice); },
        [notice] {
            if (notice)
                notice->end();
        });
}

void Update::deleteEvent()
{
    if (!m_found || m_notice->busy())
        return;
    m_notice->begin(SavingNotice::deleting);
    UpdateOperations::deleteEvent(m_app, m_appointmentId, this, m_stored, m_notice);
}
