#include "Messenger.h"

#include "components/FloatingButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <algorithm>

namespace {
// Between the bar's right end and a floating button beside it.
constexpr int kButtonGap = 8;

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
    m_queue.enqueue({text, {}, {}, 0});
    advance();
}

void Messenger::offer(const QString &text, const QString &actionText, std::function<void()> action, int ms)
{
    m_queue.enqueue({text, actionText, std::move(action), ms});
    advance();
}

void Messenger::showPending(const QString &text)
{
    m_queue.enqueue({text, {}, {}, 0, true});
    advance();
}

void Messenger::endPending(const QString &text)
{
    m_queue.removeIf([&](const Message &m) { return m.pending && m.text == text; });
    if (m_pendingShown && m_bar && m_bar->text() == text) {
        removeBar();
        showNext();
    }
}

void Messenger::advance()
{
    if (m_pendingShown && m_bar && !m_queue.isEmpty()) {
        removeBar();
        showNext();
    } else if (!m_bar) {
        showNext();
    }
}

void Messenger::showNext()
{
    if (m_queue.isEmpty())
        return;
    // Work under way waits behind the messages that follow it: it would give
    // way to them at once.
    const auto next = std::find_if(m_queue.cbegin(), m_queue.cend(), [](const Message &m) { return !m.pending; });
    const Message message = m_queue.takeAt(next == m_queue.cend() ? 0 : next - m_queue.cbegin());
    m_pendingShown = message.pending;
    const QString text = message.text;
    m_bar = new MessageBar(text, m_window);
    if (message.action) {
        auto *row = new QHBoxLayout(m_bar);
        row->setContentsMargins(0, 0, 8, 0);
        row->addStretch(1);
        auto *button = new QPushButton(message.actionText, m_bar);
        button->setAccessibleName(message.actionText);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: #80CBC4; font-weight: bold; font-size: 14px;"
                                             " border: none; padding: 4px 8px; }"));
        row->addWidget(button);
        m_bar->setAction(button);
        QPointer<MessageBar> bar = m_bar;
        connect(button, &QPushButton::clicked, this, [this, button, bar, action = message.action] {
            button->setEnabled(false); // once
            // The bar goes after the click has been handled.
            QTimer::singleShot(0, this, [this, bar, action] {
                if (bar != m_bar)
                    return;
                m_timer.stop();
                removeBar();
                action();
                advance();
            });
        });
    }
    place();
    // Announced as a new object of the window, shown, and as an alert.
    QAccessibleEvent created(m_bar.data(), QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    m_bar->show();
    QAccessibleEvent alert(m_bar.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    if (message.pending)
        m_timer.stop();
    else
        m_timer.start(message.ms > 0 ? message.ms : m_displayMs);
    Q_EMIT shown(text);
}

void Messenger::removeBar()
{
    m_pendingShown = false;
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
    QRect bar(0, m_window->height() - h, m_window->width(), h);
    // A floating button of the shown screen stays where it is and free to
    // press (a second "+" right after a change): the bar ends left of it.
    for (const FloatingButton *button : m_window->findChildren<FloatingButton *>()) {
        if (!button->isVisible())
            continue;
        const QRect at(button->mapTo(m_window, QPoint(0, 0)), button->size());
        if (at.bottom() >= bar.top() && at.top() <= bar.bottom())
            bar.setRight(std::min(bar.right(), at.left() - kButtonGap - 1));
    }
    m_bar->setGeometry(bar);
    m_bar->raise();
}
