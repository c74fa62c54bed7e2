#pragma once

#include "core/appointments/Event.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QWidget>

struct AppContext;
struct AppointmentDraft;
class QCheckBox;
class QListWidget;
class QSpinBox;

// "Wöchentlich wiederholen" on the new-appointment screen: the number of
// weeks and the list of the series' days, each with a box to leave it out.
// A day that overlaps a loaded appointment of the instructor or would pass
// the daily limit of practical instruction says so in its text.
class WeeklySeries final : public QWidget {
    Q_OBJECT
public:
    WeeklySeries(AppContext &app, const AppointmentDraft &draft, QWidget *parent = nullptr);

    // The box is ticked: the screen books the chosen days in one request.
    bool repeats() const;
    // The ticked days of the list, in their order.
    QList<QDate> chosenDays() const;
    // Lists the days again from the draft and the loaded calendar; a day
    // left out stays left out.
    void refresh();

private:
    // The instructor's appointments the client holds for day (none when
    // another instructor is booked or the day lies outside the calendar).
    QList<Event> knownOn(QDate day) const;

    AppContext &m_app;
    const AppointmentDraft &m_draft;
    QCheckBox *m_repeat;
    QWidget *m_details; // the weeks and the days, shown while the box is ticked
    QSpinBox *m_weeks;
    QListWidget *m_days;
    QSet<QDate> m_leftOut;
    bool m_filling = false;
};
