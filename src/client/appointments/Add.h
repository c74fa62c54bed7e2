#pragma once
// appointments/: the screens that create and change appointments (their values are in core/appointments).

#include "core/appointments/Appointment.h"

#include <QDateTime>
#include <QWidget>
#include <optional>

struct AppContext;
class AppointmentForm;
class WeeklySeries;
class SavingNotice;
struct AddOutcome;

// The new-appointment screen "Ereignis Hinzufügen". It works with names and
// turns them into ids when saved; a student typed rather than picked is
// created first (and, when the backend has one of that name already, the
// appointment is booked on that one). It fetches the lookup lists as it opens.
class Add final : public QWidget {
    Q_OBJECT
public:
    // Only the calendar day of day is used.
    Add(AppContext &app, const QDateTime &day, QWidget *parent = nullptr);

    // The instructor is the one whose calendar is shown (stored "currentUser").
    void userCheck();
    // The save icon and "Hinzufügen": creates a typed student first, then saves.
    void saveAction();
    // Looks the names up and sends the appointment, or with "Wöchentlich
    // wiederholen" ticked the series of its chosen days in one request.
    // Nothing while a save is under way, which the screen says.
    // lookUpStudent is false when the new-student step has just settled the
    // student id.
    void save(bool lookUpStudent = true);

    const AppointmentDraft &values() const { return m_draft; }
    bool newStudent() const { return m_newStudent; }
    AppointmentForm *form() const { return m_form; }
    WeeklySeries *series() const { return m_series; }

private:
    void setNewStudent(bool isNew);
    void studentCreated(const QString &name, const AddOutcome &outcome);
    // Saves on the student id settled by the new-student step; without one,
    // "Füllen Sie alle Felder des Formulars aus.".
    void bookOn(const std::optional<QString> &studentId, const AddOutcome &outcome);

    AppContext &m_app;
    AppointmentDraft m_draft;
    AppointmentIds m_ids;
    bool m_newStudent = true;
    AppointmentForm *m_form = nullptr;
    WeeklySeries *m_series = nullptr;
    SavingNotice *m_notice = nullptr;
};
