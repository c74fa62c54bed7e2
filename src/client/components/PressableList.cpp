/*
 * Gives a list view an accessibility tree in which each model row is a list item whose press
 * action emits entryPressed. The constructor installs a factory once per process, and the factory
 * answers PressableList objects with a ListAccessible. ListAccessible creates an EntryAccessible
 * per row on demand and keeps it. An entry holds only the list and a row number and reads the
 * model on each query. currentChanged announces the current entry while the list lacks focus.
 */
#include "PressableList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

namespace {
// An entry is identified by its row, not by a persistent index: after rows are removed, a kept
// entry at or beyond rowCount reports itself invalid.
class EntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryAccessible(PressableList *list, int row)
        : m_list(list)
        , m_row(row)
    { }
    // The QPointer becomes null when the list is destroyed, which is why the queries below check
    // isValid or m_list first.
    bool isValid() const override { return m_list && m_list->model() && m_row < m_list->model()->rowCount(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        const QModelIndex entry = index();
        const QString spoken = entry.data(Qt::AccessibleTextRole).toString();
        return spoken.isEmpty() ? entry.data(Qt::DisplayRole).toString() : spoken;
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_list->visualRect(index());
        // visualRect is in viewport coordinates, while assistive technology expects screen
        // coordinates, so the mapping goes through the viewport rather than the list.
        return QRect(m_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.invisible = !m_list->isVisible();
        s.focusable = true;
        s.focused = m_list->hasFocus() && m_list->currentIndex() == index();
        // An entry scrolled out of the viewport is flagged offscreen but stays reachable as a
        // child.
        s.offscreen = !m_list->viewport()->rect().intersects(m_list->visualRect(index()));
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // The press emits the same signal a tap does, and does nothing for a row that no longer
        // exists.
        if (name == pressAction() && isValid())
            Q_EMIT m_list->entryPressed(m_row);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QModelIndex index() const { return m_list->model()->index(m_row, m_list->modelColumn()); }

    QPointer<PressableList> m_list;
    int m_row;
};

// The entries as children; they are made when first asked for and kept
// while the list lives (an entry reads its row afresh each time).
class ListAccessible final : public QAccessibleWidget {
public:
    explicit ListAccessible(PressableList *list)
        : QAccessibleWidget(list, QAccessible::List)
    { }
    ~ListAccessible() override
    {
        // The entries were registered in child(), so they are released through the registry by
        // their unique id rather than deleted directly.
        for (QAccessibleInterface *entry : std::as_const(m_entries))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(entry));
    }
    int childCount() const override
    {
        const auto *model = list()->model();
        return model ? model->rowCount() : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Creates every missing entry up to index, so an entry's position in m_entries always
        // equals its row; asking first for child 3 creates rows 0 to 3.
        while (m_entries.size() <= index) {
            auto *entry = new EntryAccessible(list(), int(m_entries.size()));
            QAccessible::registerAccessibleInterface(entry);
            m_entries.append(entry);
        }
        return m_entries.at(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int i = int(m_entries.indexOf(const_cast<QAccessibleInterface *>(child)));
        // An entry kept from a longer model sits beyond childCount and is reported as -1; an
        // unknown interface gives -1 from indexOf and passes through unchanged.
        return i < childCount() ? i : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The coordinates arrive in screen terms; mapping them into the viewport matches the
        // system indexAt uses.
        const QPoint local = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex at = list()->indexAt(local);
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    PressableList *list() const { return static_cast<PressableList *>(widget()); }
    mutable QList<QAccessibleInterface *> m_entries;
};

QAccessibleInterface *pressableListFactory(const QString &className, QObject *object)
{
    // The factory is asked about every object; returning null for all others leaves them to the
    // other factories.
    if (className == QLatin1String("PressableList") && object && object->isWidgetType())
        return new ListAccessible(static_cast<PressableList *>(object));
    return nullptr;
}
} // namespace

PressableList::PressableList(QWidget *parent)
    : QListView(parent)
{
    // A function-local static performs the install only at the first construction, so the factory
    // is added once per process.
    static const bool factoryInstalled = (QAccessible::installFactory(pressableListFactory), true);
    Q_UNUSED(factoryInstalled);
}

void PressableList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    // A suggestion list moves its current entry while the keyboard stays in
    // its field: the toolkit tells only about a focused list's entries, so
    // the entry is announced here.
    if (QAccessible::isActive() && !hasFocus() && isVisible() && current.isValid()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // Naming the child row lets the accessibility layer reach the entry through
        // ListAccessible::child.
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}
