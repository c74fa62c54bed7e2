#include "Messenger.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
// A message bar is an alert for assistive technology (a plain label would
// be static text that a screen reader does not announce).
class MessageBarAccessible final : public QAccessibleWidget {
public:
    explicit MessageBarAccessible(MessageBar *bar)
        : QAccessibleWidget(bar, QAccessible::AlertMessage)
    { }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const MessageBar *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *messageBarAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("MessageBar") && object && object->isWidgetType())
        return new MessageBarAccessible(static_cast<MessageBar *>(object));
    return nullptr;
}
} // namespace

MessageBar::MessageBar(const QString &text, QWidget *window)
    : QLabel(text, window)
{
    setObjectName(QStringLiteral("messenger"));
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    setMargin(14);
    setStyleSheet(QStringLiteral("QLabel#messenger { background: #323232; color: white; font-size: 14px; }"));
    setAccessibleName(text);
}

Messenger::Messenger(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    static const bool factoryInstalled = (QAccessible::installFactory(messageBarAccessible), true);
    Q_UNUSED(factoryInstalled);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        removeBar();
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
    m_bar = new MessageBar(text, m_window);
    place();
    // Announced as a new object of the window, shown, and as an alert.
    QAccessibleEvent created(m_bar.data(), QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    m_bar->show();
    QAccessibleEvent alert(m_bar.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    m_timer.start(m_displayMs);
    Q_EMIT shown(text);
}

void Messenger::removeBar()
{
    if (!m_bar)
        return;
    m_bar->hide();
    QAccessibleEvent destroyed(m_bar.data(), QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&destroyed);
    delete m_bar.data();
}

void Messenger::place()
{
    if (!m_bar)
        return;
    const int h = m_bar->sizeHint().height();
    m_bar->setGeometry(0, m_window->height() - h, m_window->width(), h);
    m_bar->raise();
}
