/*
 * Draws a paged calendar grid from the shared calendarOperations state and turns taps, long
 * presses, swipes, wheel turns, arrow keys and card drops into signals; it writes none of that
 * state, so a change shows only after refresh() runs again. pageDays() gives the page's days in
 * rows of seven, shownDays() drops neighbouring-month days on month pages, and dayRect() maps a
 * day's index in pageDays() to a cell of gridRect(), so painting, hit testing and accessibility
 * agree on positions. refresh() caches the day marks and sizes the widget to the page's rows. An
 * accessibility factory, installed once, exposes each shown day as a pressable button that calls
 * tapDay().
 */
#include "CalendarView.h"

#include "AppointmentList.h"

#include "components/Theme.h"
#include "core/appointments/rebooking.h"
#include "core/calendar/CalendarPage.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Pixel heights of the header row, the weekday-name row and one week row; refresh() and gridRect()
// build on them.
constexpr int kHeaderHeight = 48;
constexpr int kWeekdayHeight = 24;
constexpr int kRowHeight = 46;
// kSelected fills the selected day's circle, kRange the band behind the days of a range.
const QColor kSelected = QColor::fromRgba(0xFFD0E3FF);
const QColor kRange = QColor::fromRgba(0x66D0E3FF);

// Days leave the view as UTC midnights, whatever the local time zone, so the same date always
// gives the same QDateTime.
QDateTime utcMidnight(QDate d)
{
    return QDateTime(d, QTime(0, 0), Qt::UTC);
}

// Assistive technology sees every shown day as a button named by its date
// and its number of appointments; pressing it selects the day.
class DayAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    DayAccessible(CalendarView *view, QDate day)
        : m_view(view)
        , m_day(day)
    { }
    // m_view is a QPointer that clears itself when the view is deleted, so the interface turns
    // invalid and every method below returns empty values.
    bool isValid() const override { return m_view; }
    // The day is only painted and has no QObject; CalendarAccessible::sync() registers the
    // interface by hand.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    // The parent is the view's own interface, made by calendarAccessibleFactory, so navigation
    // goes up to the calendar table.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return (t == QAccessible::Name && m_view) ? m_view->dayName(m_day) : QString();
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!m_view)
            return {};
        // dayRect() is in view coordinates; assistive technology expects screen coordinates, hence
        // the mapping. A day not shown gives an empty size.
        const QRect r = m_view->dayRect(m_day);
        return QRect(m_view->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !m_view || !m_view->isVisible(); // a screen below the one on top
        return s;
    }
    // Only the action interface is offered, so clients can press the day; any other cast yields
    // nullptr.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // Goes through tapDay(), which ignores days outside the selectable span just as it does
        // for a pointer tap.
        if (name == pressAction() && m_view)
            m_view->tapDay(m_day);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    QDate day() const { return m_day; }

private:
    QPointer<CalendarView> m_view;
    QDate m_day;
};

// The view's real child widgets come first, then one DayAccessible per shown day. If the view had
// 4 widget children and 30 shown days, childCount() is 34, child(4) is the first day and child(34)
// is nullptr.
class CalendarAccessible final : public QAccessibleWidget {
public:
    explicit CalendarAccessible(CalendarView *view)
        : QAccessibleWidget(view, QAccessible::Table, QStringLiteral("Kalender"))
    { }
    // Registered interfaces stay with QAccessible until deleteAccessibleInterface(); drop()
    // releases them so none outlive the table.
    ~CalendarAccessible() override { drop(); }

    int childCount() const override
    {
        // Synced before counting so the children match the page drawn now.
        sync();
        return QAccessibleWidget::childCount() + int(m_days.size());
    }
    QAccessibleInterface *child(int index) const override
    {
        sync();
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets)
            return QAccessibleWidget::child(index);
        return index - widgets < m_days.size() ? m_days.at(index - widgets) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Day children are looked up first; anything else falls back to the widget children.
        const int i = int(m_days.indexOf(const_cast<QAccessibleInterface *>(child)));
        return i >= 0 ? QAccessibleWidget::childCount() + i : QAccessibleWidget::indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Kalender") : QAccessibleWidget::text(t);
    }

