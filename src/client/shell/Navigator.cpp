/*
 * Keeps a stack of named entries over the window's QStackedWidget. Routes map names to builders;
 * push, replace and pushAndRemoveAll build screens through them, while pushPage and pushDialog
 * take ready-made ones. Pages are added to the stacked widget, but dialogs never are. Every change
 * ends in showTop, which brings the topmost page forward, opens the dialogs above it, hides those
 * below, focuses the top entry and emits currentChanged. Entries hold QPointers, so a widget
 * deleted elsewhere leaves a null entry that the loops skip. Removed widgets are always freed with
 * deleteLater.
 */
#include "Navigator.h"

#include <QTimer>

Navigator::Navigator(QStackedWidget &pages, QObject *parent)
    : QObject(parent)
    , m_pages(pages)
{ }

void Navigator::addRoute(const QString &name, Builder builder)
{
    // QHash::insert overwrites, so a second builder under the same name replaces the first.
    m_routes.insert(name, std::move(builder));
}

QWidget *Navigator::push(const QString &name, const QVariant &arg)
{
    // An unknown name leaves the stack untouched and returns nullptr.
    const auto it = m_routes.constFind(name);
    if (it == m_routes.cend())
        return nullptr;
    // The built widget is deleted by this class once it leaves the stack. If pushDialog refuses a
    // dialog, this still returns the pointer, although that widget is already scheduled for
    // deletion.
    QWidget *screen = (*it)(arg);
    // A dialog stacks under its own title, as one pushed directly does.
    if (auto *dialog = qobject_cast<QDialog *>(screen))
        pushDialog(dialog, dialog->accessibleName().isEmpty() ? name : dialog->accessibleName());
    else
        pushPage(screen, name);
    return screen;
}

void Navigator::pushPage(QWidget *page, const QString &name)
{
    Entry entry{name, page, false};
    m_stack.append(entry);
    // The page must be in the stacked widget before showTop calls setCurrentWidget on it.
    place(entry);
    showTop();
}

void Navigator::pushDialog(QDialog *dialog, const QString &name)
{
    // One dialog at a time: while one is open, only its own controls may open
    // another over it (a question it asks); anything behind it may not.
    if (QWidget *open = openDialog()) {
        const QWidget *focused = open->window()->focusWidget();
        // When no widget has focus, focused is null, which counts as outside the open dialog, so
        // the new dialog is refused.
        if (focused != open && !open->isAncestorOf(focused)) {
            dialog->hide();
            dialog->deleteLater();
            // The refused one may have taken the focus on its way.
            QTimer::singleShot(0, open, [open] {
                const QWidget *now = open->window()->focusWidget();
                if (now != open && !open->isAncestorOf(now))
                    open->setFocus();
            });
            return;
        }
    }
    Entry entry{name, dialog, true};
    // A dialog is only appended to the stack and never placed in the stacked widget; showTop opens
    // it.
    m_stack.append(entry);
    // A dialog closed by the user (Escape, a tap outside, its own buttons)
    // leaves the stack like any popped screen.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // The dialog may already have left the stack. Unlike pop, this path can remove the last
        // entry.
        const qsizetype i = indexOf(dialog);
        if (i >= 0) {
            const Entry e = m_stack.takeAt(i);
            // It is closing already, so it is only freed, not passed to discard.
            e.widget->deleteLater();
            showTop();
        }
    });
    showTop();
}

QWidget *Navigator::replace(QWidget *screen, const QString &name, const QVariant &arg)
{
    const auto it = m_routes.constFind(name);
    if (it == m_routes.cend())
        return nullptr;
    // Given stack [A, B, C], replace(B) picks index 1, replace(nullptr) or an unknown screen picks
    // 2, and an empty stack gives -1, so the new entry is appended.
    qsizetype i = screen ? indexOf(screen) : -1;
    if (i < 0)
        i = m_stack.size() - 1;
    QWidget *fresh = (*it)(arg);
    // A dialog built here skips pushDialog: it gets no finished handler and no
    // one-dialog-at-a-time check.
    Entry entry{name, fresh, qobject_cast<QDialog *>(fresh) != nullptr};
    if (i < 0) {
        m_stack.append(entry);
    } else {
        // The old entry is copied out before its slot is overwritten, so discard still has it.
        const Entry old = m_stack.at(i);
        m_stack[i] = entry;
        discard(old);
    }
    place(entry);
    showTop();
    return fresh;
}

