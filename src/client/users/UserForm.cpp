/*
 * Builds the user form shared by the add and edit screens. The constructor stacks a captioned name
 * field, a masked password field and a type drop-down in a white column, ends the column with a
 * stretch, and wraps it in a scroll area under the title bar. addButton relies on that stretch
 * being the last item in m_column. listsArrived fills m_type later when the user-type names were
 * not loaded yet at construction.
 */
#include "UserForm.h"

#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/config/Config.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kFieldStyle = QStringLiteral("border: 1px solid #9E9E9E; border-radius: 4px; padding: 8px;"
                                           " font-size: 15px; background: white;");

// Makes a caption for a field, with the field as its buddy, so the caption's mnemonic moves focus
// to that field.
QLabel *caption(const QString &text, QWidget *field)
{
    auto *label = new QLabel(text);
    label->setBuddy(field);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(theme::primary.name()));
    return label;
}
} // namespace

UserForm::UserForm(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_titleBar(new TitleBar(title))
    , m_name(new QLineEdit)
    , m_password(new QLineEdit)
    , m_type(new QComboBox)
    , m_column(new QVBoxLayout)
{
    page::makeWhite(this);

    m_name->setAccessibleName(QStringLiteral("Nutzername"));
    m_name->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(kFieldStyle));

    m_password->setAccessibleName(QStringLiteral("Passwort"));
    m_password->setEchoMode(QLineEdit::Password);
    // The character is read from the style sheet, so it is set there.
    m_password->setStyleSheet(QStringLiteral("QLineEdit { %1 lineedit-password-character: 8226; }").arg(kFieldStyle));

    m_type->setAccessibleName(QStringLiteral("Benutzertyp"));
    m_type->setPlaceholderText(QString());
    // config::publicuserType may still be empty here; listsArrived adds the names once they
    // arrive.
    m_type->addItems(config::publicuserType);
    m_type->setMinimumHeight(38);
    QFont typeFont = m_type->font();
    typeFont.setPixelSize(15);
    m_type->setFont(typeFont);

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("userFormColumn"));
    column->setStyleSheet(QStringLiteral("QWidget#userFormColumn { background: white; }"));
    column->setLayout(m_column);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(6);
    // The order of this list is the order of the fields on screen.
    const QList<std::pair<QString, QWidget *>> fields = {{QStringLiteral("Nutzername"), m_name},
                                                         {QStringLiteral("Passwort"), m_password},
                                                         {QStringLiteral("Benutzertyp"), m_type}};
    for (const auto &[label, field] : fields) {
        m_column->addWidget(caption(label, field));
        m_column->addWidget(field);
        // Each field, the last one included, gets 10 px of space after it, so buttons added later
        // sit apart from the drop-down.
        m_column->addSpacing(10);
    }
    // This stretch must stay the last item, because addButton inserts at count() - 1.
    m_column->addStretch(1);

    auto *scroll = page::scrolling(column);

    auto *layout = page::frame(this, m_titleBar);
    layout->addWidget(scroll, 1);

    // Focus given to the form goes to the name field.
    setFocusProxy(m_name);
}

QPushButton *UserForm::addButton(const QString &label)
{
    // Once inserted into m_column, the button belongs to the column widget; callers only connect
    // to its clicked signal.
    auto *button = new QPushButton(label);
    button->setAccessibleName(label);
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 4px; font-size: 15px; }"
                                         "QPushButton:focus { border: 2px solid #D0E3FF; }")
                              .arg(theme::primary.name()));
    // Before the closing stretch.
    m_column->insertWidget(m_column->count() - 1, button);
    return button;
}

bool UserForm::listsArrived()
{
    // Returns false if the drop-down already has entries, so items are never added twice, or if
    // there are still no names to add. For example, when three names were added in the
    // constructor, count() is 3 and nothing changes.
    if (m_type->count() > 0 || config::publicuserType.isEmpty())
        return false;
    m_type->addItems(config::publicuserType);
    return true;
}