private:
    CalendarView *view() const { return static_cast<CalendarView *>(widget()); }
    // The day children follow the page shown.
    void sync() const
    {
        const QList<QDate> shown = view()->shownDays();
        // Rebuilding only when the shown days differ keeps the interfaces and their ids stable
        // across repeated queries; a new page deletes the old ones and registers fresh ones.
        if (shown == m_shown)
            return;
        drop();
        m_shown = shown;
        for (const QDate &d : shown) {
            auto *day = new DayAccessible(view(), d);
            QAccessible::registerAccessibleInterface(day);
            m_days.append(day);
        }
    }
    void drop() const
    {
        for (QAccessibleInterface *day : std::as_const(m_days))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(day));
        m_days.clear();
        m_shown.clear();
    }
    // Mutable because sync() and drop() run from const accessors.
    mutable QList<QAccessibleInterface *> m_days;
    mutable QList<QDate> m_shown;
};

QAccessibleInterface *calendarAccessibleFactory(const QString &className, QObject *object)
{
    // Qt asks the factory for every object; returning nullptr for all others leaves them to the
    // default interfaces.
    if (className == QLatin1String("CalendarView") && object && object->isWidgetType())
        return new CalendarAccessible(static_cast<CalendarView *>(object));
    return nullptr;
}
} // namespace

CalendarView::CalendarView(calendarOperations &state, const Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_clock(clock)
    , m_previous(new QToolButton)
    , m_next(new QToolButton)
    , m_title(new QLabel)
    , m_format(new QPushButton)
    , m_dropHint(new QLabel(this))
{
    // A function-local static runs once per process, so the factory is installed on the first
    // construction only, however many views exist.
    static const bool factory = [] {
        QAccessible::installFactory(calendarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factory);

    setObjectName(QStringLiteral("calendarView"));
    setAccessibleName(QStringLiteral("Kalender"));
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() fills the whole rect white first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Appointment cards are dropped on days.
    setAcceptDrops(true);
    m_dropHint->setObjectName(QStringLiteral("dropHint"));
    m_dropHint->setStyleSheet(QStringLiteral("QLabel#dropHint { background: #263238; color: white; padding: 3px 8px;"
                                             " border-radius: 4px; font-size: 13px; }"));
    // The hint sits under the pointer's path and must not catch the pointer events meant for the
    // day beneath it.
    m_dropHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropHint->hide();

    m_previous->setIcon(theme::icon(0xE5CB, Qt::black)); // chevron left
    m_previous->setAccessibleName(QStringLiteral("Vorherige Seite"));
    m_next->setIcon(theme::icon(0xE5CC, Qt::black)); // chevron right
    m_next->setAccessibleName(QStringLiteral("Nächste Seite"));
    for (QToolButton *b : {m_previous, m_next}) {
        b->setAutoRaise(true);
        b->setToolTip(b->accessibleName());
        // Keeps keyboard focus on the view, whose arrow and page keys drive the selection.
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_title->setStyleSheet(QStringLiteral("font-size: 17px;"));
    m_format->setFocusPolicy(Qt::NoFocus);
    m_format->setCursor(Qt::PointingHandCursor);
    m_format->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #555; border-radius: 12px; padding: 3px 10px;"
                       " background: white; }"));

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 8, 4);
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_format);
    header->addWidget(m_next);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    // The grid is painted into the space the stretch leaves, not laid out as widgets.
    layout->addStretch(1);

    connect(m_previous, &QToolButton::clicked, this, [this] { turnPage(-1); });
    connect(m_next, &QToolButton::clicked, this, [this] { turnPage(1); });
    // The button names the format it would switch to; Home writes the emitted format into the
    // state.
    connect(m_format, &QPushButton::clicked, this,
            [this] { Q_EMIT formatChanged(calendarPage::next(m_state.calendarFormat)); });

    // Started on each left press and stopped on release or swipe; if 500 ms pass first,
    // longPress() consumes the press.
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(500);
    connect(&m_longPress, &QTimer::timeout, this, &CalendarView::longPress);
    // So the buttons, title and height match the state before the first show.
    refresh();
}

