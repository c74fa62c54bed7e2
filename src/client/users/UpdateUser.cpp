/*
 * Form screen for changing or deleting one user. The constructor fills in the name and type, and
 * keeps m_shown as the base whose version each request carries. save and remove check their input,
 * then update and deleteUser send the request with a stale callback. askStale compares the
 * backend's current record with m_shown and opens the stale dialog: reload adopts the current
 * record, while force adopts only its version and repeats the same request. A QPointer to this
 * guards every deferred callback.
 */
#include "UpdateUser.h"

#include "UserForm.h"
#include "components/FormWatch.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/staleWarning.h"
#include "updateUserOperations.h"
#include "userRules.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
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
    , m_shown(user)
{
    setObjectName(QStringLiteral("updateUser"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);

    m_form->nameField()->setText(user.user_name);
    // The stored type is shown now and again after every config change for which listsArrived
    // returns true.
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
    // The checks run in a fixed order: a bad id, then an empty type list, then no type chosen.
    // Each shows one message.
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
    QPointer<UpdateUser> self(this);
    // The retry captures the values typed at the first attempt, not whatever the fields hold when
    // the force button is pressed.
    updateUserOperations::updateUser(
        m_app, QString::number(userId), userName, QString::number(typeId), password, this, m_shown.version,
        [self, userId, userName, password, typeId](const StaleChange &stale) {
            if (self)
                self->askStale(stale, QStringLiteral("Trotzdem speichern"), [self, userId, userName, password, typeId] {
                    if (self)
                        self->update(userId, userName, password, typeId);
                });
        });
}

void UpdateUser::deleteUser(int userId)
{
    QPointer<UpdateUser> self(this);
    // Deletion carries m_shown.version too, so a record changed elsewhere is refused as stale.
    updateUserOperations::deleteUser(m_app, QString::number(userId), this, m_shown.version,
                                     [self, userId](const StaleChange &stale) {
                                         if (self)
                                             self->askStale(stale, QStringLiteral("Trotzdem löschen"), [self, userId] {
                                                 if (self)
                                                     self->deleteUser(userId);
                                             });
                                     });
}

namespace {
QString typeName(const QString &typeId)
{
    for (const UserType &type : config::defaultConfig.userType.value_or(QList<UserType>()))
        if (type.user_type_id == typeId)
            return type.user_type_name;
    // An id that matches no configured type is shown as the raw id.
    return typeId;
}
} // namespace

void UpdateUser::askStale(const StaleChange &stale, const QString &force, std::function<void()> retry)
{
    User current;
    // When the reply has no string user_id, the shown id is used.
    current.user_id = stale.current.value(QStringLiteral("user_id")).toString(m_shown.user_id);
    current.user_name = stale.current.value(QStringLiteral("user_name")).toString();
    current.user_type_id = stale.current.value(QStringLiteral("user_type_id")).toString();
    current.version = stale.version;
    QStringList differences;
    // Only the name and the type are compared; the password never appears among the differences.
    if (current.user_name != m_shown.user_name)
        differences.append(QStringLiteral("Nutzername: %1 → %2").arg(m_shown.user_name, current.user_name));
    if (current.user_type_id != m_shown.user_type_id)
        differences.append(
            QStringLiteral("Benutzertyp: %1 → %2").arg(typeName(m_shown.user_type_id), typeName(current.user_type_id)));
    QPointer<UpdateUser> self(this);
    staleWarning::ask(
        m_app, this, stale, differences, force,
        [self, current] {
            if (!self)
                return;
            // The form shows the user as it is now; a typed password stays.
            self->m_shown = current;
            self->m_form->nameField()->setText(current.user_name);
            self->showStoredType(current.user_type_id);
        },
        [self, retry = std::move(retry), version = stale.version] {
            if (!self)
                return;
            // Only the version is adopted, and the other fields of m_shown keep their old values.
            // The retry then resends the same request against the new version.
            self->m_shown.version = version;
            retry();
        });
}
