/*
 * Builds the main screen: a title bar of actions, the calendar view, a day total and the
 * appointment list, with a floating add button over them. The view's signals are written into the
 * shared calendar state: selections through onDaySelected/onRangeSelected, page and format
 * directly followed by notify(). The state's changed signal runs draw(), which redraws the view,
 * points the list at the selected events and sets admin-only actions from isAdmin; each list model
 * reset recomputes the total. The poller's connection changes and the state's stale and loadedAt
 * flags set the notice in the title bar.
 */
#include "Home.h"

#include "AppointmentList.h"
#include "CalendarSubscription.h"
#include "CalendarView.h"
#include "PhoneLink.h"
#include "components/FloatingButton.h"
#include "components/Page.h"
#include "components/Sheet.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/appointments/schedule.h"
#include "core/calendar/CalendarSession.h"
#include "core/calendar/calendarOperations.h"
#include "core/calendar/notify.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "exportCalendar.h"
#include "rebook.h"
#include "shell/AppContext.h"
#include "shell/Navigator.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

Home::Home(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_titleBar(new TitleBar(QString()))
    , m_calendarView(new CalendarView(app.calendar, app.clock))
    , m_total(new QLabel)
    , m_list(new AppointmentList(this)) // cards measure themselves against the screen
{
    setObjectName(QStringLiteral("home"));
    page::makeWhite(this);

    auto *layout = page::frame(this, m_titleBar);
    layout->addWidget(m_calendarView);
    layout->addWidget(m_total);
    layout->addWidget(m_list, 1);
    m_total->setObjectName(QStringLiteral("dayTotal"));
    m_total->setContentsMargins(16, 6, 16, 2);
    // On the list's background, as the head of the list; in red and bold past the daily limit.
    m_total->setStyleSheet(QStringLiteral("QLabel#dayTotal { background: #F0F2F5; font-size: 13px; color: #424242; }"
                                          " QLabel#dayTotal[over=\"true\"] { color: %1; font-weight: bold; }")
                               .arg(theme::alert.name()));

    m_print = m_titleBar->addAction(theme::glyph::print, QStringLiteral("Drucken"), [this] {
        // The print screen receives Home itself as its argument.
        m_app.navigator.push(QStringLiteral("/print"), QVariant::fromValue<QWidget *>(this));
    });
    m_usersAction = m_titleBar->addAction(theme::glyph::users, QStringLiteral("Benutzer"),
                                          [this] { m_app.navigator.push(QStringLiteral("/users")); });
    // Hidden until draw() learns from isAdmin whether to show it.
    m_usersAction->setVisible(false);
    m_studentsAction = m_titleBar->addAction(theme::glyph::personAdd, QStringLiteral("Schüler"),
                                             [this] { m_app.navigator.push(QStringLiteral("/students")); });
    m_titleBar->addAction(theme::glyph::download, QStringLiteral("Exportieren"),
                          [this] { calendarExport::exportShown(m_app, this); });
    m_titleBar->addAction(theme::glyph::rssFeed, QStringLiteral("Kalender abonnieren"),
                          [this] { CalendarSubscription::open(m_app, window()); });
    m_titleBar->addAction(PhoneLink::kGlyph, QStringLiteral("Auf dem Handy öffnen"),
                          [this] { PhoneLink::open(m_app, window()); });
    m_practicalAction = m_titleBar->addAction(theme::glyph::tune, QStringLiteral("Praktische Ausbildung"),
                                              [this] { m_app.navigator.push(QStringLiteral("/practical_types")); });
    m_practicalAction->setVisible(false);
    m_deletedAction = m_titleBar->addAction(theme::glyph::restore, QStringLiteral("Gelöschte Termine"),
                                            [this] { m_app.navigator.push(QStringLiteral("/deleted_events")); });
    m_deletedAction->setVisible(false);
    m_titleBar->addAction(theme::glyph::logout, QStringLiteral("Abmelden"), [this] { logout(); });

    m_addButton = new FloatingButton(QStringLiteral("addButton"), this);
    // The last card scrolls clear of the button, which sits 16 pixels from the corner.
    m_list->setRoomBelow(m_addButton->height() + 16 + 8);
    connect(m_addButton, &QToolButton::clicked, this, &Home::openChoice);

    calendarOperations &calendar = m_app.calendar;
    connect(m_calendarView, &CalendarView::daySelected, this,
            [&calendar](const QDateTime &day, const QDateTime &focused) { calendar.onDaySelected(day, focused); });
    connect(m_calendarView, &CalendarView::rangeSelected, this,
            [&calendar](const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                        const QDateTime &focused) { calendar.onRangeSelected(start, end, focused); });
    connect(m_calendarView, &CalendarView::pageChanged, this, [&calendar](const QDateTime &focused) {
        // Written directly, then notify() fires changed, which runs draw().
        calendar.focusedDay = focused;
        calendar.notify();
    });
    connect(m_calendarView, &CalendarView::formatChanged, this, [&calendar](calendarOperations::Format format) {
        calendar.calendarFormat = format;
        calendar.notify();
    });
    connect(m_list, &AppointmentList::cardTapped, this,
            [this](int position) { m_app.navigator.push(QStringLiteral("/update"), position); });

    connect(m_calendarView, &CalendarView::appointmentDropped, this,
            [this](const QString &id, QDate day) { rebook::moveTo(m_app, this, id, day); });
    connect(m_list, &AppointmentList::moveRequested, this, [this](int position) {
        // A position without an event does nothing.
        if (const Event *event = m_list->events().eventAt(position))
            rebook::ask(m_app, this, event->activities_id);
    });

    // Recomputed on each model reset, so the total matches the cards shown.
    connect(&m_list->events(), &QAbstractItemModel::modelReset, this, &Home::showTotal);
    // Which appointment types count towards the daily limit comes with the lookup lists.
    connect(&m_app.config, &Config::changed, this, [this] {
        m_calendarView->refresh();
        showTotal();
    });
    // Every state change redraws the whole screen.
    connect(&calendar, &calendarOperations::changed, this, &Home::draw);
    connect(&m_app.poller, &notify::connectionChanged, this, &Home::showNotice);
    // Drawn once so the screen matches the state before the first change.
    draw();
    // Focus given to Home goes to the calendar, whose keys move the selection.
    setFocusProxy(m_calendarView);
}

namespace {
const QString kNotLoaded = QStringLiteral("Kalender nicht geladen");
} // namespace

QString Home::titleFor(const std::optional<QString> &currentUser)
{
    // A user "<name>" gives "<name>s Kalender"; no user gives "Kalender".
    return currentUser ? *currentUser + QStringLiteral("s Kalender") : QStringLiteral("Kalender");
}

void Home::draw()
{
    calendarOperations &calendar = m_app.calendar;
    // Defaulted before anything reads the selection, so a day is always selected after the first
    // draw.
    if (!calendar.selectedDay)
        calendar.selectedDay = m_app.clock.now();
    m_app.session.wait();

    m_titleBar->setTitle(titleFor(calendar.currentUser));
    // A missing isAdmin counts as not admin and hides the admin actions.
    m_print->setVisible(calendar.isAdmin.value_or(false));
    m_usersAction->setVisible(calendar.isAdmin.value_or(false));
    m_studentsAction->setVisible(calendar.isAdmin.value_or(false));
    m_practicalAction->setVisible(calendar.isAdmin.value_or(false));
    m_deletedAction->setVisible(calendar.isAdmin.value_or(false));
    m_calendarView->refresh();
    // The list follows the state's selected events for the current selection.
    m_list->events().follow(&calendar.selectedEvents());
    showNotice();
}

QString Home::noticeFor(bool connected, bool stale, const std::optional<QDateTime> &loadedAt, const QDateTime &now)
{
    // Connected and current: no notice.
    if (connected && !stale)
        return {};
    // Nothing loaded of the shown instructor: nothing is shown that could be old.
    if (stale && !loadedAt)
        return connected ? kNotLoaded : QStringLiteral("Keine Verbindung zum Server · ") + kNotLoaded;
    // Offline but not stale gives just "Keine Verbindung zum Server".
    QString text = connected ? QStringLiteral("Nicht aktuell") : QStringLiteral("Keine Verbindung zum Server");
    if (stale && loadedAt) {
        // Loaded the day before at 14:05 and now stale gives "Nicht aktuell · Stand <dd.MM.>
        // 14:05"; loaded today, the date is left out.
        const QString format = loadedAt->date() == now.date() ? QStringLiteral("HH:mm")
                                                              : QStringLiteral("dd.MM. HH:mm");
        text += QStringLiteral(" · Stand ") + loadedAt->toString(format);
    }
    return text;
}

void Home::showNotice()
{
    const calendarOperations &calendar = m_app.calendar;
    const bool connected = m_app.poller.connected();
    // The icon also tells offline apart from merely stale.
    m_titleBar->setNotice(noticeFor(connected, calendar.stale, calendar.loadedAt, m_app.clock.now()),
                          connected ? theme::glyph::history : theme::glyph::cloudOff);
}

void Home::showTotal()
{
    const calendarOperations &calendar = m_app.calendar;
    const QList<Event> &shown = m_list->events().shown();
    // The limit is a day's; a range of days shows its sums alone.
    const bool oneDay = !calendar.rangeStart && !calendar.rangeEnd;
    // No count at all for a calendar that could not be loaded: "0 Termine" would say the day is free.
    const bool notLoaded = calendar.stale && !calendar.loadedAt;
    const QString text = notLoaded ? QStringLiteral("Der Kalender konnte nicht geladen werden.")
                                   : schedule::totalText(shown, config::defaultConfig, oneDay);
    // Red only for a single loaded day whose practical minutes exceed the daily limit.
    const bool over = !notLoaded && oneDay
                      && schedule::practicalMinutes(shown, config::defaultConfig) > schedule::dailyLimitMinutes;
    m_total->setText(text);
    m_total->setAccessibleName(text);
    // The style sheet selects on the "over" property, which Qt reapplies only after unpolish and
    // polish; done only when it changes.
    if (m_total->property("over").toBool() != over) {
        m_total->setProperty("over", over);
        m_total->style()->unpolish(m_total);
        m_total->style()->polish(m_total);
    }
}

void Home::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Kept 16 pixels from the corner on every resize.
    m_addButton->place(16, 16);
}

