/*
 * Builds the rounded login controls on one shared container: a frame with the field background and
 * corner radius, whose horizontal layout the subclasses reuse through layout(). The input and
 * password fields put an icon and a borderless line edit into that row and pass every text change
 * to an optional callback. The password field switches its echo mode and input hints in apply().
 * The button takes the same radius and is pressed by Return and Enter. fitTo gives both 80% of a
 * width, with a floor of 120 pixels.
 */
#include "Rounded.h"

#include "Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {
QString radius()
{
    return QString::number(theme::cornerRadius);
}

QLineEdit *makeInput(const QString &hint, bool password = false)
{
    auto *input = new QLineEdit;
    input->setPlaceholderText(hint);
    // There is no label widget, so the hint also names the field for assistive technology.
    input->setAccessibleName(hint);
    input->setFrame(false);
    input->setMinimumHeight(38);
    // Set once: the password character is taken only when the style changes.
    input->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; font-size: 15px;"
                       " selection-background-color: %1; %2 }")
            .arg(theme::primary.name(), password ? QStringLiteral("lineedit-password-character: 8226;") : QString()));
    return input;
}

QLabel *makeIcon(char16_t glyph)
{
    auto *label = new QLabel;
    label->setPixmap(theme::icon(glyph, theme::primary).pixmap(24, 24));
    label->setFixedSize(24, 24);
    return label;
}
} // namespace

TextFieldContainer::TextFieldContainer(QWidget *inner, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("textFieldContainer"));
    setStyleSheet(QStringLiteral("QFrame#textFieldContainer { background: %1; border-radius: %2px; }")
                      .arg(theme::fieldBackground.name(), radius()));
    // Tall enough for the corner radius to round the ends fully.
    setMinimumHeight(2 * theme::cornerRadius);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 5, 20, 5);
    if (inner)
        layout->addWidget(inner);
}

void TextFieldContainer::fitTo(int screenWidth)
{
    // A width of 400 gives 400*8/10 = 320, while 100 gives 80, which is raised to 120. Multiplying
    // before dividing keeps integer math from losing the fraction.
    setFixedWidth(qMax(120, screenWidth * 8 / 10));
}

RoundedInputField::RoundedInputField(const QString &hint, char16_t iconGlyph,
                                     std::function<void(const QString &)> onChanged, QWidget *parent)
    : TextFieldContainer(nullptr, parent)
    , m_input(makeInput(hint))
{
    // The base constructor built this QHBoxLayout and, given a null inner, left it empty, so the
    // cast holds and the row starts empty.
    auto *row = static_cast<QHBoxLayout *>(layout());
    row->setSpacing(16);
    row->addWidget(makeIcon(iconGlyph));
    row->addWidget(m_input, 1);
    // An empty std::function is accepted; the lambda calls it only when it is set.
    connect(m_input, &QLineEdit::textChanged, this, [onChanged = std::move(onChanged)](const QString &text) {
        if (onChanged)
            onChanged(text);
    });
}

RoundedPasswordField::RoundedPasswordField(const QString &hint, std::function<void(const QString &)> onChanged,
                                           QWidget *parent)
    : TextFieldContainer(nullptr, parent)
    , m_input(makeInput(hint, true))
    , m_eye(new QToolButton)
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    row->setSpacing(16);
    row->addWidget(makeIcon(theme::glyph::lock));
    row->addWidget(m_input, 1);
    row->addWidget(m_eye);
    m_eye->setIcon(theme::icon(theme::glyph::visibility, theme::primary));
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setAccessibleName(QStringLiteral("Passwort anzeigen"));
    m_eye->setToolTip(m_eye->accessibleName());
    m_eye->setFocusPolicy(Qt::TabFocus);
    m_eye->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Each tap flips the state and reapplies the echo mode and the hints.
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_hidden = !m_hidden;
        apply();
    });
    connect(m_input, &QLineEdit::textChanged, this, [onChanged = std::move(onChanged)](const QString &text) {
        if (onChanged)
            onChanged(text);
    });
    // Runs once, so the field starts in the hidden state that m_hidden holds.
    apply();
}

void RoundedPasswordField::apply()
{
    m_input->setEchoMode(m_hidden ? QLineEdit::Password : QLineEdit::Normal);
    // A hidden password offers no completion or prediction from the platform.
    m_input->setInputMethodHints(m_hidden ? (Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText)
                                          : Qt::ImhNone);
}

RoundedButton::RoundedButton(const QString &label, std::function<void()> onPressed, const QColor &background,
                             const QColor &labelColor, QWidget *parent)
    : QPushButton(label, parent)
{
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // A height of twice the radius makes the ends full semicircles, as in the container.
    setFixedHeight(2 * theme::cornerRadius);
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                 " padding: 0 40px; font-size: 15px; }"
                                 "QPushButton:focus { border: 2px solid %2; }")
                      .arg(background.name(), labelColor.name(), radius()));
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
}

void RoundedButton::keyPressEvent(QKeyEvent *event)
{
    // Outside a dialog a push button leaves Return to its window; this one is
    // the screen's action, so the key that submits a form presses it.
    const bool submit = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so that bit is masked out; Shift+Return or Ctrl+Return
    // fall through to the default handling.
    if (submit && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        // Accepting stops the key from reaching the window after the click.
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void RoundedButton::fitTo(int screenWidth)
{
    setFixedWidth(qMax(120, screenWidth * 8 / 10));
}
