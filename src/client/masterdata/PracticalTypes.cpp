/*
 * Shows one checkbox per appointment type held in the default configuration's activity types, and
 * sends each click to the backend at once. draw rebuilds the whole scroll content from those
 * lists, on construction and on every Config::changed. save sends the new value; on acceptance it
 * writes the value into the held lists through keep and notifies the config, and on any other
 * outcome it redraws so that the ticks fall back to the held values.
 */
#include "PracticalTypes.h"

#include "components/Page.h"
#include "components/TitleBar.h"
#include "core/backend/Backend.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace {
const QString kTick = QStringLiteral("zählt als praktische Ausbildung");
const QString kFailed = QStringLiteral("Die Einstellung wurde nicht gespeichert.");

// The type's setting in the lists held, until the next fetch brings the server's.
void keep(const QString &id, bool practical)
{
    // Before the first fetch there are no types to update; the next fetch brings the server's
    // value anyway.
    if (!config::defaultConfig.activityType)
        return;
    for (ActivityType &type : *config::defaultConfig.activityType)
        if (type.activity_type_id == id)
            type.activity_type_practical = practical ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

PracticalTypes::PracticalTypes(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_titleBar(new TitleBar(QStringLiteral("Praktische Ausbildung")))
    , m_scroll(page::scrolling())
{
    setObjectName(QStringLiteral("practicalTypes"));
    page::makeWhite(this);
    m_titleBar->setBack([this] { m_app.navigator.pop(this); });
    auto *layout = page::frame(this, m_titleBar);
    layout->addWidget(m_scroll, 1);
    // Connected before the first draw, so a fetch that finishes later replaces the "not loaded"
    // text with the ticks.
    connect(&m_app.config, &Config::changed, this, &PracticalTypes::draw);
    draw();
}

QString PracticalTypes::tickName(const QString &typeName)
{
    return typeName + QStringLiteral(": ") + kTick;
}

void PracticalTypes::draw()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);

    const auto &types = config::defaultConfig.activityType;
    if (!types) {
        auto *waiting = new QLabel(QStringLiteral("Die Terminarten sind noch nicht geladen."));
        waiting->setAccessibleName(waiting->text());
        column->addWidget(waiting);
    } else {
        auto *intro = new QLabel(QStringLiteral("Termine dieser Arten zählen zu den höchstens 495 Minuten "
                                                "praktischer Ausbildung am Tag."));
        intro->setWordWrap(true);
        intro->setAccessibleName(intro->text());
        column->addWidget(intro);
        for (const ActivityType &type : *types) {
            auto *name = new QLabel(type.activity_type_name);
            name->setStyleSheet(QStringLiteral("font-weight: bold; padding-top: 8px;"));
            name->setAccessibleName(type.activity_type_name);
            auto *tick = new QCheckBox(kTick);
            tick->setAccessibleName(tickName(type.activity_type_name));
            // Only the exact text "0" reads as unticked; any other text, such as "1", shows a
            // tick.
            tick->setChecked(type.activity_type_practical != u"0");
            connect(tick, &QCheckBox::clicked, this,
                    [this, id = type.activity_type_id, typeName = type.activity_type_name](bool checked) {
                        save(id, typeName, checked);
                    });
            column->addWidget(name);
            column->addWidget(tick, 0, Qt::AlignLeft);
        }
    }
    column->addStretch(1);
    // The previous content goes with deleteLater, so a redraw reached from an event of one of its
    // widgets does not delete them while they are still handling it.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(body);
}

void PracticalTypes::save(const QString &id, const QString &name, bool practical)
{
    // done is shared by the two reply callbacks: accepted sets it, and settled reads it to choose
    // between the success path and the failure path.
    auto done = std::make_shared<bool>(false);
    // The reply may arrive after the screen has closed; self then turns null and the redraw is
    // skipped, while app, held by reference, is still used for the message.
    QPointer<PracticalTypes> self(this);
    AppContext &app = m_app;
    const QString value = practical ? QStringLiteral("1") : QStringLiteral("0");
    app.backend.sendChange(
        app.backend.endpoints().apiUpdateActivityType,
        [id, value](const QString &token) {
            return FormFields{{QStringLiteral("token"), token},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("activity_type_practical"), value}};
        },
        this, Backend::TokenCheck::Handle,
        {.accepted = [done](const QJsonObject &) { *done = true; },
         .settled =
             [&app, self, done, id, name, practical](const Reply &reply) {
                 // On an invalid token nothing is kept, notified or shown here.
                 if (replies::isInvalidToken(reply))
                     return; // the login screen takes over
                 if (*done) {
                     // This client's screens count with it at once; the
                     // server's change counter makes every client reload
                     // the lists.
                     keep(id, practical);
                     app.config.notify();
                     app.messenger.show(name
                                        + (practical
                                               ? QStringLiteral(" zählt jetzt als praktische Ausbildung.")
                                               : QStringLiteral(" zählt jetzt nicht als praktische Ausbildung.")));
                     return;
                 }
                 // why starts with a space so it can follow kFailed directly, giving e.g. "Die
                 // Einstellung wurde nicht gespeichert. Keine Berechtigung."; any other error
                 // leaves why empty and kFailed stands alone.
                 QString why;
                 if (!reply.reached)
                     why = QStringLiteral(" Keine Verbindung zum Server.");
                 else if (reply.json.toObject().value(QStringLiteral("error")) == QStringLiteral("not allowed"))
                     why = QStringLiteral(" Keine Berechtigung.");
                 else if (reply.json.toObject().value(QStringLiteral("error")) == QStringLiteral("not found"))
                     why = QStringLiteral(" Diese Terminart gibt es nicht mehr.");
                 app.messenger.show(kFailed + why);
                 // Without this the checkbox would keep the state the user clicked, although
                 // nothing was saved.
                 if (self)
                     self->draw(); // the ticks as the lists hold them
             }});
}
