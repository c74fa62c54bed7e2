/*
 * A checkbox and, once it is ticked, a week count and a list with one row per weekly date from the
 * draft's day, each row carrying the result of series::check. refresh rebuilds the list whenever
 * repetition, the week count or the calendar changes. m_leftOut remembers the days the user
 * unticked, so a rebuild keeps their choice. chosenDays reads the ticked rows, and knownOn
 * supplies each day's existing events only where the calendar actually holds them.
 */
#include "WeeklySeries.h"

#include "components/Labelled.h"
#include "core/appointments/Appointment.h"
#include "core/appointments/series.h"
#include "core/calendar/CalendarPage.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"

#include <QCheckBox>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

WeeklySeries::WeeklySeries(AppContext &app, const AppointmentDraft &draft, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_draft(draft)
    , m_repeat(new QCheckBox(QStringLiteral("Wöchentlich wiederholen")))
    , m_details(new QWidget)
    , m_weeks(new QSpinBox)
    , m_days(new QListWidget)
{
    m_repeat->setAccessibleName(m_repeat->text());
    // Between 1 and series::maxWeeks weeks can be chosen; the starting value is 4.
    m_weeks->setRange(1, series::maxWeeks);
    m_weeks->setValue(4);
    m_weeks->setAccessibleName(QStringLiteral("Anzahl Wochen"));
    m_days->setAccessibleName(QStringLiteral("Termine der Serie"));
    // A minimum height of eight lines keeps several dates visible without scrolling.
    m_days->setMinimumHeight(8 * m_days->fontMetrics().lineSpacing());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_repeat, 0, Qt::AlignLeft); // as wide as its text: a click beside it does nothing
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->addWidget(labelled(m_weeks->accessibleName(), m_weeks, Caption::Plain));
    details->addWidget(labelled(m_days->accessibleName(), m_days, Caption::Plain));
    layout->addWidget(m_details);
    // The details stay hidden and the list empty until repetition is switched on.
    m_details->setVisible(false);

    connect(m_repeat, &QCheckBox::toggled, this, [this](bool on) {
        m_details->setVisible(on);
        refresh();
    });
    connect(m_weeks, &QSpinBox::valueChanged, this, &WeeklySeries::refresh);
    connect(&app.calendar, &calendarOperations::changed, this, &WeeklySeries::refresh);
    connect(m_days, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // refresh sets check states while rebuilding the list. Without this guard, those changes
        // would be recorded as the user's choices in m_leftOut.
        if (m_filling)
            return;
        // Rows are keyed by date rather than by row number, so a choice survives changes to the
        // week count.
        const QDate day = item->data(Qt::UserRole).toDate();
        if (item->checkState() == Qt::Checked)
            m_leftOut.remove(day);
        else
            m_leftOut.insert(day);
    });
}

bool WeeklySeries::repeats() const
{
    return m_repeat->isChecked();
}

QList<QDate> WeeklySeries::chosenDays() const
{
    QList<QDate> days;
    for (int row = 0; row < m_days->count(); ++row) {
        const QListWidgetItem *item = m_days->item(row);
        if (item->checkState() == Qt::Checked)
            days.append(item->data(Qt::UserRole).toDate());
    }
    return days;
}

QList<Event> WeeklySeries::knownOn(QDate day) const
{
    AppointmentIds ids;
    appointment::lookUp(config::defaultConfig, m_draft, false, ids);
    const QDate today = m_app.clock.now().date();
    // Existing events are used only for the logged-in user's own appointments on days the loaded
    // calendar page covers. Elsewhere the list is empty, so check sees no conflicts there.
    if (!ids.user || *ids.user != QString::number(m_app.loginState.currentId()) || day < calendarPage::firstDay(today)
        || day > calendarPage::lastDay(today))
        return {};
    return m_app.calendar.events.value(day);
}

void WeeklySeries::refresh()
{
    // While repetition is off the list is emptied, so chosenDays returns no days.
    if (!repeats()) {
        m_days->clear();
        return;
    }
    // The current row is saved before clearing so the keyboard position survives the rebuild.
    const int current = m_days->currentRow();
    m_filling = true;
    m_days->clear();
    // One planned appointment without ids is reused; only its day changes on each pass.
    Appointment planned = Appointment::from(m_draft, {}, QStringLiteral("0"));
    for (const QDate &day : series::weeklyDays(m_draft.day, m_weeks->value())) {
        planned.day = day;
        const series::DayCheck check = series::check(knownOn(day), planned, m_draft.activityType,
                                                     config::defaultConfig);
        auto *item = new QListWidgetItem(series::dayText(day, m_draft.startTime, check));
        item->setData(Qt::UserRole, day);
        item->setData(Qt::AccessibleTextRole, item->text());
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // New days start ticked; only days unticked earlier stay unticked.
        item->setCheckState(m_leftOut.contains(day) ? Qt::Unchecked : Qt::Checked);
        m_days->addItem(item);
    }
    // Clamped to the new length: row 5 becomes row 2 when the list now has three rows. An empty
    // list gives −1, which means no current row.
    m_days->setCurrentRow(std::min(current, m_days->count() - 1));
    m_filling = false;
}
