/*
 * A sheet for the logged-in instructor's calendar subscription: it shows whether one exists, makes
 * a new address and ends the subscription. Every request goes through calendarFeed::send. Every
 * reply passes through take, which alone sets m_subscribed, the state line and whether "Abo
 * beenden" is enabled. Each reply callback holds the sheet as a QPointer and does nothing once the
 * sheet is gone. The address and its QR code appear only after a successful renewal, and a
 * successful revoke removes them again.
 */
#include "CalendarSubscription.h"

#include "components/Theme.h"
#include "core/backend/Backend.h"
#include "core/calendar/calendarFeed.h"
#include "core/platform/QrCode.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("Kalender abonnieren");
const QString kRevokeQuestion = QStringLiteral("Abo beenden?");

// The failure's message, with why when the server said it.
QString failureText(const QString &failure, const calendarFeed::Outcome &outcome)
{
    using Kind = calendarFeed::Outcome::Kind;
    // No connection adds its own sentence to the failure text.
    if (outcome.kind == Kind::Unreachable)
        return failure + QStringLiteral(" Keine Verbindung zum Server.");
    // Only the server error "not allowed" becomes the permission sentence; any other refusal keeps
    // the bare failure text.
    if (outcome.kind == Kind::Refused && outcome.error == u"not allowed")
        return failure + QStringLiteral(" Keine Berechtigung.");
    return failure;
}
} // namespace

// The instructor id is read once here, and every request of this sheet uses it.
CalendarSubscription::CalendarSubscription(AppContext &app, QWidget *window)
    : Sheet(window, kTitle)
    , m_app(app)
    , m_instructor(app.loginState.currentId())
    , m_state(new QLabel(QStringLiteral("Wird geladen …")))
    , m_addressBox(new QWidget)
    , m_address(new QLineEdit)
    , m_copy(new QPushButton(QStringLiteral("Kopieren")))
    , m_code(new QLabel)
{
    setObjectName(QStringLiteral("calendarSubscription"));
    setPanelWidth(420);

    m_state->setObjectName(QStringLiteral("subscriptionState"));
    m_state->setWordWrap(true);
    // setState keeps the accessible name equal to the text from here on.
    m_state->setAccessibleName(m_state->text());
    body()->addWidget(m_state);

    auto *hint = new QLabel(QStringLiteral("Die Adresse wird nur einmal angezeigt. Wer sie kennt, sieht die Termine."));
    hint->setWordWrap(true);
    hint->setAccessibleName(hint->text());
    auto *column = new QVBoxLayout(m_addressBox);
    column->setContentsMargins(0, 8, 0, 0);
    auto *line = new QHBoxLayout;
    m_address->setReadOnly(true);
    m_address->setAccessibleName(QStringLiteral("Adresse"));
    m_copy->setIcon(theme::icon(theme::glyph::copy, theme::primary, 18));
    m_copy->setAccessibleName(m_copy->text());
    m_copy->setAutoDefault(false);
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QPushButton::clicked, this, &CalendarSubscription::copy);
    line->addWidget(m_address, 1);
    line->addWidget(m_copy);
    m_code->setObjectName(QStringLiteral("subscriptionCode"));
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setAccessibleName(QStringLiteral("QR-Code der Adresse"));
    m_code->setAccessibleDescription(QStringLiteral("Die Adresse steht als Text darüber."));
    column->addWidget(hint);
    column->addLayout(line);
    column->addWidget(m_code);
    // Stays hidden until a renewal returns an address.
    m_addressBox->hide();
    body()->addWidget(m_addressBox);

    addButton(QStringLiteral("Neue Adresse"), [this] { renew(); });
    m_revoke = addButton(QStringLiteral("Abo beenden"), [this] { askRevoke(); });
    // Enabled only by take, once a reply says a subscription exists.
    m_revoke->setEnabled(false);
    addButton(QStringLiteral("Schließen"), [this] { reject(); });
}

void CalendarSubscription::open(AppContext &app, QWidget *window)
{
    auto *dialog = new CalendarSubscription(app, window);
    app.navigator.pushDialog(dialog, kTitle);
    // The first request goes out after the sheet is pushed; until its reply the label reads "Wird
    // geladen …".
    dialog->showState();
}

QString CalendarSubscription::stateText(bool subscribed, const QDateTime &created)
{
    if (!subscribed)
        return QStringLiteral("Kein Abo");
    // The creation time is shown in local time as day.month.year, hours:minutes, followed by
    // "Uhr".
    return QStringLiteral("Abonniert seit ") + created.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"))
           + QStringLiteral(" Uhr");
}

