/*
 * Form screen for creating a user, wrapped around a UserForm. Field signals copy the name,
 * password and chosen type into members, and both the save action and the "Hinzufügen" button hand
 * those members to addUserOperations::addUser. The back action pops this screen from the
 * navigator. Config changes refill the form's lists.
 */
#include "AddUser.h"

#include "UserForm.h"
#include "addUserOperations.h"
#include "components/FormWatch.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "userRules.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddUser::AddUser(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_form(new UserForm(QStringLiteral("Nutzer Hinzufügen")))
{
    setObjectName(QStringLiteral("addUser"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);

    m_form->titleBar()->setBack([this] { m_app.navigator.pop(this); });
    m_form->titleBar()->addAction(theme::glyph::save, QStringLiteral("Speichern"), [this] { save(); });
    // Only edits update m_userName, so an untouched field keeps the default.
    connect(m_form->nameField(), &QLineEdit::textChanged, this, [this](const QString &text) { m_userName = text; });
    connect(m_form->passwordField(), &QLineEdit::textChanged, this, [this](const QString &text) { m_password = text; });
    // activated fires only for a user's choice. The type is looked up by the item's text, and a
    // failed lookup keeps the previous m_type.
    connect(m_form->typeField(), &QComboBox::activated, this, [this](int index) {
        const std::optional<int> type = users::typeByPosition(config::publicuserType,
                                                              m_form->typeField()->itemText(index));
        if (type)
            m_type = QString::number(*type);
    });
    connect(m_form->addButton(QStringLiteral("Hinzufügen")), &QPushButton::clicked, this, [this] { save(); });
    // Each config change makes the form refill its lists.
    connect(&app.config, &Config::changed, m_form, &UserForm::listsArrived);
    setFocusProxy(m_form);
    new FormWatch(this); // Escape asks before it throws changes away
}

void AddUser::save()
{
    // Without user types there is no type to create the user with.
    if (config::publicuserType.isEmpty()) {
        m_app.messenger.show(QStringLiteral("Keine Benutzertypen verfügbar."));
        return;
    }
    addUserOperations::addUser(m_app, m_userName, m_password, m_type, this);
}
