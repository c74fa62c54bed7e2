#pragma once

#include "components/PressableList.h"
#include "core/appointments/Event.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>

class QMenu;
class QMimeData;

// The appointments of the selection as list rows; the list is the shared
// observable one, so the rows follow it.
class EventListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Follows list (and forgets the previous one).
    void follow(EventList *list);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const Event *eventAt(int row) const;
    // The appointments shown (empty when the list follows none).
    const QList<Event> &shown() const;
    // Whether the appointment of row overlaps another of its instructor that day.
    bool overlaps(int row) const { return m_overlaps.value(row, false); }

    // The card's two lines: the student, then "08:30 - Zeit: 45".
    static QString timeLine(const Event &event);
    // What a screen reader says for a card: what a sighted user reads from
    // it, the payment bar, the exam picture and the overlap mark included.
    static QString spokenText(const Event &event, bool overlap = false);

private:
    void reset();

    QPointer<EventList> m_list;
    QList<bool> m_overlaps;
};

// Paints one appointment as a white card: name and time on the left; the
// paid (green) or unpaid (red) bar, then the exam picture or the type colour.
class AppointmentCard final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit AppointmentCard(QWidget *window, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPixmap examPicture(int height) const;

    QWidget *m_window;
    mutable QPixmap m_exam;
};

// The scrolling list of cards on the list background colour.
class AppointmentList final : public PressableList {
    Q_OBJECT
public:
    explicit AppointmentList(QWidget *window, QWidget *parent = nullptr);
    EventListModel &events() { return m_model; }
    // Room below the last card, in pixels, into which the list scrolls, so
    // that what floats over its lower edge never covers a card.
    void setRoomBelow(int pixels);

    // A dragged card carries its appointment's id in a type of our own.
    static QMimeData *dragData(const QString &appointmentId);
    // The id a drag carries, "" when it is no card's.
    static QString draggedId(const QMimeData *data);

    // The open card menu, nullptr when none was opened yet.
    QMenu *cardMenu() const { return m_menu; }

Q_SIGNALS:
    // A card was tapped (or chosen with Enter): its position in the list.
    void cardTapped(int position);
    // A card was pressed and moved beyond the drag distance: its drag begins.
    void dragStarted(const QString &appointmentId);
    // "Verschieben…" was chosen in a card's menu.
    void moveRequested(int position);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void updateGeometries() override;

private:
    void dragCard(int row);
    // The card's menu ("Verschieben…") at pos in the viewport.
    void openMenu(int row, const QPoint &pos);

    QPoint m_pressPos;
    int m_pressRow = -1;
    QMenu *m_menu = nullptr;
    bool m_dragged = false; // since the last press: its release is no tap
    EventListModel m_model;
    int m_roomBelow = 0;
};
