#include "Home.h"

#include "AppointmentList.h"
#include "CalendarView.h"
#include "app/AppContext.h"
#include "app/Navigator.h"
#include "calendar/calendarOperations.h"
#include "calendar/exportCalendar.h"
#include "calendar/notify.h"
#include "calendar/schedule.h"
#include "components/Sheet.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "config/Config.h"
#include "platform/Clock.h"
#include "printing/selectPrinting.h"
#include "store/CredentialStore.h"
#include "store/LoginState.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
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
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_calendarView);
    layout->addWidget(m_total);
    layout->addWidget(m_list, 1);
    m_total->setObjectName(QStringLiteral("dayTotal"));
    m_total->setContentsMargins(16, 6, 16, 2);
    // On the list's background, as the head of the list; in red and bold past the daily limit.
    m_total->setStyleSheet(QStringLiteral("QLabel#dayTotal { background: #F0F2F5; font-size: 13px; color: #424242; }"
                                          " QLabel#dayTotal[over=\"true\"] { color: %1; font-weight: bold; }")
                               .arg(theme::alert.name()));

    m_print = m_titleBar->addAction(theme::glyph::print, QStringLiteral("Drucken"),
                                    [this] { selectPrinting(m_app, this, m_app.calendar); });
    m_usersAction = m_titleBar->addAction(theme::glyph::users, QStringLiteral("Benutzer"),
                                          [this] { m_app.navigator.push(QStringLiteral("/users")); });
    m_usersAction->setVisible(false);
    m_studentsAction = m_titleBar->addAction(theme::glyph::personAdd, QStringLiteral("Schüler"),
                                             [this] { m_app.navigator.push(QStringLiteral("/students")); });
    m_titleBar->addAction(theme::glyph::download, QStringLiteral("Exportieren"),
                          [this] { calendarExport::exportShown(m_app, this); });
    m_titleBar->addAction(theme::glyph::logout, QStringLiteral("Abmelden"), [this] { logout(m_app, this); });

    m_addButton = new QToolButton(this);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setAccessibleName(QStringLiteral("Hinzufügen"));
    m_addButton->setToolTip(QStringLiteral("Hinzufügen"));
    m_addButton->setIcon(theme::icon(theme::glyph::add, Qt::white, 28));
    m_addButton->setIconSize(QSize(28, 28));
    m_addButton->setFixedSize(56, 56);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setStyleSheet(
        QStringLiteral("QToolButton#addButton { background: %1; border: none; border-radius: 28px; }")
            .arg(theme::primary.name()));
    connect(m_addButton, &QToolButton::clicked, this, &Home::openChoice);

    calendarOperations &calendar = m_app.calendar;
    connect(m_calendarView, &CalendarView::daySelected, this,
            [&calendar](const QDateTime &day, const QDateTime &focused) { calendar.onDaySelected(day, focused); });
    connect(m_calendarView, &CalendarView::rangeSelected, this,
            [&calendar](const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                        const QDateTime &focused) { calendar.onRangeSelected(start, end, focused); });
    connect(m_calendarView, &CalendarView::pageChanged, this, [&calendar](const QDateTime &focused) {
        calendar.focusedDay = focused;
        calendar.notify();
    });
    connect(m_calendarView, &CalendarView::formatChanged, this, [&calendar](calendarOperations::Format format) {
        calendar.calendarFormat = format;
        calendar.notify();
    });
    connect(m_list, &AppointmentList::cardTapped, this,
            [this](int position) { m_app.navigator.push(QStringLiteral("/update"), position); });

    connect(&m_list->events(), &QAbstractItemModel::modelReset, this, &Home::showTotal);
    // Which appointment types count towards the daily limit comes with the lookup lists.
    connect(&m_app.config, &Config::changed, this, [this] {
        m_calendarView->refresh();
        showTotal();
    });
    connect(&calendar, &calendarOperations::changed, this, &Home::draw);
    draw();
    setFocusProxy(m_calendarView);
}

QString Home::titleFor(const std::optional<QString> &currentUser)
{
    return currentUser ? *currentUser + QStringLiteral("s Kalender") : QStringLiteral("Kalender");
}

