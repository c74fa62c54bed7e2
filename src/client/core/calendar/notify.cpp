/*
 * Polls the backend's change counter on a timer and reports each new value once through
 * counterMoved. The value stays pending until settle() says whether the reload it caused
 * succeeded. Every poll reply, readable or not, also goes to answered(), which counts polls in a
 * row that got no answer and emits connectionChanged when connected() flips.
 */
#include "notify.h"

#include "core/backend/Backend.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>

notify::notify(Backend &backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
{
    m_timer.setInterval(5000);
    connect(&m_timer, &QTimer::timeout, this, &notify::check);
}

void notify::stream()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void notify::check()
{
    // The reply can arrive after this object is destroyed, and the guard then makes the callback
    // do nothing.
    QPointer<notify> self(this);
    m_backend.postWithToken(
        m_backend.endpoints().apiCheck,
        [](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}};
        },
        [self](const Reply &reply) {
            if (!self)
                return;
            // This is counted before any content check, so a reached reply with an empty or
            // refused body still resets the unanswered count.
            self->answered(reply.reached);
            if (!reply.isOk() || !reply.json.isArray() || reply.json.toArray().isEmpty())
                return;
            if (replies::isInvalidToken(reply))
                return;
            QString text;
            if (!replies::textMember(replies::firstObject(reply), QStringLiteral("value"), &text))
                return;
            static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
            bool ok = false;
            const qint64 value = text.toLongLong(&ok, 10);
            // Both checks must pass. The pattern rejects anything but an optional sign and digits,
            // and ok rejects digit runs outside the qint64 range.
            if (!decimal.match(text).hasMatch() || !ok)
                return;
            // A value equal to the last settled one, or one already being reloaded, is not
            // reported again. After settle(value, false), m_pending is cleared and m_lastValue is
            // unchanged, so the next poll that reads the same value emits it again.
            if (self->m_lastValue == value || self->m_pending == value)
                return;
            self->m_pending = value;
            Q_EMIT self->counterMoved(value);
        },
        Backend::Parse::Json, m_pollTimeoutMs);
}

void notify::settle(qint64 value, bool loaded)
{
    if (m_pending != value)
        return; // a newer counter is under way
    m_pending.reset();
    if (loaded)
        m_lastValue = value;
}

void notify::answered(bool reached)
{
    const bool before = connected();
    // The count is clamped at the limit so it cannot grow without bound. With limit 2, the second
    // unreached poll in a row turns connected() false, and one reached poll resets the count to 0
    // and turns it true again.
    m_unanswered = reached ? 0 : std::min(m_unanswered + 1, unansweredLimit);
    if (connected() != before)
        Q_EMIT connectionChanged(connected());
}
