/*
 * Builds the appointment form as one column: the student field (with an optional payment box and
 * hint line), date and time, one drop-down per lookup list, and the note, all bound by reference
 * to the screen's draft. Date, time, drop-down and note edits write straight into the draft, and
 * all but the note also emit changed. Each drop-down is recorded with pointers to its list and
 * draft value, so listsArrived can fill those still empty once the lists are fetched. The student
 * field only forwards edits and picks; with studentHints, describeStudent rebuilds the hint and
 * the "Meinten Sie" buttons after each edit, pick or list arrival.
 */
#include "AppointmentForm.h"

#include "components/DateTimeFields.h"
#include "components/FieldNote.h"
#include "components/Labelled.h"
#include "components/SuggestionField.h"
#include "components/Theme.h"
#include "core/config/Config.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The draft is held by reference and its fields' addresses are kept by the drop-downs, so it must
// outlive the form. The suggestion lambda returns a fresh copy of config::publicStudents each time
// it is called, not a list taken here.
AppointmentForm::AppointmentForm(AppointmentDraft &draft, const Options &options, QWidget *parent)
    : QWidget(parent)
    , m_draft(draft)
    , m_column(new QVBoxLayout(this))
    , m_student(new SuggestionField(QStringLiteral("Name des Schüler"), [] { return config::publicStudents; }))
{
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);

    // The student list may well be empty (a new school); the drop-downs need entries.
    const QList<const QStringList *> lists{&config::publicactivityTime, &config::publiclessonType,
                                           &config::publicactivityType, &config::publicusers,
                                           &config::publicmeetingPlace};
    // Only the five drop-down lists are checked, so an empty student list never brings the notice;
    // m_notice is kept so listsArrived can remove it.
    if (std::any_of(lists.cbegin(), lists.cend(), [](const QStringList *l) { return l->isEmpty(); })) {
        auto *notice = new QLabel(QStringLiteral("Die Auswahllisten sind noch nicht geladen."));
        notice->setWordWrap(true);
        notice->setAccessibleName(notice->text());
        m_column->addWidget(notice);
        m_notice = notice;
    }

    // Student, with the payment box beside it on the details screen.
    m_student->setText(m_draft.studentName);
    // textEdited is emitted only for user edits, not for the setText above, so opening with a name
    // emits no studentEdited.
    connect(m_student, &QLineEdit::textEdited, this, &AppointmentForm::studentEdited);
    connect(m_student, &SuggestionField::picked, this, &AppointmentForm::studentPicked);
    if (options.paymentBox) {
        auto *row = new QHBoxLayout;
        // Stretch factors 7, 2 and the trailing 1 split the row's width roughly 7:2:1 among the
        // field, the box and empty space.
        row->addWidget(labelled(m_student->accessibleName(), m_student, Caption::Plain), 7);
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("paymentBox"));
        box->setStyleSheet(QStringLiteral("QFrame#paymentBox { border: 1px solid #9E9E9E; border-radius: 10px; }"));
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(new QLabel(QStringLiteral("Zahlung")), 0, Qt::AlignHCenter);
        m_payment = new QCheckBox;
        m_payment->setAccessibleName(QStringLiteral("Zahlung"));
        m_payment->setChecked(options.paid);
        boxLayout->addWidget(m_payment, 0, Qt::AlignHCenter);
        connect(m_payment, &QCheckBox::toggled, this, &AppointmentForm::paymentToggled);
        row->addWidget(box, 2);
        row->addStretch(1);
        m_column->addLayout(row);
    } else {
        m_column->addWidget(labelled(m_student->accessibleName(), m_student, Caption::Plain));
    }
    if (options.studentHints) {
        auto *hints = new QVBoxLayout;
        hints->setContentsMargins(0, 0, 0, 0);
        hints->setSpacing(2);
        m_studentNote = new FieldNote(m_student);
        hints->addWidget(m_studentNote);
        m_nearest = new QWidget;
        m_nearest->setObjectName(QStringLiteral("nearestStudents"));
        m_nearestRow = new QHBoxLayout(m_nearest);
        m_nearestRow->setContentsMargins(0, 0, 0, 0);
        m_nearestRow->setSpacing(0);
        m_nearest->setVisible(false);
        hints->addWidget(m_nearest);
        m_column->addLayout(hints);
        // Connected after the forwarding connections, and slots run in connection order, so the
        // screen's studentEdited and studentPicked handlers run before the hints are redrawn.
        connect(m_student, &QLineEdit::textEdited, this, &AppointmentForm::describeStudent);
        connect(m_student, &SuggestionField::picked, this, &AppointmentForm::describeStudent);
    }

    auto *date = new DateField(QStringLiteral("Datum"), m_draft.day);
    connect(date, &QDateEdit::dateChanged, this, [this](QDate day) {
        m_draft.day = day;
        Q_EMIT changed();
    });
    m_column->addWidget(labelled(date->accessibleName(), date, Caption::Plain));

    auto *timeRow = new QHBoxLayout;
    // An unreadable start shows as midnight; the draft keeps its original string until the user
    // changes the time, since timeChanged is connected only after the field is built.
    const QTime start = appointment::startTimeOf(m_draft.startTime);
    auto *time = new TimeField(QStringLiteral("Uhrzeit"), start.isValid() ? start : QTime(0, 0), options.timeFormat);
    connect(time, &QTimeEdit::timeChanged, this, [this](QTime t) {
        // Seconds are dropped and written as zero: 08:30 gives "08:30:00".
        m_draft.startTime = QTime(t.hour(), t.minute()).toString(QStringLiteral("HH:mm:ss"));
        Q_EMIT changed();
    });
    timeRow->addWidget(labelled(time->accessibleName(), time, Caption::Plain), 1);
    auto *durationBox = new QWidget;
    timeRow->addWidget(durationBox, 1);
    m_column->addLayout(timeRow);
    // With no column, addDropDown gives durationBox a layout of its own, so the duration sits
    // beside the time.
    addDropDown(nullptr, durationBox, QStringLiteral("Zeit"), config::publicactivityTime, m_draft.duration,
                options.missing);

    addDropDown(m_column, nullptr, QStringLiteral("Terminart"), config::publiclessonType, m_draft.lessonType,
                options.missing);
    addDropDown(m_column, nullptr, QStringLiteral("Stundenart"), config::publicactivityType, m_draft.activityType,
                options.missing);
    if (options.instructorRow)
        addDropDown(m_column, nullptr, QStringLiteral("Fahrlehrer"), config::publicusers, m_draft.instructor,
                    options.missing);
    addDropDown(m_column, nullptr, QStringLiteral("Treffpunkt"), config::publicmeetingPlace, m_draft.meetingPlace,
                options.missing);

    auto *note = new QPlainTextEdit(m_draft.note);
    note->setAccessibleName(QStringLiteral("Hinweis"));
    note->setTabChangesFocus(true);
    const int line = note->fontMetrics().lineSpacing();
    // Between five and ten text lines high, plus 12 pixels.
    note->setMinimumHeight(5 * line + 12);
    note->setMaximumHeight(10 * line + 12);
    // Note edits reach the draft but emit no changed.
    connect(note, &QPlainTextEdit::textChanged, this, [this, note] { m_draft.note = note->toPlainText(); });
    m_column->addWidget(labelled(note->accessibleName(), note, Caption::Plain));
}

