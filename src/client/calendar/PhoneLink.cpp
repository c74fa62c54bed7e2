/*
 * Builds a sheet that shows the address of the server's phone view twice: as read-only text with a
 * "Kopieren" button, and as a QR code. The address comes from the backend's login endpoint: its
 * query is dropped and its path becomes "/m/". One string feeds the text field, the clipboard and
 * the QR image, so all three always agree. open() builds a new sheet and hands it to the navigator
 * as a dialog under the sheet's title.
 */
#include "PhoneLink.h"

#include "components/Theme.h"
#include "core/backend/Backend.h"
#include "core/platform/QrCode.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString kTitle = QStringLiteral("Auf dem Handy öffnen");
} // namespace

PhoneLink::PhoneLink(AppContext &app, QWidget *window)
    : Sheet(window, kTitle)
    , m_address(new QLineEdit)
    , m_code(new QLabel)
{
    setObjectName(QStringLiteral("phoneLink"));
    setPanelWidth(420);
    // The address is encoded once here. The copy lambda captures it by value, so later changes to
    // the field do not change what gets copied.
    const QString address = PhoneLink::address(app.backend.endpoints()).toString(QUrl::FullyEncoded);

    auto *hint = new QLabel(QStringLiteral("Die Termine der nächsten 7 Tage auf dem Handy: den Code mit der Kamera "
                                           "scannen oder die Adresse im Browser öffnen und dort anmelden."));
    hint->setWordWrap(true);
    hint->setAccessibleName(hint->text());
    body()->addWidget(hint);

    auto *line = new QHBoxLayout;
    m_address->setReadOnly(true);
    m_address->setAccessibleName(QStringLiteral("Adresse"));
    m_address->setText(address);
    // Sets the cursor back to the start, so a long address shows its scheme and host rather than
    // its end.
    m_address->setCursorPosition(0);
    auto *copy = new QPushButton(QStringLiteral("Kopieren"));
    copy->setIcon(theme::icon(theme::glyph::copy, theme::primary, 18));
    copy->setAccessibleName(copy->text());
    // Keeps the button from becoming the default button when it has focus, so Enter in the sheet
    // does not copy.
    copy->setAutoDefault(false);
    copy->setCursor(Qt::PointingHandCursor);
    // app is captured by reference, so the AppContext must outlive the sheet.
    connect(copy, &QPushButton::clicked, this, [&app, address] {
        QGuiApplication::clipboard()->setText(address);
        app.messenger.show(QStringLiteral("Adresse kopiert."));
    });
    line->addWidget(m_address, 1);
    line->addWidget(copy);
    body()->addLayout(line);

    m_code->setObjectName(QStringLiteral("phoneLinkCode"));
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setAccessibleName(QStringLiteral("QR-Code der Adresse"));
    m_code->setAccessibleDescription(QStringLiteral("Die Adresse steht als Text darüber."));
    m_code->setPixmap(QPixmap::fromImage(qr::image(address, 4)));
    body()->addWidget(m_code);

    addButton(QStringLiteral("Schließen"), [this] { reject(); });
}

void PhoneLink::open(AppContext &app, QWidget *window)
{
    app.navigator.pushDialog(new PhoneLink(app, window), kTitle);
}

QUrl PhoneLink::address(const url &endpoints)
{
    QUrl view = endpoints.apiLogin;
    view.setQuery(QString());
    view.setPath(QStringLiteral("/m/"));
    return view;
}