QWidget *Navigator::pushAndRemoveAll(const QString &name, const QVariant &arg)
{
    const auto it = m_routes.constFind(name);
    if (it == m_routes.cend())
        return nullptr;
    QWidget *fresh = (*it)(arg);
    // std::exchange empties the stack but keeps the old entries. The new entry is placed before
    // the old ones are discarded.
    const QList<Entry> old = std::exchange(m_stack, {});
    Entry entry{name, fresh, qobject_cast<QDialog *>(fresh) != nullptr};
    m_stack.append(entry);
    place(entry);
    for (const Entry &e : old)
        discard(e);
    showTop();
    return fresh;
}

void Navigator::pop(QWidget *screen)
{
    // The bottom entry always stays: with [Home] alone, pop does nothing.
    if (m_stack.size() <= 1)
        return;
    const qsizetype i = screen ? indexOf(screen) : m_stack.size() - 1;
    // A screen that is not on the stack is ignored.
    if (i < 0)
        return;
    const Entry e = m_stack.takeAt(i);
    discard(e);
    showTop();
}

QWidget *Navigator::openDialog() const
{
    // Only a visible dialog at the very top counts. A page on top, or a dialog not yet opened,
    // gives nullptr.
    if (m_stack.isEmpty() || !m_stack.last().dialog)
        return nullptr;
    QWidget *top = m_stack.last().widget;
    return top && top->isVisible() ? top : nullptr;
}

QWidget *Navigator::current() const
{
    // Returns nullptr when the top entry's widget has been deleted elsewhere.
    return m_stack.isEmpty() ? nullptr : m_stack.last().widget.data();
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    // Entries whose widget is gone keep their name here, while screens() skips them, so the two
    // lists can differ in length.
    for (const Entry &e : m_stack)
        names << e.name;
    return names;
}

QList<QWidget *> Navigator::screens() const
{
    QList<QWidget *> out;
    for (const Entry &e : m_stack)
        if (e.widget)
            out << e.widget.data();
    return out;
}

void Navigator::place(const Entry &entry)
{
    // Dialogs float over the window and never enter the stacked widget.
    if (!entry.dialog && entry.widget)
        m_pages.addWidget(entry.widget);
}

void Navigator::discard(const Entry &entry)
{
    if (!entry.widget)
        return;
    if (entry.dialog) {
        auto *dialog = static_cast<QDialog *>(entry.widget.data());
        // Detaching the handler from pushDialog stops this dialog from removing a stack entry
        // later.
        disconnect(dialog, &QDialog::finished, this, nullptr);
        dialog->hide();
    } else {
        m_pages.removeWidget(entry.widget);
    }
    // Deletion is deferred, so a screen may pop itself from inside its own button handler.
    entry.widget->deleteLater();
}

void Navigator::showTop()
{
    // The topmost page fills the window; dialogs above it show, dialogs
    // below it wait hidden.
    qsizetype topPage = -1;
    // For [page A, dialog D1, page B, dialog D2], topPage becomes 2, D1 is hidden and D2 is
    // opened. With no page, topPage stays -1 and every dialog opens.
    for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
        if (!m_stack.at(i).dialog) {
            topPage = i;
            break;
        }
    }
    if (topPage >= 0 && m_stack.at(topPage).widget)
        m_pages.setCurrentWidget(m_stack.at(topPage).widget);
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        const Entry &e = m_stack.at(i);
        if (e.dialog && e.widget) {
            if (i > topPage)
                static_cast<QDialog *>(e.widget.data())->open();
            else
                e.widget->hide();
        }
    }
    // Focus goes to the top entry, which may be a dialog rather than a page.
    if (QWidget *top = current())
        top->setFocus();
    // This is emitted on every call, even when the top entry did not change.
    Q_EMIT currentChanged(current());
}

qsizetype Navigator::indexOf(QWidget *screen) const
{
    // Compares pointers only, so a null screen matches an entry whose widget has been deleted.
    for (qsizetype i = 0; i < m_stack.size(); ++i)
        if (m_stack.at(i).widget == screen)
            return i;
    return -1;
}
