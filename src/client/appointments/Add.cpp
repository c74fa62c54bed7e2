#include "Add.h"

#include "AppointmentForm.h"
#include "SavingNotice.h"
#include "WeeklySeries.h"
#include "addOperations.h"
#include "components/FormWatch.h"
#include "components/Page.h"
#include "components/SuggestionField.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/masterdata/requests.h"
#include "core/platform/Clock.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/overlapWarning.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString kIncomplete = QStringLiteral("Füllen Sie alle Felder des Formulars aus.");
}

Add::Add(AppContext &app, const QDateTime &day, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("add"));
    page::makeWhite(this);

    m_draft.day = day.date();
    m_draft.startTime = app.clock.now().time().toString(QStringLiteral("HH:mm:ss"));
    m_draft.duration = QStringLiteral("15");
    m_draft.lessonType = QStringLiteral("Fahrstunde");
    m_draft.activityType = QStringLiteral("Autobahnfahrten");
    m_draft.meetingPlace = QStringLiteral("Schule");
    userCheck();

    auto *titleBar = new TitleBar(QStringLiteral("Ereignis Hinzufügen"));
    titleBar->setBack([this] { m_app.navigator.pop(this); });
    QWidget *saveIcon = titleBar->addAction(theme::glyph::save, QStringLiteral("Speichern"), [this] { saveAction(); });

    AppointmentForm::Options options;
    options.instructorRow = app.calendar.isAdmin.value_or(false);
    options.missing = DropDown::Missing::TakeFirst;
    options.timeFormat = QStringLiteral("HH:mm");
    m_form = new AppointmentForm(m_draft, options);
    connect(&app.config, &Config::changed, m_form, &AppointmentForm::listsArrived);
    connect(m_form, &AppointmentForm::studentEdited, this, [this](const QString &text) { m_draft.studentName = text; });
    connect(m_form, &AppointmentForm::studentPicked, this, [this](const QString &name) {
        m_draft.studentName = name;
        m_newStudent = false;
    });
    m_series = new WeeklySeries(app, m_draft);
    m_form->addPart(m_series);
    connect(m_form, &AppointmentForm::changed, m_series, &WeeklySeries::refresh);
    connect(m_form->addButton(QStringLiteral("Hinzufügen")), &QPushButton::clicked, this, [this] { saveAction(); });

    // While a save is under way the form and its save controls are off.
    m_notice = new SavingNotice;
    m_notice->guard(saveIcon);
    m_notice->guard(m_form);

    auto *scroll = page::scrolling(m_form);
    auto *layout = page::frame(this, titleBar);
    layout->addWidget(m_notice);
    layout->addWidget(scroll, 1);
    setFocusProxy(m_form->studentField());
    new FormWatch(this); // Escape asks before it throws changes away
}

void Add::userCheck()
{
    if (m_app.loginState.contains(QString::fromLatin1(LoginState::kCurrentUser)))
        m_draft.instructor = m_app.loginState.currentUser();
}

void Add::saveAction()
{
    if (!m_newStudent) {
        save();
        return;
    }
    if (m_draft.studentName.isEmpty()) {
        m_app.messenger.show(QStringLiteral("Schüler darf nicht leer sein"));
        return;
    }
    const QString name = m_draft.studentName;
    QPointer<Add> self(this);
    AppContext &app = m_app;
    masterdata::sendAdd(app.backend, studentsKind(), name, this, [&app, self, name](const AddOutcome &outcome) {
        const QString message = masterdata::messageOf(studentsKind(), outcome);
        if (!message.isEmpty())
            app.messenger.show(message);
        if (self)
            self->studentCreated(name, outcome);
    });
}

void Add::studentCreated(const QString &name, const AddOutcome &outcome)
{
    std::optional<QString> id;
    switch (outcome.kind) {
    case AddOutcome::Kind::Accepted:
        // The backend's own id when it names it; a guess only when it does not.
        id = outcome.newId.isEmpty() ? appointment::predictedStudentId(config::defaultConfig)
                                     : std::optional<QString>(outcome.newId);
        // The student exists now: a second save must not create it again.
        m_newStudent = false;
        break;
    case AddOutcome::Kind::Refused:
        // Refused, for instance because the name is taken: book on the
        // student of that name when there is one.
        id = appointment::studentId(config::defaultConfig, name);
        if (id)
            m_newStudent = false;
        break;
    case AddOutcome::Kind::Nothing:
        return; // no usable answer: the save stops here
    }
    if (!id) {
        m_app.messenger.show(kIncomplete);
        return;
    }
    m_ids.student = *id;
    save(false);
}

void Add::save(bool lookUpStudent)
{
    if (m_notice->busy())
        return;
    appointment::lookUp(config::defaultConfig, m_draft, lookUpStudent, m_ids);
    if (!m_ids.complete()) {
        m_app.messenger.show(kIncomplete);
        return;
    }
    const Appointment booking = Appointment::from(m_draft, m_ids, QStringLiteral("0"));
    if (m_series->repeats()) {
        // The list has marked the days that overlap or pass the limit.
        const QList<QDate> days = m_series->chosenDays();
        if (days.isEmpty()) {
            m_app.messenger.show(QStringLiteral("Wählen Sie mindestens einen Tag der Serie."));
            return;
        }
        m_notice->begin(SavingNotice::saving);
        addOperations::AddSeries(m_app, booking, days, this, m_notice);
        return;
    }
    // Under way from here, also while the overlaps of another instructor's day are asked for.
    m_notice->begin(SavingNotice::saving);
    const bool shown = booking.userId == QString::number(m_app.loginState.currentId());
    QPointer<SavingNotice> notice(m_notice);
    overlapWarning::saveUnlessOverlapping(
        m_app, this, booking, shown, [this, booking] { addOperations::AddEvent(m_app, booking, this, m_notice); },
        [notice] {
            if (notice)
                notice->end();
        });
}
