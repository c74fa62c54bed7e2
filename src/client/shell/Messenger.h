#pragma once

#include <QLabel>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <functional>

class QPushButton;

// One message on display: a one-line bar that an accessibility client sees
// as an alert named by the message. It exists only while its message shows.
class MessageBar final : public QLabel {
    Q_OBJECT
public:
    MessageBar(const QString &text, QWidget *window);
    // The bar's one action (a button at its right end), nullptr when none.
    QPushButton *action() const { return m_action; }
    void setAction(QPushButton *button) { m_action = button; }

private:
    QPushButton *m_action = nullptr;
};

// The one-line message bar at the bottom of the main window. Messages queue:
// each is shown for a few seconds, then the next one. The bar belongs to the
// window, so a message outlives the screen that showed it; it never covers
// the shown screen's floating "+" button.
class Messenger final : public QObject {
    Q_OBJECT
public:
    // window: where the bar appears, over its bottom edge; it owns the bars.
    explicit Messenger(QWidget *window);

    void show(const QString &text);
    // A message with one action (e.g. "Rückgängig") that stays for ms; the
    // action runs at most once, when pressed while the message shows.
    void offer(const QString &text, const QString &actionText, std::function<void()> action, int ms = 10000);
    // Work under way ("Wird verschoben …"): shows until endPending(text) or
    // until any other message is shown, which takes its place at once.
    void showPending(const QString &text);
    // The work is over: its message goes, shown or queued.
    void endPending(const QString &text);
    // The message on display, "" when none.
    QString current() const { return m_bar ? m_bar->text() : QString(); }
    // The bar of the message on display, nullptr when none.
    MessageBar *bar() const { return m_bar; }
    void setDisplayMs(int ms) { m_displayMs = ms; }
    // Lays the bar over the bottom edge of the window, above everything
    // else but a floating button of the shown screen, which it ends beside.
    // The window calls it when its size or its shown screen changes.
    void place();

Q_SIGNALS:
    void shown(const QString &text);

private:
    // Shows the next message when none is on display, or when the one on
    // display only tells of work under way.
    void advance();
    void showNext();
    void removeBar();

    QWidget *m_window;
    QPointer<MessageBar> m_bar;
    struct Message {
        QString text;
        QString actionText;
        std::function<void()> action;
        int ms = 0; // 0: the display time
        bool pending = false; // stays until ended or replaced
    };
    QQueue<Message> m_queue;
    bool m_pendingShown = false; // the bar tells of work under way
    QTimer m_timer;
    int m_displayMs = 4000;
};