QDate CalendarView::today() const
{
    return m_clock.now().date();
}
QDate CalendarView::focused() const
{
    return m_state.focusedDay.date();
}
QList<QDate> CalendarView::pageDays() const
{
    return calendarPage::days(focused(), m_state.calendarFormat);
}

// Week and two-week pages show every day; month pages only those of the focused month.
bool CalendarView::visibleDay(QDate day) const
{
    // Days of the neighbouring months are not shown on a month page.
    return m_state.calendarFormat != calendarOperations::Format::Month || day.month() == focused().month();
}

QList<QDate> CalendarView::shownDays() const
{
    QList<QDate> out;
    for (const QDate &d : pageDays())
        if (visibleDay(d))
            out.append(d);
    return out;
}

// Only days from firstDay(today) to lastDay(today) can be tapped or dropped on; others are drawn
// grey.
bool CalendarView::selectable(QDate day) const
{
    return day >= calendarPage::firstDay(today()) && day <= calendarPage::lastDay(today());
}

void CalendarView::refresh()
{
    const QString next = calendarPage::name(calendarPage::next(m_state.calendarFormat));
    m_format->setText(next);
    m_format->setAccessibleName(next);
    m_title->setText(calendarPage::title(focused()));
    m_title->setAccessibleName(m_title->text());
    // turn() returns an invalid date when the page would leave the allowed span; the same test in
    // turnPage() makes a disabled arrow a no-op.
    m_previous->setEnabled(calendarPage::turn(focused(), m_state.calendarFormat, -1, calendarPage::firstDay(today()),
                                              calendarPage::lastDay(today()))
                               .isValid());
    m_next->setEnabled(calendarPage::turn(focused(), m_state.calendarFormat, 1, calendarPage::firstDay(today()),
                                          calendarPage::lastDay(today()))
                           .isValid());
    // Rebuilt from scratch for shown days only; marks() returns default marks for any other day.
    m_marks.clear();
    for (const QDate &day : shownDays()) {
        const auto held = m_state.events.constFind(day);
        if (held != m_state.events.cend())
            m_marks.insert(day, schedule::marksOf(*held, config::defaultConfig));
    }
    // Height bounds follow the page's rows; a 2-row page gets a minimum of 48+24+92+4 = 168 and a
    // maximum of 48+24+108+4 = 184 pixels.
    const int rows = int(pageDays().size() / 7);
    setMinimumHeight(kHeaderHeight + kWeekdayHeight + rows * kRowHeight + 4);
    setMaximumHeight(kHeaderHeight + kWeekdayHeight + rows * (kRowHeight + 8) + 4);
    updateGeometry();
    update();
    // Tells assistive technology the table changed; sync() rebuilds the day children on the next
    // query.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QRect CalendarView::gridRect() const
{
    return QRect(0, kHeaderHeight + kWeekdayHeight, width(), height() - kHeaderHeight - kWeekdayHeight);
}

// Column is i % 7 and row i / 7; on a 5-row page with a 700×400 grid, w = 100, h = 80, so index 9
// gets x = 200 and top + 80. Integer division leaves leftover pixels unused at the right and
// bottom.
QRect CalendarView::dayRect(QDate day) const
{
    const QList<QDate> days = pageDays();
    const qsizetype i = days.indexOf(day);
    // Hidden neighbouring-month days get an empty rect, which dayAt(), painting and the accessible
    // rect all rely on.
    if (i < 0 || !visibleDay(day))
        return {};
    const QRect grid = gridRect();
    const int rows = int(days.size() / 7);
    const int w = grid.width() / 7, h = grid.height() / rows;
    return QRect(grid.left() + int(i % 7) * w, grid.top() + int(i / 7) * h, w, h);
}

// Invalid when pos hits no shown cell, as on the header, weekday row or a hidden day.
QDate CalendarView::dayAt(const QPoint &pos) const
{
    for (const QDate &d : shownDays())
        if (dayRect(d).contains(pos))
            return d;
    return {};
}

QString CalendarView::dayName(QDate day) const
{
    // German regardless of the system locale; a day without events counts 0 and reads "0 Termine".
    const QLocale german(QLocale::German, QLocale::Germany);
    const qsizetype count = m_state.events.value(day).size();
    const schedule::DayMarks m = marks(day);
    return german.toString(day, QStringLiteral("dddd, d. MMMM yyyy")) + QStringLiteral(", ")
           + (count == 1 ? QStringLiteral("1 Termin") : QStringLiteral("%1 Termine").arg(count))
           + (m.overlap ? QStringLiteral(", Überschneidung") : QString())
           + (m.overLimit ? QStringLiteral(", über %1 Minuten").arg(schedule::dailyLimitMinutes) : QString());
}

void CalendarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    const QLocale german(QLocale::German, QLocale::Germany);

    // Weekday names, Sunday first.
    const QRect grid = gridRect();
    const int w = grid.width() / 7;
    QFont small = font();
    small.setPixelSize(13);
    p.setFont(small);
    p.setPen(QColor(0x61, 0x61, 0x61));
    for (int c = 0; c < 7; ++c) {
        // QLocale numbers weekdays 1 (Monday) to 7 (Sunday); column 0 takes 7, columns 1–6 take
        // Monday to Saturday.
        const int weekday = c == 0 ? 7 : c;
        p.drawText(QRect(c * w, kHeaderHeight, w, kWeekdayHeight), Qt::AlignCenter,
                   german.dayName(weekday, QLocale::ShortFormat));
    }

    // Unset states become invalid dates, which equal no shown day.
    const QDate selected = m_state.selectedDay ? m_state.selectedDay->date() : QDate();
    const QDate rangeStart = m_state.rangeStart ? m_state.rangeStart->date() : QDate();
    const QDate rangeEnd = m_state.rangeEnd ? m_state.rangeEnd->date() : QDate();
    const QDate now = today();
    QFont dayFont = font();
    dayFont.setPixelSize(16);
    p.setFont(dayFont);

    for (const QDate &day : shownDays()) {
        const QRect cell = dayRect(day);
        // The circle leaves 10 pixels below for the dot and 4 spare; a 100×80 cell gives a
        // diameter of 66.
        const int d = qMin(cell.width(), cell.height() - 10) - 4;
        const QRect circle(cell.center().x() - d / 2, cell.top() + 2, d, d);

        // Filled across the full cell width so neighbouring range days form one band; needs both
        // ends set.
        const bool inRange = rangeStart.isValid() && rangeEnd.isValid() && day >= rangeStart && day <= rangeEnd;
        const bool rangeEdge = (rangeStart.isValid() && day == rangeStart) || (rangeEnd.isValid() && day == rangeEnd);
        if (inRange)
            p.fillRect(QRect(cell.left(), circle.top(), cell.width(), circle.height()), kRange);

        QColor text = selectable(day) ? QColor(Qt::black) : QColor(0xBF, 0xBF, 0xBF);
        // Selection and range ends take precedence; today gets its filled circle only when neither
        // applies.
        if (day == selected || rangeEdge) {
            p.setPen(Qt::NoPen);
            p.setBrush(day == selected ? kSelected : theme::primary);
            p.drawEllipse(circle);
            text = day == selected ? QColor(Qt::black) : QColor(Qt::white);
        } else if (day == now) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::primary);
            p.drawEllipse(circle);
            text = Qt::white;
        }
        p.setPen(text);
        p.drawText(circle, Qt::AlignCenter, QString::number(day.day()));

        const schedule::DayMarks m = marks(day);
        if (m.overLimit) { // a red ring: more practical instruction than a day allows
            p.setPen(QPen(theme::alert, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
        if (!m_state.events.value(day).isEmpty()) { // one mark, whatever the count; red for an overlap
            p.setPen(Qt::NoPen);
            p.setBrush(m.overlap ? theme::alert : QColor(0x26, 0x32, 0x38));
            const qreal r = m.overlap ? 3.5 : 2.5;
            // Five pixels below the circle, but never closer than 3 pixels to the cell's bottom.
            p.drawEllipse(QPointF(cell.center().x(), qMin(circle.bottom() + 5, cell.bottom() - 3)), r, r);
        }
    }
    // Drawn after the days so it lies on top; the empty-rect check skips a day that left the page.
    if (m_dropDay.isValid() && !dayRect(m_dropDay).isEmpty()) { // where a dragged card would go
        p.setPen(QPen(theme::primary, 2));
        p.setBrush(QColor::fromRgba(0x3326A69A));
        p.drawRoundedRect(QRectF(dayRect(m_dropDay)).adjusted(2, 2, -2, -2), 6, 6);
    }
    // The dotted frame shows keyboard focus only while the view has it.
    if (hasFocus() && selected.isValid() && !dayRect(selected).isEmpty()) {
        p.setPen(QPen(theme::primary, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(dayRect(selected).adjusted(1, 1, -2, -2));
    }
}

bool CalendarView::followDrag(const QMimeData *data, const QPoint &pos)
{
    const QString id = AppointmentList::draggedId(data);
    // A drag counts only when its id names an appointment among the loaded events.
    const Event *event = id.isEmpty() ? nullptr : rebooking::find(m_state.events, id);
    const QDate day = event ? dayAt(pos) : QDate();
    if (!day.isValid() || !selectable(day)) {
        endDrag();
        return false;
    }
    // The hint text is rebuilt only on a change of day; its position follows every move.
    if (day != m_dropDay) {
        m_dropDay = day;
        const QString text = rebooking::placeText(day, event->activities_hour);
        m_dropHint->setText(text);
        m_dropHint->setAccessibleName(text);
        m_dropHint->adjustSize();
        update();
    }
    // Beside the pointer, kept within the view.
    QPoint at = pos + QPoint(16, 12);
    // qMax(0, …) keeps the upper bound above the lower when the hint is wider than the view; width
    // 300, hint 120, pointer x 250 gives 266, bounded to 180.
    at.setX(qBound(0, at.x(), qMax(0, width() - m_dropHint->width())));
    at.setY(qBound(0, at.y(), qMax(0, height() - m_dropHint->height())));
    m_dropHint->move(at);
    m_dropHint->show();
    m_dropHint->raise();
    return true;
}

void CalendarView::endDrag()
{
    m_dropHint->hide();
    // Repaints only when a highlight was drawn.
    if (m_dropDay.isValid()) {
        m_dropDay = QDate();
        update();
    }
}

void CalendarView::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepted while over the view, so that moves over other days follow.
    if (AppointmentList::draggedId(event->mimeData()).isEmpty())
        return event->ignore();
    // The result is ignored: the drag is accepted over the header too, so later moves reach
    // dragMoveEvent.
    followDrag(event->mimeData(), event->position().toPoint());
    event->acceptProposedAction();
}

void CalendarView::dragMoveEvent(QDragMoveEvent *event)
{
    // Ignoring marks the spot as no drop target while move events keep coming.
    if (followDrag(event->mimeData(), event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CalendarView::dragLeaveEvent(QDragLeaveEvent *)
{
    endDrag();
}

void CalendarView::dropEvent(QDropEvent *event)
{
    const bool onDay = followDrag(event->mimeData(), event->position().toPoint());
    // Read before endDrag() clears it.
    const QDate day = m_dropDay;
    endDrag();
    if (!onDay)
        return event->ignore();
    event->acceptProposedAction();
    // Only reported; Home carries out the rebooking.
    Q_EMIT appointmentDropped(AppointmentList::draggedId(event->mimeData()), day);
}

void CalendarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void CalendarView::turnPage(int step)
{
    const QDate target = calendarPage::turn(focused(), m_state.calendarFormat, step, calendarPage::firstDay(today()),
                                            calendarPage::lastDay(today()));
    if (!target.isValid())
        return;
    // Only the date changes; the focused day keeps its time and time spec. An invalid target means
    // the span's edge.
    Q_EMIT pageChanged(QDateTime(target, m_state.focusedDay.time(), m_state.focusedDay.timeSpec()));
}

void CalendarView::tapDay(QDate day)
{
    if (!day.isValid() || !selectable(day))
        return;
    const QDateTime tapped = utcMidnight(day);
    // Outside range mode a tap selects one day.
    if (!m_rangeMode) {
        Q_EMIT daySelected(tapped, m_state.focusedDay);
        return;
    }
    const std::optional<QDateTime> start = m_state.rangeStart, end = m_state.rangeEnd;
    // With no start, or with a complete range, the tap starts a new one. With only a start, the
    // earlier day becomes the start: start 10th, tap 4th gives (4th, 10th); tap 12th gives (10th,
    // 12th).
    if (!start || end) // a new range begins
        Q_EMIT rangeSelected(tapped, std::nullopt, m_state.focusedDay);
    else if (day < start->date())
        Q_EMIT rangeSelected(tapped, start, m_state.focusedDay);
    else
        Q_EMIT rangeSelected(start, tapped, m_state.focusedDay);
}

void CalendarView::longPress()
{
    // Set even on an invalid day, so the release does not tap as well.
    m_pressConsumed = true;
    const QDate day = m_pressedDay;
    if (!day.isValid() || !selectable(day))
        return;
    // Entering range mode starts a range at the pressed day; leaving it selects that day alone.
    m_rangeMode = !m_rangeMode;
    if (m_rangeMode)
        Q_EMIT rangeSelected(utcMidnight(day), std::nullopt, m_state.focusedDay);
    else
        Q_EMIT daySelected(utcMidnight(day), m_state.focusedDay);
}

void CalendarView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressPos = event->position().toPoint();
    // Kept for the swipe distance and for comparing with the day under the release.
    m_pressedDay = dayAt(m_pressPos);
    m_pressConsumed = false;
    m_longPress.start();
}

void CalendarView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint delta = event->position().toPoint() - m_pressPos;
    // A swipe needs at least 60 pixels across and twice as much across as down: dx −80, dy 30
    // turns forward; dx 80, dy 50 is ignored.
    if (m_pressConsumed || qAbs(delta.x()) < 60 || qAbs(delta.x()) < qAbs(delta.y()) * 2)
        return;
    // A swipe: to the left shows the next page, to the right the previous one.
    m_longPress.stop();
    // Consumed so the release does not also tap and further moves do not turn again.
    m_pressConsumed = true;
    turnPage(delta.x() < 0 ? 1 : -1);
}

void CalendarView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_longPress.stop();
    // A tap needs press and release on the same day; both on no day give two invalid dates, which
    // tapDay() ignores.
    if (!m_pressConsumed && dayAt(event->position().toPoint()) == m_pressedDay)
        tapDay(m_pressedDay);
    // Later moves after the release no longer count as a swipe.
    m_pressConsumed = true;
}

void CalendarView::wheelEvent(QWheelEvent *event)
{
    const QPoint d = event->angleDelta();
    // The larger axis decides; a positive delta, up or left, goes back a page.
    const int delta = qAbs(d.y()) >= qAbs(d.x()) ? d.y() : d.x();
    if (delta != 0)
        turnPage(delta > 0 ? -1 : 1);
    // Accepted even at the span's edge, so the wheel does not reach a parent.
    event->accept();
}

void CalendarView::moveSelection(int days)
{
    // Starts from the selection, or today when there is none; a target outside the span is
    // ignored.
    const QDate from = m_state.selectedDay ? m_state.selectedDay->date() : today();
    QDate to = from.addDays(days);
    if (!selectable(to))
        return;
    // The page moves first so the tapped day is on it; in range mode the tap extends or restarts
    // the range like any other tap.
    if (!pageDays().contains(to) || !visibleDay(to)) // follow the selection to its page
        Q_EMIT pageChanged(QDateTime(to, m_state.focusedDay.time(), m_state.focusedDay.timeSpec()));
    tapDay(to);
}

void CalendarView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        moveSelection(-1);
        break;
    case Qt::Key_Right:
        moveSelection(1);
        break;
    case Qt::Key_Up:
        moveSelection(-7);
        break;
    case Qt::Key_Down:
        moveSelection(7);
        break;
    case Qt::Key_PageUp:
        turnPage(-1);
        break;
    case Qt::Key_PageDown:
        turnPage(1);
        break;
    default:
        // Unhandled keys go to QWidget and are not accepted here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