void Home::openChoice()
{
    // A tap outside closes it, which takes it off the stack.
    auto *dialog = new Sheet(window(), QStringLiteral("Wählen"));
    dialog->setObjectName(QStringLiteral("choice"));
    dialog->setAccessibleName(QStringLiteral("Wählen"));
    // The plates open over the dialog, which shows again when they close.
    dialog->addEntry(QStringLiteral("Kennzeichen"), [this] { m_app.navigator.push(QStringLiteral("/plates")); });
    // The dialog is passed so openAdd() can close it together with the add screen.
    dialog->addEntry(QStringLiteral("Ereignis"), [this, dialog] { openAdd(dialog); });
    m_app.navigator.pushDialog(dialog, QStringLiteral("Wählen"));
}

void Home::openAdd(QDialog *dialog)
{
    const QDateTime selected = m_app.calendar.selectedDay.value_or(m_app.clock.now());
    // The add screen gets the selected day, or today, as a UTC midnight.
    QWidget *add = m_app.navigator.push(QStringLiteral("/add"), QDateTime(selected.date(), QTime(0, 0), Qt::UTC));
    // Without a stack around the add screen the dialog is not closed with it.
    auto *pages = add ? qobject_cast<QStackedWidget *>(add->parentWidget()) : nullptr;
    if (!pages)
        return;
    // However the screen closes (saved, back, a refused token), the dialog goes with it.
    QPointer<QWidget> screen(add);
    QPointer<QDialog> choice(dialog);
    // widgetRemoved fires for any removed page, so the add screen's absence is checked first; the
    // QPointers guard against both being deleted, and the dialog as context ends the connection
    // with it.
    connect(pages, &QStackedWidget::widgetRemoved, dialog, [this, pages, screen, choice] {
        if (choice && (!screen || pages->indexOf(screen) < 0))
            m_app.navigator.pop(choice);
    });
}

void Home::getEvents(AppContext &app, QWidget *)
{
    // The widget argument is not used.
    app.session.reload();
}

void Home::logout()
{
    m_app.session.logout();
    // Home is replaced by the login screen, not pushed over.
    m_app.navigator.replace(this, QStringLiteral("/login"));
}
