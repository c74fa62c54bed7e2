/*
 * Queues message texts and shows them one at a time over the bottom of the parent widget. A
 * single-shot timer hides each after m_displayMs, then shows the next, so a new message waits
 * while one is on display.
 */
#include "Messenger.h"

#include <QAccessible>

Messenger::Messenger(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("messenger"));
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    setMargin(14);
    setStyleSheet(QStringLiteral("QLabel#messenger { background: #323232; color: white; font-size: 14px; }"));
    hide();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QLabel::hide();
        showNext();
    });
}

void Messenger::show(const QString &text)
{
    m_queue.enqueue(text);
    if (!m_timer.isActive())
        showNext();
}

void Messenger::showNext()
{
    if (m_queue.isEmpty())
        return;
    const QString text = m_queue.dequeue();
    setText(text);
    setAccessibleName(text);
    place();
    // Qualified because Messenger::show(const QString &) hides the base show().
    QLabel::show();
    raise();
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    m_timer.start(m_displayMs);
    Q_EMIT shown(text);
}

void Messenger::place()
{
    // Without a parent the geometry stays as it was.
    if (QWidget *area = parentWidget()) {
        const int h = sizeHint().height();
        setGeometry(0, area->height() - h, area->width(), h);
    }
}