// value refers into the draft; it is overwritten with whatever fill returns, and its address is
// kept in m_dropDowns and in the picked lambda for later writes.
DropDown *AppointmentForm::addDropDown(QVBoxLayout *column, QWidget *box, const QString &label,
                                       const QStringList &entries, QString &value, DropDown::Missing missing)
{
    auto *drop = new DropDown(label);
    value = drop->fill(entries, value, missing);
    m_dropDowns.append(Field{drop, &entries, &value, missing});
    connect(drop, &DropDown::picked, this, [this, &value](const QString &picked) {
        value = picked;
        Q_EMIT changed();
    });
    QWidget *field = labelled(label, drop, Caption::Plain);
    if (column) {
        column->addWidget(field);
    } else {
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(field);
    }
    return drop;
}

void AppointmentForm::listsArrived()
{
    bool complete = true;
    for (const Field &field : std::as_const(m_dropDowns)) {
        // Only drop-downs that are still empty are refilled, so a value chosen in a filled one
        // stays.
        if (field.drop->count() == 0)
            *field.value = field.drop->fill(*field.entries, *field.value, field.missing);
        // Every field counts, including those filled before; the notice goes only once none of
        // their lists is empty.
        complete = complete && !field.entries->isEmpty();
    }
    if (complete && m_notice) {
        delete m_notice;
        m_notice = nullptr;
    }
    // The name may be a student now (or none any more).
    if (m_studentNote && !m_studentNote->isProblem())
        describeStudent();
    Q_EMIT changed();
}

void AppointmentForm::setUnknownStudentCreated(bool created)
{
    m_unknownCreated = created;
    // Redrawn so the hint switches at once between "neu – wird beim Speichern angelegt" and "kein
    // Schüler dieses Namens".
    if (m_studentNote)
        describeStudent();
}

void AppointmentForm::showStudentProblem(const QString &text)
{
    if (m_studentNote)
        m_studentNote->showProblem(text);
}

void AppointmentForm::describeStudent()
{
    if (!m_studentNote)
        return;
    // Emptied first: the buttons of the names offered before.
    while (QLayoutItem *item = m_nearestRow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_nearest->setVisible(false);
    const QString typed = m_student->text();
    // The backend takes a name without the white space around it.
    if (typed.trimmed().isEmpty() || config::publicStudents.contains(typed.trimmed())) {
        m_studentNote->clear();
        return;
    }
    m_studentNote->showHint(m_unknownCreated ? QStringLiteral("neu – wird beim Speichern angelegt")
                                             : QStringLiteral("kein Schüler dieses Namens"));
    const QStringList near = nearestNames(config::publicStudents, typed);
    // No near names: only the hint shows, and the row stays hidden.
    if (near.isEmpty())
        return;
    auto *question = new QLabel(QStringLiteral("Meinten Sie"));
    m_nearestRow->addWidget(question);
    m_nearestRow->addSpacing(4);
    for (const QString &name : near) {
        // A comma label goes before each name that differs from the first, giving "Meinten Sie A ,
        // B , C ?".
        if (name != near.first())
            m_nearestRow->addWidget(new QLabel(QStringLiteral(",")));
        auto *button = new QPushButton(name);
        button->setAccessibleName(name);
        button->setAccessibleDescription(QStringLiteral("Meinten Sie %1?").arg(name));
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none;"
                                             " padding: 0 2px; }")
                                  .arg(theme::primary.name()));
        // Picking through the field emits picked, which both forwards studentPicked and redraws
        // the hints.
        connect(button, &QPushButton::clicked, this, [this, name] { m_student->pick(name); });
        m_nearestRow->addWidget(button);
    }
    m_nearestRow->addWidget(new QLabel(QStringLiteral("?")));
    m_nearestRow->addStretch(1);
    m_nearest->setVisible(true);
}

void AppointmentForm::addPart(QWidget *part)
{
    m_column->addWidget(part);
}

QPushButton *AppointmentForm::addButton(const QString &label)
{
    auto *button = new QPushButton(label);
    button->setAccessibleName(label);
    button->setFixedHeight(50);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; }").arg(theme::primary.name()));
    m_column->addWidget(button);
    return button;
}