void CalendarSubscription::setState(const QString &text)
{
    m_state->setText(text);
    m_state->setAccessibleName(text);
}

// Returns true only for Done. A refused token shows nothing here; any other failure shows its
// message. In both cases state, flag and button stay as they were.
bool CalendarSubscription::take(const calendarFeed::Outcome &outcome, const QString &failure)
{
    if (outcome.kind == calendarFeed::Outcome::Kind::TokenRefused)
        return false; // the login screen takes over
    if (outcome.kind != calendarFeed::Outcome::Kind::Done) {
        m_app.messenger.show(failureText(failure, outcome));
        return false;
    }
    m_subscribed = outcome.subscribed;
    setState(stateText(outcome.subscribed, outcome.created));
    m_revoke->setEnabled(m_subscribed);
    return true;
}

void CalendarSubscription::showState()
{
    QPointer<CalendarSubscription> self(this);
    calendarFeed::send(
        m_app.backend, m_instructor, calendarFeed::Action::Show, this, [self](const calendarFeed::Outcome &outcome) {
            // Any failure, a refused token included, replaces the loading text so it does not stay
            // on screen.
            if (self && !self->take(outcome, QStringLiteral("Der Stand des Abos konnte nicht geladen werden.")))
                self->setState(QStringLiteral("Stand des Abos unbekannt"));
        });
}

void CalendarSubscription::renew()
{
    QPointer<CalendarSubscription> self(this);
    // Read before the request, because take overwrites m_subscribed with the reply; the message
    // must tell whether an older address was replaced.
    const bool replaced = m_subscribed;
    calendarFeed::send(
        m_app.backend, m_instructor, calendarFeed::Action::Renew, this,
        [self, replaced](const calendarFeed::Outcome &outcome) {
            if (!self || !self->take(outcome, QStringLiteral("Die neue Adresse konnte nicht erstellt werden.")))
                return;
            // The full address is built from the backend's endpoints and the returned path, then
            // percent-encoded.
            self->showAddress(
                calendarFeed::address(self->m_app.backend.endpoints(), outcome.path).toString(QUrl::FullyEncoded));
            self->m_app.messenger.show(replaced
                                           ? QStringLiteral("Neue Adresse erstellt. Die alte Adresse gilt nicht mehr.")
                                           : QStringLiteral("Neue Adresse erstellt."));
        });
}

void CalendarSubscription::showAddress(const QString &address)
{
    m_address->setText(address);
    // Shows the start of a long address instead of its end.
    m_address->setCursorPosition(0);
    const QImage code = qr::image(address, 4);
    m_code->setPixmap(QPixmap::fromImage(code));
    m_addressBox->setVisible(true);
}

void CalendarSubscription::copy()
{
    // Does nothing when no address is shown, as before a renewal or after a revoke.
    if (m_address->text().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_address->text());
    m_app.messenger.show(QStringLiteral("Adresse kopiert."));
}

void CalendarSubscription::askRevoke()
{
    // The confirmation is its own sheet on the window, not a part of this one.
    auto *sheet = new Sheet(window(), kRevokeQuestion, Sheet::Backdrop::Stays);
    sheet->setObjectName(QStringLiteral("confirmRevoke"));
    auto *text = new QLabel(QStringLiteral("Die Adresse funktioniert danach nicht mehr; abonnierte Kalender "
                                           "erhalten keine Termine mehr."));
    text->setWordWrap(true);
    text->setAccessibleName(text->text());
    sheet->body()->addWidget(text);
    QPointer<CalendarSubscription> self(this);
    sheet->addButton(QStringLiteral("Abbrechen"), [sheet] { sheet->reject(); });
    sheet->addButton(QStringLiteral("Abo beenden"), [sheet, self] {
        // The confirmation closes first. The request then goes out only if the subscription sheet
        // still exists.
        sheet->accept();
        if (self)
            self->revoke();
    });
    m_app.navigator.pushDialog(sheet, kRevokeQuestion);
}

void CalendarSubscription::revoke()
{
    QPointer<CalendarSubscription> self(this);
    calendarFeed::send(m_app.backend, m_instructor, calendarFeed::Action::Revoke, this,
                       [self](const calendarFeed::Outcome &outcome) {
                           // On success take has already set "Kein Abo" and disabled the button;
                           // what remains is to remove the address.
                           if (!self || !self->take(outcome, QStringLiteral("Das Abo konnte nicht beendet werden.")))
                               return;
                           // The address shown no longer works.
                           self->m_address->clear();
                           self->m_code->clear();
                           self->m_addressBox->hide();
                           self->m_app.messenger.show(QStringLiteral("Abo beendet."));
                       });
}
