#include "Login.h"

#include "components/Page.h"
#include "components/Rounded.h"
#include "components/Theme.h"
#include "loginOperations.h"

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

Login::Login(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_logo(new QLabel)
    , m_topGap(new QWidget)
    , m_bottomGap(new QWidget)
    , m_nameField(new RoundedInputField(QStringLiteral("Nutzername"), theme::glyph::person,
                                        [this](const QString &text) { m_userName = text; }))
    , m_passwordField(
          new RoundedPasswordField(QStringLiteral("Passwort"), [this](const QString &text) { m_password = text; }))
    , m_button(new RoundedButton(
          QStringLiteral("ANMELDUNG"), [this] { loginOperations::login(m_app, m_userName, m_password, this); },
          theme::primary, Qt::white))
{
    setObjectName(QStringLiteral("login"));
    page::makeWhite(this);

    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setAccessibleName(QStringLiteral("kelvra"));

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("loginColumn"));
    // White by palette: a style sheet here would make every field below
    // work out its style anew when it is placed, on the way to the first frame.
    page::makeWhite(column);
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(m_topGap);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    for (QWidget *w : {static_cast<QWidget *>(m_nameField), static_cast<QWidget *>(m_passwordField),
                       static_cast<QWidget *>(m_button)}) {
        layout->addSpacing(10);
        layout->addWidget(w, 0, Qt::AlignHCenter);
        layout->addSpacing(10);
    }
    layout->addWidget(m_bottomGap);
    layout->addStretch(1);

    auto *scroll = page::scrolling(column);
    page::frame(this, nullptr)->addWidget(scroll);

    // Return in the password field signs in, as the button does.
    connect(m_passwordField->input(), &QLineEdit::returnPressed, m_button, &QPushButton::click);

    setFocusProxy(m_nameField->input());
}

void Login::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutForSize();
}

void Login::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutForSize();
}

void Login::layoutForSize()
{
    const int h = height();
    m_topGap->setFixedHeight(h * 2 / 100);
    m_bottomGap->setFixedHeight(h * 3 / 100);
    const int logoHeight = qMax(40, h * 30 / 100);
    // Only at the size it is shown with: a screen is resized once before it shows.
    if (isVisible() && m_logo->property("forHeight").toInt() != logoHeight) {
        // Decoded straight at the size shown (far cheaper than decoding the
        // full picture and scaling it down) on a worker thread: the screen's
        // first frame does not wait for the picture, which follows it. The
        // label keeps the picture's height meanwhile, so nothing moves.
        m_logo->setFixedHeight(logoHeight);
        QThreadPool::globalInstance()->start([logo = QPointer<QLabel>(m_logo), logoHeight,
                                              path = theme::assetPath(QStringLiteral("icons/kelvra.jpeg"))] {
            // By name: a reader left to guess loads every image plugin first.
            QImageReader reader(path, "jpeg");
            reader.setAutoDetectImageFormat(false);
            const QSize full = reader.size();
            if (!full.isValid() || full.height() <= 0)
                return;
            reader.setScaledSize(QSize(full.width() * logoHeight / full.height(), logoHeight));
            const QImage picture = reader.read();
            if (picture.isNull() || !logo)
                return;
            QMetaObject::invokeMethod(qApp, [logo, picture, logoHeight] {
                // Only the latest size counts (a resize may have asked again).
                if (logo && logo->property("forHeight").toInt() == logoHeight)
                    logo->setPixmap(QPixmap::fromImage(picture));
            });
        });
        m_logo->setProperty("forHeight", logoHeight);
    }
    m_nameField->fitTo(width());
    m_passwordField->fitTo(width());
    m_button->fitTo(width());
}
