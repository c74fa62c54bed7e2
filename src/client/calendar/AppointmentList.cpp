#include "AppointmentList.h"

#include "components/Theme.h"
#include "core/appointments/schedule.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

void EventListModel::follow(EventList *list)
{
    beginResetModel();
    if (m_list)
        disconnect(m_list, nullptr, this, nullptr);
    m_list = list;
    if (m_list) {
        connect(m_list, &EventList::changed, this, &EventListModel::reset);
        connect(m_list, &QObject::destroyed, this, &EventListModel::reset);
    }
    m_overlaps = schedule::overlapping(shown());
    endResetModel();
}

void EventListModel::reset()
{
    beginResetModel();
    // The list holds whole days (one, or a range of them), so an overlap
    // with another appointment of the day is one within the list.
    m_overlaps = schedule::overlapping(shown());
    endResetModel();
}

const QList<Event> &EventListModel::shown() const
{
    static const QList<Event> none;
    return m_list ? m_list->value() : none;
}

int EventListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_list ? 0 : int(m_list->value().size());
}

const Event *EventListModel::eventAt(int row) const
{
    if (!m_list || row < 0 || row >= m_list->value().size())
        return nullptr;
    return &m_list->value().at(row);
}

QString EventListModel::timeLine(const Event &event)
{
    return event.activities_hour.chopped(qMin<qsizetype>(3, event.activities_hour.size())) + QStringLiteral(" - Zeit: ")
           + event.activities_time;
}

QString EventListModel::spokenText(const Event &event, bool overlap)
{
    const bool exam = event.activity_type_name == QLatin1String("Pruefungsfahrt");
    const QString start = event.activities_hour.chopped(qMin<qsizetype>(3, event.activities_hour.size()));
    return QStringList{start + QStringLiteral(" Uhr"), event.activities_time + QStringLiteral(" Minuten"),
                       event.student_name, exam ? QStringLiteral("Prüfungsfahrt") : event.activity_type_name,
                       event.activity_payment == QLatin1String("1") ? QStringLiteral("bezahlt")
                                                                    : QStringLiteral("nicht bezahlt")}
               .join(QStringLiteral(", "))
           + (overlap ? QStringLiteral(", Überschneidung") : QString());
}

QVariant EventListModel::data(const QModelIndex &index, int role) const
{
    const Event *e = eventAt(index.row());
    if (!e)
        return {};
    switch (role) {
    case Qt::AccessibleTextRole:
        return spokenText(*e, overlaps(index.row()));
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString(e->student_name + QLatin1Char('\n') + timeLine(*e));
    default:
        return {};
    }
}

AppointmentCard::AppointmentCard(QWidget *window, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_window(window)
{ }

QPixmap AppointmentCard::examPicture(int height) const
{
    if (m_exam.height() != height) {
        const QPixmap source(theme::assetPath(QStringLiteral("icons/kelvra_exam_logo.png")));
        m_exam = source.isNull() ? QPixmap() : source.scaledToHeight(height, Qt::SmoothTransformation);
    }
    return m_exam;
}

QSize AppointmentCard::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int picture = m_window->height() * 6 / 100;
    const int text = option.fontMetrics.height() * 2 + 8;
    // No width of its own: the list makes every card as wide as its viewport.
    return QSize(0, std::max({text, picture, 30}) + 24);
}

void AppointmentCard::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const EventListModel *>(index.model());
    const Event *e = model->eventAt(index.row());
    if (!e)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(8, 4, -8, -4);
    p->fillRect(card, Qt::white);
    const bool overlap = model->overlaps(index.row());
    if (overlap) // a red edge on the left
        p->fillRect(QRect(card.left(), card.top(), 4, card.height()), theme::alert);
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(theme::primary, 1, Qt::DotLine));
        p->drawRect(card.adjusted(0, 0, -1, -1));
    }
    const QRect inner = card.adjusted(12, 8, -12, -8);

    // Right side, from the right edge: the picture or colour square, a gap of 10, the payment bar.
    int right = inner.right();
    if (e->activity_type_name == QLatin1String("Pruefungsfahrt")) {
        const QPixmap exam = examPicture(qMax(1, m_window->height() * 6 / 100));
        p->drawPixmap(right - exam.width() + 1, inner.center().y() - exam.height() / 2, exam);
        right -= exam.width();
    } else {
        const QRect square(right - 29, inner.center().y() - 15, 30, 30);
        p->fillRect(square, theme::getColor(e->activity_type_color).value_or(QColor(0x9E, 0x9E, 0x9E)));
        right -= 30;
    }
    right -= 10;
    const int barWidth = qMin(m_window->width() / 2, qMax(0, right - inner.left() - 80));
    const QRect bar(right - barWidth + 1, inner.center().y() - 15, barWidth, 30);
    p->fillRect(bar, e->activity_payment == QLatin1String("1") ? QColor(Qt::green) : QColor(Qt::red));

    const QRect text(inner.left(), inner.top(), bar.left() - inner.left() - 10, inner.height());
    p->setPen(Qt::black);
    QFont name = option.font;
    name.setPixelSize(15);
    p->setFont(name);
    const QFontMetrics fm(name);
    p->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                fm.elidedText(e->student_name, Qt::ElideRight, text.width()));
    QFont small = option.font;
    small.setPixelSize(13);
    p->setFont(small);
    p->setPen(QColor(0x42, 0x42, 0x42));
    const QRect second(text.left(), text.center().y() + 2, text.width(), text.height() / 2);
    const QString time = EventListModel::timeLine(*e);
    p->drawText(second, Qt::AlignLeft | Qt::AlignTop, time);
    if (overlap) {
        const int after = QFontMetrics(small).horizontalAdvance(time + QStringLiteral("  "));
        p->setPen(theme::alert);
        p->drawText(second.adjusted(after, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                    QFontMetrics(small).elidedText(QStringLiteral("Überschneidung"), Qt::ElideRight,
                                                   qMax(0, second.width() - after)));
    }
    p->restore();
}

