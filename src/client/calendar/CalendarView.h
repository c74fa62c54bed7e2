#pragma once

#include "core/appointments/schedule.h"
#include "core/calendar/calendarOperations.h"

#include <QDate>
#include <QTimer>
#include <QWidget>
#include <optional>

class QLabel;
class QMimeData;
class QPushButton;
class QToolButton;

// The month calendar: German names, Sunday first, month / two-week / week
// pages limited to three months around today, today and the selection
// marked, a dot under every day with appointments, and range selection
// toggled by a long press. It draws the shared calendar state and reports
// what the user does through its signals; it changes no state itself.
class CalendarView final : public QWidget {
    Q_OBJECT
public:
    CalendarView(calendarOperations &state, const class Clock &clock, QWidget *parent = nullptr);

    bool rangeMode() const { return m_rangeMode; }
    // The rectangle of a day on the current page; empty when not shown.
    QRect dayRect(QDate day) const;
    QList<QDate> shownDays() const; // the days of the page's month (or weeks)
    // Accessible name of a day: "Donnerstag, 17. Dezember 2026, 3 Termine",
    // followed by ", Überschneidung" and ", über 495 Minuten" where they apply.
    QString dayName(QDate day) const;
    // The marks of a shown day beyond its dot.
    schedule::DayMarks marks(QDate day) const { return m_marks.value(day); }
    // Acts as a tap on the day (used by assistive technology too).
    void tapDay(QDate day);
    QDate today() const;
    // The day a dragged card is over (invalid when none), and the text
    // beside the pointer that says where it would go.
    QDate dropDay() const { return m_dropDay; }
    QLabel *dropHint() const { return m_dropHint; }

Q_SIGNALS:
    // A day was tapped: the day as a UTC midnight and the page's focused day.
    void daySelected(const QDateTime &day, const QDateTime &focused);
    void rangeSelected(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end,
                       const QDateTime &focused);
    void pageChanged(const QDateTime &focused);
    void formatChanged(calendarOperations::Format format);
    // An appointment card was dropped on a shown day.
    void appointmentDropped(const QString &appointmentId, QDate day);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

public Q_SLOTS:
    // Redraws from the shared state (page, format, selection, marks).
    void refresh();

private:
    QDate focused() const;
    QList<QDate> pageDays() const;
    bool selectable(QDate day) const;
    bool visibleDay(QDate day) const;
    QDate dayAt(const QPoint &pos) const;
    QRect gridRect() const;
    void turnPage(int step);
    void longPress();
    void moveSelection(int days);
    // Follows a drag at pos: the day under it and the hint; false when the
    // drag is no card's or pos is on no day it may go to.
    bool followDrag(const QMimeData *data, const QPoint &pos);
    void endDrag();

    calendarOperations &m_state;
    const Clock &m_clock;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_title;
    QPushButton *m_format;
    bool m_rangeMode = false;
    QTimer m_longPress;
    QDate m_pressedDay;
    QPoint m_pressPos;
    bool m_pressConsumed = false;
    QDate m_dropDay;
    QLabel *m_dropHint;
    QHash<QDate, schedule::DayMarks> m_marks; // of the shown days, made by refresh()
};
