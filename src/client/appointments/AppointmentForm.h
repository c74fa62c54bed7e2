#pragma once

#include "components/DropDown.h"
#include "core/appointments/Appointment.h"

#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class DateField;
class FieldNote;
class QHBoxLayout;
class SuggestionField;
class TimeField;

// The form shared by the new-appointment and the details screen. It writes
// every change of its date, time, drop-down and note fields into the
// screen's draft; the student field and the payment box only report, since
// the two screens treat them differently.
class AppointmentForm final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool paymentBox = false; // "Zahlung" beside the student field
        bool instructorRow = true; // "Fahrlehrer"
        DropDown::Missing missing = DropDown::Missing::TakeFirst;
        QString timeFormat = QStringLiteral("HH:mm");
        bool paid = false; // the box's state at opening
        // Under the student field, while its name matches no student: what
        // becomes of the name, and the nearest students' names to pick.
        bool studentHints = false;
    };

    // Shows the draft's values; drop-downs whose list lacks the value adjust
    // the draft as DropDown::fill says.
    AppointmentForm(AppointmentDraft &draft, const Options &options, QWidget *parent = nullptr);

    SuggestionField *studentField() const { return m_student; }
    QCheckBox *paymentBox() const { return m_payment; }
    // The line under the student field (with studentHints).
    FieldNote *studentNote() const { return m_studentNote; }
    // Whether a name that matches no student is created when saved ("neu –
    // wird beim Speichern angelegt") or simply matches nothing.
    void setUnknownStudentCreated(bool created);
    // A problem with the student's name, under the field until it is edited.
    void showStudentProblem(const QString &text);
    // A full-width button in the primary colour, 50 high, at the end.
    QPushButton *addButton(const QString &label);
    // A further part of the form, below the note.
    void addPart(QWidget *part);
    // The lookup lists were fetched: drop-downs still empty (the form was
    // opened before the lists arrived) fill as they would have at opening.
    void listsArrived();

Q_SIGNALS:
    void studentEdited(const QString &text);
    void studentPicked(const QString &name);
    void paymentToggled(bool paid);
    // The day, the start or a drop-down's value changed in the draft.
    void changed();

private:
    void describeStudent();
    DropDown *addDropDown(QVBoxLayout *column, QWidget *row, const QString &label, const QStringList &entries,
                          QString &value, DropDown::Missing missing);

    struct Field {
        DropDown *drop;
        const QStringList *entries;
        QString *value;
        DropDown::Missing missing;
    };

    AppointmentDraft &m_draft;
    QList<Field> m_dropDowns;
    QWidget *m_notice = nullptr; // "not loaded yet", while a list is empty
    QVBoxLayout *m_column;
    SuggestionField *m_student;
    QCheckBox *m_payment = nullptr;
    FieldNote *m_studentNote = nullptr;
    QWidget *m_nearest = nullptr; // "Meinten Sie …?" with a button per name
    QHBoxLayout *m_nearestRow = nullptr;
    bool m_unknownCreated = true;
};
