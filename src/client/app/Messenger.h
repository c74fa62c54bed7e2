#pragma once

#include <QLabel>
#include <QQueue>
#include <QTimer>

// The one-line message bar at the bottom of the main window. Messages queue:
// each is shown for a few seconds, then the next one. The bar belongs to the
// window, so a message outlives the screen that showed it.
class Messenger final : public QLabel {
    Q_OBJECT
public:
    explicit Messenger(QWidget *parent = nullptr);

    void show(const QString &text);
    // The message on display, "" when none.
    QString current() const { return isVisible() ? text() : QString(); }
    void setDisplayMs(int ms) { m_displayMs = ms; }
    // Lays the bar over the bottom edge of its parent.
    void place();

Q_SIGNALS:
    void shown(const QString &text);

private:
    void showNext();

    QQueue<QString> m_queue;
    QTimer m_timer;
    int m_displayMs = 4000;
};
