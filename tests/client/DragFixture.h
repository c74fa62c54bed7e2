#pragma once
// Dragging a card of the calendar's list onto a day of the month view: real
// mouse events on the card up to the start of its drag, then the drag's
// enter, move and drop events delivered to the month view as the platform
// would (the offscreen platform runs no drag of its own).

#include "app/MyApp.h"
#include "calendar/AppointmentList.h"
#include "calendar/CalendarView.h"
#include "calendar/Home.h"
#include "components/Sheet.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace school {

// Presses the card at row and moves the mouse beyond the drag distance:
// the id its drag carries ("" when no drag began).
inline QString pickUp(MyApp &window, int row)
{
    AppointmentList *list = window.findChild<Home *>()->appointmentList();
    QSignalSpy started(list, &AppointmentList::dragStarted);
    const QPoint from = list->visualRect(list->model()->index(row, 0)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(list->viewport(), from + QPoint(0, 4 * QApplication::startDragDistance()));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, from + QPoint(0, 4 * QApplication::startDragDistance()));
    return started.isEmpty() ? QString() : started.first().first().toString();
}

// What the platform sends the month view while a card is dragged over day
// and dropped there (or, with drop false, dragged away again).
inline void dragOver(CalendarView *view, const QString &id, QDate day, bool drop = true, QString *hint = nullptr)
{
    std::unique_ptr<QMimeData> data(AppointmentList::dragData(id));
    const QPoint at = view->dayRect(day).center();
    QDragEnterEvent enter(at - QPoint(3, 3), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(view, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(view, &move);
    if (hint)
        *hint = view->dropHint()->isVisible() && view->dropDay() == day ? view->dropHint()->text() : QString();
    if (drop) {
        QDropEvent dropped(at, Qt::MoveAction, data.get(), Qt::NoButton, {});
        QApplication::sendEvent(view, &dropped);
    } else {
        QDragLeaveEvent leave;
        QApplication::sendEvent(view, &leave);
    }
}

// The in-window dialog called name that is shown, or null.
inline Sheet *visibleSheet(MyApp &window, const char *name)
{
    for (Sheet *sheet : window.findChildren<Sheet *>(QLatin1String(name)))
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}
} // namespace school
