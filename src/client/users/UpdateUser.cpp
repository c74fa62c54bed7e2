#include "UpdateUser.h"

#include "UserForm.h"
#include "components/FormWatch.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "updateUserOperations.h"
#include "userRules.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kBadId = QStringLiteral("Die Benutzernummer ist ungültig.");
}

UpdateUser::UpdateUser(AppContext &app, const User &user, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_form(new UserForm(QStringLiteral("Aktualisieren von Benutzerinformationen")))
    , m_userId(users::readId(user.user_id))
{
    setObjectName(QStringLiteral("updateUser"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);

    m_form->nameField()->setText(user.user_name);
    showStoredType(user.user_type_id);
    connect(&app.config, &Config::changed, this, [this, typeId = user.user_type_id] {
        if (m_form->listsArrived())
            showStoredType(typeId);
    });

    TitleBar *bar = m_form->titleBar();
    bar->setBack([this] { m_app.navigator.pop(this); });
    bar->addAction(theme::glyph::save, QStringLiteral("Speichern"), [this] { save(); });
    bar->addAction(theme::glyph::remove, QStringLiteral("Löschen"), [this] { remove(); });
    connect(m_form->passwordField(), &QLineEdit::textChanged, this, [this](const QString &text) { m_password = text; });
    connect(m_form->typeField(), &QComboBox::activated, this, [this](int index) {
        m_typeId = users::typeById(config::defaultConfig.userType.value_or(QList<UserType>()),
                                   m_form->typeField()->itemText(index));
    });
    connect(m_form->addButton(QStringLiteral("Hinzufügen")), &QPushButton::clicked, this, [this] { save(); });
    connect(m_form->addButton(QStringLiteral("Löschen")), &QPushButton::clicked, this, [this] { remove(); });
    setFocusProxy(m_form);
    new FormWatch(this); // Escape asks before it throws changes away
}

void UpdateUser::showStoredType(const QString &typeId)
{
    // A type id that names no entry leaves the drop-down empty until a type is chosen.
    const std::optional<int> index = users::startIndex(typeId, m_form->typeField()->count());
    m_form->typeField()->setCurrentIndex(index.value_or(-1));
    if (index)
        m_typeId = *index + 1;
}

void UpdateUser::save()
{
    if (!m_userId) {
        m_app.messenger.show(kBadId);
        return;
    }
    if (m_form->typeField()->count() == 0) {
        m_app.messenger.show(QStringLiteral("Keine Benutzertypen verfügbar."));
        return;
    }
    if (!m_typeId) {
        m_app.messenger.show(QStringLiteral("Bitte wählen Sie einen Benutzertyp."));
        return;
    }
    update(*m_userId, m_form->nameField()->text(), m_password, *m_typeId);
}

void UpdateUser::remove()
{
    if (!m_userId) {
        m_app.messenger.show(kBadId);
        return;
    }
    deleteUser(*m_userId);
}

void UpdateUser::update(int userId, const QString &userName, const QString &password, int typeId)
{
    updateUserOperations::updateUser(m_app, QString::number(userId), userName, QString::number(typeId), password, this);
}

void UpdateUser::deleteUser(int userId)
{
    updateUserOperations::deleteUser(m_app, QString::number(userId), this);
}
