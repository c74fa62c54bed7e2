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
    options.studentHints = true;
    m_form = new AppointmentForm(m_draft, options);
    connect(&app.config, &Config::changed, m_form, &AppointmentForm::listsArrived);
    connect(m_form, &AppointmentForm::studentEdited, this, [this](const QString &text) { m_draft.studentName = text; });
    connect(m_form, &AppointmentForm::studentPicked, this, [this](const QString &name) {
        m_draft.studentName = name;
        setNewStudent(false);
    });
    // Students added at another desk since the lists were last fetched.
    config::getConfig(app.backend, app.config);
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
    if (m_notice->busy())
        return;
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
    // Under way from the student on: a second press must not create it twice.
    m_notice->begin(SavingNotice::saving);
    masterdata::sendAdd(app.backend, studentsKind(), name, this, [&app, self, name](const AddOutcome &outcome) {
        // The name is taken: the student exists, and the appointment is booked there.
        const QString message = outcome.why == Refusal::Taken
                                    ? QStringLiteral(
                                          "„%1“ ist schon als Schüler angelegt; der Termin wird dort gebucht.")
                                          .arg(name.trimmed())
                                    : masterdata::messageOf(studentsKind(), outcome);
        if (!message.isEmpty())
            app.messenger.show(message);
        if (self)
            self->studentCreated(name, outcome);
    });
}

void Add::setNewStudent(bool isNew)
{
    m_newStudent = isNew;
    m_form->setUnknownStudentCreated(isNew);
}

void Add::studentCreated(const QString &name, const AddOutcome &outcome)
{
    switch (outcome.kind) {
    case AddOutcome::Kind::Accepted: {
        // The backend's own id when it names it; a guess only when it does not.
        const std::optional<QString> id = outcome.newId.isEmpty()
                                              ? appointment::predictedStudentId(config::defaultConfig)
                                              : std::optional<QString>(outcome.newId);
        // The student exists now: a second save must not create it again.
        setNewStudent(false);
        bookOn(id, outcome);
        return;
    }
    case AddOutcome::Kind::Refused:
        break;
    case AddOutcome::Kind::Nothing:
        m_notice->end(SavingNotice::notSaved); // no usable answer: the save stops here
        return;
    }
    switch (outcome.why) {
    case Refusal::Empty:
    case Refusal::TooLong:
    case Refusal::BadCharacters:
    case Refusal::NotAllowed:
        // The name itself cannot be taken: say why at the field.
        m_notice->end();
        m_form->showStudentProblem(masterdata::refusalText(studentsKind(), outcome.why, name));
        return;
    default:
        break;
    }
    // Refused, most likely because the name is taken, perhaps by a student
    // added at another desk: fetch the lists and book on the student of that
    // name (the backend keeps names without the white space around them).
    QPointer<Add> self(this);
    config::getConfig(m_app.backend, m_app.config, [self, name, outcome](bool) {
        if (!self)
            return;
        std::optional<QString> id = appointment::studentId(config::defaultConfig, name);
        if (!id)
            id = appointment::studentId(config::defaultConfig, name.trimmed());
        if (id)
            self->setNewStudent(false);
        self->bookOn(id, outcome);
    });
}

void Add::bookOn(const std::optional<QString> &studentId, const AddOutcome &outcome)
{
    m_notice->end(); // the student step is over; save() begins the appointment's
    if (!studentId) {
        if (outcome.kind == AddOutcome::Kind::Refused)
            m_form->showStudentProblem(masterdata::refusalText(studentsKind(), outcome.why, m_draft.studentName));
        m_app.messenger.show(kIncomplete);
        return;
    }
    m_ids.student = *studentId;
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
