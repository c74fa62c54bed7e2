#pragma once

#include "core/appointments/Appointment.h"
#include "core/appointments/Event.h"
#include "core/backend/Reply.h"

#include <QWidget>
#include <functional>
#include <optional>

struct AppContext;
class AppointmentForm;
class SavingNotice;
class QScrollArea;
class QVBoxLayout;

// The details screen "Veranstaltungsdetails" of one appointment of the
// calendar's selection: change it, mark it paid or unpaid, or delete it; and
// its "Verlauf", what became of it so far. A change or delete names the
// version the screen shows; when the appointment was changed elsewhere since,
// a dialog says by whom and what, and offers "Neu laden" (the form shows
// the current values) or to go ahead with this change all the same.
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
    // The version the form shows ("" when the reply carried none).
    const QString &version() const { return m_event.version; }
    // The "Verlauf" section: its lines, or why there are none.
    QWidget *history() const { return m_history; }

private:
    // The screen's frame; shows event's details when there is one.
    void build(const Event *event);
    // Fills the form with event's values (again, after "Neu laden").
    void showValues(const Event &event);
    // Fetches the appointment's history into the "Verlauf" section.
    void loadHistory();
    // The change sent, with the version given.
    void send(Appointment booking);
    void sendDelete(const QString &version);
    // The backend refused as stale: asks what to do, force being the button
    // that goes ahead, retry what it runs with the current version.
    void askStale(const StaleChange &stale, const QString &force, std::function<void(const QString &)> retry);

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
    QVBoxLayout *m_column = nullptr; // the form, then "Verlauf"
    QWidget *m_history = nullptr;
    Event m_event; // as the form shows it
};
