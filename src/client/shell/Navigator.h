#pragma once

#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <functional>

// A stack of named routes over the window's page stack. Pages fill the
// window; a dialog stays on the stack under a page pushed on top of it and
// shows again when that page closes.
class Navigator final : public QObject {
    Q_OBJECT
public:
    // Builds the screen of a route; arg is the route argument (may be null).
    using Builder = std::function<QWidget *(const QVariant &arg)>;

    explicit Navigator(QStackedWidget &pages, QObject *parent = nullptr);

    void addRoute(const QString &name, Builder builder);

    // Each returns the new screen, or nullptr for an unknown route. A route's
    // dialog is stacked under its accessible name (its title) when it has one.
    QWidget *push(const QString &name, const QVariant &arg = {});
    // Puts a ready-made page on top (a screen opened directly, not by name).
    void pushPage(QWidget *page, const QString &name);
    // Shows a dialog on top; it leaves the stack when it is closed. While a
    // dialog is open on top, a further one is refused (and deleted) unless
    // the focus is inside the open one, i.e. the open one asks it.
    void pushDialog(QDialog *dialog, const QString &name);
    // Replaces screen (or the top when screen is gone) by the route; the
    // screens below stay.
    QWidget *replace(QWidget *screen, const QString &name, const QVariant &arg = {});
    // Opens the route and removes every other screen.
    QWidget *pushAndRemoveAll(const QString &name, const QVariant &arg = {});
    // Closes screen (the top one when null) and shows the one below. The last
    // screen never closes.
    void pop(QWidget *screen = nullptr);

    QWidget *current() const;
    // The dialog open on top of the stack, if any.
    QWidget *openDialog() const;
    QStringList routeNames() const; // bottom first
    QList<QWidget *> screens() const; // pages and dialogs on the stack, bottom first
    bool canPop() const { return m_stack.size() > 1; }

Q_SIGNALS:
    // The screen on top changed.
    void currentChanged(QWidget *screen);

private:
    struct Entry {
        QString name;
        QPointer<QWidget> widget;
        bool dialog = false;
    };

    void place(const Entry &entry);
    void discard(const Entry &entry);
    void showTop();
    qsizetype indexOf(QWidget *screen) const;

    QStackedWidget &m_pages;
    QHash<QString, Builder> m_routes;
    QList<Entry> m_stack;
};
