/*
 * A QTimer owned by this object fires every 5000 ms once stream() has started it, and each tick
 * runs check(). check() posts the token to the check endpoint and reads the "value" member as a
 * whole number. When that number differs from the last one stored, the number is stored and the
 * calendar is reloaded through Home::getEvents with no screen. Because nothing is stored at the
 * start, the first readable value always triggers a reload.
 */
#include "notify.h"

#include "Home.h"
#include "app/AppContext.h"
#include "backend/Backend.h"

#include <QJsonArray>
#include <QRegularExpression>

notify::notify(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(5000);
}

void notify::stream(AppContext &app)
{
    // This guard keeps the timeout from being connected a second time, which would run two checks
    // per tick.
    if (m_timer.isActive())
        return;
    connect(&m_timer, &QTimer::timeout, this, [this, &app] { check(app); });
    m_timer.start();
}

void notify::check(AppContext &app)
{
    app.backend.postWithToken(
        app.backend.endpoints().apiCheck,
        [](const QString &token) {
            return FormFields{{QStringLiteral("token"), token}};
        },
        [this, &app](const Reply &reply) {
            // Failed, non-array or empty replies are ignored silently; the next tick simply asks
            // again.
            if (!reply.isOk() || !reply.json.isArray() || reply.json.toArray().isEmpty())
                return;
            if (replies::isInvalidToken(reply))
                return;
            QString text;
            if (!replies::textMember(replies::firstObject(reply), QStringLiteral("value"), &text))
                return;
            // The pattern allows only an optional sign followed by digits, so "12 " or "0x1F" are
            // rejected. toLongLong additionally fails for values that do not fit in a qint64.
            static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
            bool ok = false;
            const qint64 value = text.toLongLong(&ok, 10);
            if (!decimal.match(text).hasMatch() || !ok)
                return;
            if (m_lastValue == value)
                return;
            m_lastValue = value;
            // m_lastValue is updated before the reload starts, so a reload that fails is not
            // retried until the counter changes again.
            Home::getEvents(app, nullptr);
        });
}