std::optional<QColor> Home::getColor(const QString &text)
{
    // "#" removed, "0xFF" in front, the part after "0x" read as hexadecimal ARGB.
    const QString prefixed = QStringLiteral("0xFF") + QString(text).remove(QLatin1Char('#'));
    const QString argb = prefixed.split(QStringLiteral("0x")).value(1);
    static const QRegularExpression eightHex(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!eightHex.match(argb).hasMatch())
        return std::nullopt;
    return QColor::fromRgba(argb.toUInt(nullptr, 16));
}

void Home::draw()
{
    calendarOperations &calendar = m_app.calendar;
    if (!calendar.selectedDay)
        calendar.selectedDay = m_app.clock.now();
    wait(m_app, this);

    m_titleBar->setTitle(titleFor(calendar.currentUser));
    m_print->setVisible(calendar.isAdmin.value_or(false));
    m_usersAction->setVisible(calendar.isAdmin.value_or(false));
    m_studentsAction->setVisible(calendar.isAdmin.value_or(false));
    m_calendarView->refresh();
    m_list->events().follow(&calendar.selectedEvents());
}

void Home::showTotal()
{
    const calendarOperations &calendar = m_app.calendar;
    const QList<Event> &shown = m_list->events().shown();
    // The limit is a day's; a range of days shows its sums alone.
    const bool oneDay = !calendar.rangeStart && !calendar.rangeEnd;
    const QString text = schedule::totalText(shown, config::defaultConfig, oneDay);
    const bool over = oneDay && schedule::practicalMinutes(shown, config::defaultConfig) > schedule::dailyLimitMinutes;
    m_total->setText(text);
    m_total->setAccessibleName(text);
    if (m_total->property("over").toBool() != over) {
        m_total->setProperty("over", over);
        m_total->style()->unpolish(m_total);
        m_total->style()->polish(m_total);
    }
}

void Home::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_addButton->move(width() - m_addButton->width() - 16, height() - m_addButton->height() - 16);
    m_addButton->raise();
}

void Home::openChoice()
{
    // A tap outside closes it, which takes it off the stack.
    auto *dialog = new Sheet(window(), QStringLiteral("Wählen"));
    dialog->setObjectName(QStringLiteral("choice"));
    dialog->setAccessibleName(QStringLiteral("Wählen"));
    // The plates open over the dialog, which shows again when they close.
    dialog->addEntry(QStringLiteral("Kennzeichen"), [this] { m_app.navigator.push(QStringLiteral("/plates")); });
    dialog->addEntry(QStringLiteral("Ereignis"), [this, dialog] { openAdd(dialog); });
    m_app.navigator.pushDialog(dialog, QStringLiteral("Wählen"));
}

void Home::openAdd(QDialog *dialog)
{
    const QDateTime selected = m_app.calendar.selectedDay.value_or(m_app.clock.now());
    QWidget *add = m_app.navigator.push(QStringLiteral("/add"), QDateTime(selected.date(), QTime(0, 0), Qt::UTC));
    auto *pages = add ? qobject_cast<QStackedWidget *>(add->parentWidget()) : nullptr;
    if (!pages)
        return;
    // However the screen closes (saved, back, a refused token), the dialog goes with it.
    QPointer<QWidget> screen(add);
    QPointer<QDialog> choice(dialog);
    connect(pages, &QStackedWidget::widgetRemoved, dialog, [this, pages, screen, choice] {
        if (choice && (!screen || pages->indexOf(screen) < 0))
            m_app.navigator.pop(choice);
    });
}

void Home::wait(AppContext &app, QWidget *screen)
{
    if (!app.loginState.login() || !app.calendar.needsReload)
        return;
    app.calendar.needsReload = false;
    getEvents(app, screen);
    app.poller.stream(app);
}

void Home::getEvents(AppContext &app, QWidget *)
{
    app.calendar.currentUser = app.loginState.currentUser();
    app.calendar.isAdmin = app.loginState.admin();
    const QString id = QString::number(app.loginState.currentId());
    const QString date = app.clock.now().date().toString(QStringLiteral("yyyy-MM-dd"))
                         + QStringLiteral(" 00:00:00.000");
    app.credentials.readToken([&app, id, date](const QString &token) {
        app.calendar.getEvents(app.backend, app.loginState, token, id, date);
        config::getConfig(app.backend, token, app.config);
    });
}

void Home::logout(AppContext &app, QWidget *screen)
{
    app.loginState.clear();
    app.credentials.removeToken();
    app.calendar.clearOperations();
    app.navigator.replace(screen, QStringLiteral("/login"));
}