AppointmentList::AppointmentList(QWidget *window, QWidget *parent)
    : PressableList(parent)
{
    setObjectName(QStringLiteral("appointmentList"));
    setAccessibleName(QStringLiteral("Termine"));
    setModel(&m_model);
    setItemDelegate(new AppointmentCard(window, this));
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Cards are as wide as the list and never scroll sideways; updateGeometries decides the vertical bar.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView#appointmentList { background: #F0F2F5; }"));
    setSpacing(0);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (!m_dragged)
            Q_EMIT cardTapped(index.row());
    });
    connect(this, &PressableList::entryPressed, this, &AppointmentList::cardTapped);
}

void AppointmentList::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && currentIndex().isValid()) {
        Q_EMIT cardTapped(currentIndex().row());
        return;
    }
    // The menu key and Shift+F10 open the current card's menu.
    if ((event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier))
        && currentIndex().isValid()) {
        openMenu(currentIndex().row(), visualRect(currentIndex()).center());
        return;
    }
    PressableList::keyPressEvent(event);
}

namespace {
const QString kCardType = QStringLiteral("application/x-kelvra-appointment");
}

QMimeData *AppointmentList::dragData(const QString &appointmentId)
{
    auto *data = new QMimeData;
    data->setData(kCardType, appointmentId.toUtf8());
    return data;
}

QString AppointmentList::draggedId(const QMimeData *data)
{
    return data && data->hasFormat(kCardType) ? QString::fromUtf8(data->data(kCardType)) : QString();
}

void AppointmentList::mousePressEvent(QMouseEvent *event)
{
    m_dragged = false;
    m_pressRow = -1;
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
        const QModelIndex index = indexAt(m_pressPos);
        m_pressRow = index.isValid() ? index.row() : -1;
    }
    PressableList::mousePressEvent(event);
}

void AppointmentList::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressRow >= 0 && !m_dragged && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        dragCard(m_pressRow);
        return;
    }
    PressableList::mouseMoveEvent(event);
}

void AppointmentList::dragCard(int row)
{
    const Event *event = m_model.eventAt(row);
    if (!event)
        return;
    m_dragged = true;
    const QString id = event->activities_id;
    auto *drag = new QDrag(this);
    drag->setMimeData(dragData(id));
    // The card's name and time go with the pointer, above and left of it,
    // so that the day under the pointer and the text beside it stay in sight.
    QRect card = visualRect(m_model.index(row));
    card.setWidth(qMin(card.width(), 260));
    const QPixmap picture = viewport()->grab(card);
    drag->setPixmap(picture);
    const QSize size = picture.deviceIndependentSize().toSize();
    drag->setHotSpot(QPoint(size.width() + 8, size.height() + 8));
    Q_EMIT dragStarted(id);
    // Runs until the drop, Escape or a release outside; the drop target
    // acts on a drop.
    drag->exec(Qt::MoveAction);
}

void AppointmentList::contextMenuEvent(QContextMenuEvent *event)
{
    const QPoint pos = viewport()->mapFrom(this, event->pos());
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(pos) : currentIndex();
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    openMenu(index.row(), event->reason() == QContextMenuEvent::Mouse ? pos : visualRect(index).center());
}

void AppointmentList::openMenu(int row, const QPoint &pos)
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("cardMenu"));
        m_menu->setAccessibleName(QStringLiteral("Termin"));
        QAction *move = m_menu->addAction(QStringLiteral("Verschieben…"));
        connect(move, &QAction::triggered, this, [this] { Q_EMIT moveRequested(m_menu->property("row").toInt()); });
    }
    m_menu->setProperty("row", row);
    // Ready for Return at once when opened from the keyboard.
    m_menu->setActiveAction(m_menu->actions().constFirst());
    m_menu->popup(viewport()->mapToGlobal(pos));
}

void AppointmentList::setRoomBelow(int pixels)
{
    m_roomBelow = pixels;
    updateGeometries();
}

void AppointmentList::updateGeometries()
{
    PressableList::updateGeometries();
    // Scrolled by pixels: the range reaches past the last card by the room.
    // Whether that overflows depends on heights alone (a card's height does
    // not follow the width, and the viewport's height does not follow the
    // vertical bar, there being no horizontal one), so the bar is decided
    // here once rather than left to come with the range: the base class sets
    // the range anew at every pass, and a bar that came and went with it
    // narrowed and widened the viewport, which laid the cards out again,
    // without end.
    const int content = model()->rowCount() > 0 ? contentsSize().height() + m_roomBelow : 0;
    const int overflow = std::max(0, content - viewport()->height());
    const Qt::ScrollBarPolicy bar = overflow > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != bar)
        setVerticalScrollBarPolicy(bar); // lays the viewport out again, which comes back here to the same answer
    verticalScrollBar()->setRange(0, overflow);
}
