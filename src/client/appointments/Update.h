#pragma once

#include "core/appointments/Appointment.h"
#include "core/appointments/Event.h"

#include <QWidget>
#include <optional>

struct AppContext;
class AppointmentForm;
class SavingNotice;

// The details screen "Veranstaltungsdetails" of one appointment of the
// calendar's selection: change it, mark it paid or unpaid, or delete it.
class Update final : public QWidget {
    Q_OBJECT
public:
    // position: the appointment's place in the selection. When it holds none
    // (the selection changed since the tap), the screen says so and closes.
    Update(AppContext &app, int position, QWidget *parent = nullptr);
    // The details of the given appointment (opened from a student's record).
    Update(AppContext &app, const Event &event, QWidget *parent = nullptr);

    // Looks the names up and sends the change. Neither it nor the delete
    // sends anything while one of them is under way, which the screen says.
    void update();
    void deleteEvent();

    const AppointmentDraft &values() const { return m_draft; }
    const QString &payment() const { return m_payment; }
    bool isPaid() const { return m_paid; }
    AppointmentForm *form() const { return m_form; }

private:
    // The screen's frame; shows event's details when there is one.
    void build(const Event *event);

    AppContext &m_app;
    bool m_found = false;
    bool m_fromCalendar = false; // opened from the calendar's selection
    QString m_appointmentId;
    AppointmentDraft m_draft;
    AppointmentDraft m_opened; // the names as the appointment was opened
    AppointmentIds m_own; // its ids from the events reply
    QString m_instructor; // the appointment's own, as it was opened
    QString m_payment;
    bool m_paid = false;
    AppointmentIds m_ids;
    AppointmentForm *m_form = nullptr;
    SavingNotice *m_notice = nullptr;
    std::optional<Appointment> m_stored; // as it was opened, for an undo of a delete
};
