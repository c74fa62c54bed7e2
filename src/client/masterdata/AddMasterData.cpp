/*
 * Builds a one-field add form for a master-data kind, sends its text through masterdata::add, and
 * shows the backend's refusal reason under the field. The title bar's save action and the button
 * both call add, which sends the text held at that moment. The kind is held by reference, so it
 * must outlive the screen. AddStudent and AddPlate only choose the kind and the object name.
 */
#include "AddMasterData.h"

#include "MasterDataOperations.h"
#include "components/FieldNote.h"
#include "components/FormWatch.h"
#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "shell/AppContext.h"
#include "shell/Navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddMasterData::AddMasterData(AppContext &app, const MasterDataKind &kind, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_kind(kind)
{
    page::makeWhite(this);

    auto *titleBar = new TitleBar(kind.addTitle);
    titleBar->setBack([this] { m_app.navigator.pop(this); });
    titleBar->addAction(theme::glyph::save, QStringLiteral("Speichern"), [this] { add(); });

    auto *field = new QLineEdit;
    field->setAccessibleName(kind.fieldLabel);
    field->setPlaceholderText(kind.fieldLabel);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9E9E9E; border-radius: 4px; padding: 8px; }"));
    m_note = new FieldNote(field);
    // textChanged keeps m_text equal to the field after every change, programmatic ones too, while
    // only user edits clear a shown refusal.
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { m_text = text; });
    // What was refused stays until the text changes.
    connect(field, &QLineEdit::textEdited, m_note, &FieldNote::clear);

    auto *button = new QPushButton(QStringLiteral("Hinzufügen"));
    button->setAccessibleName(button->text());
    button->setMinimumHeight(44);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; }").arg(theme::primary.name()));
    connect(button, &QPushButton::clicked, this, [this] { add(); });

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);
    auto *caption = new QLabel(kind.fieldLabel);
    caption->setBuddy(field);
    body->addWidget(caption);
    body->addWidget(field);
    body->addWidget(m_note);
    body->addWidget(button);
    body->addStretch(1);

    auto *layout = page::frame(this, titleBar);
    layout->addLayout(body, 1);
    setFocusProxy(field);
    new FormWatch(this); // Escape asks before it throws changes away
}

void AddMasterData::add()
{
    // The guarded pointer lets a reply that arrives after the screen is gone do nothing.
    QPointer<AddMasterData> self(this);
    // The text is copied so the refusal names what was sent, even if the field changes while the
    // request runs.
    const QString text = m_text;
    // Only a refusal or an acceptance touches the note; any other outcome leaves it as it was.
    masterdata::add(m_app, m_kind, text, this, [self, text](const AddOutcome &outcome) {
        if (!self)
            return;
        // The reason of a refusal, at the field; the message says to look there.
        if (outcome.kind == AddOutcome::Kind::Refused)
            self->m_note->showProblem(masterdata::refusalText(self->m_kind, outcome.why, text));
        else if (outcome.kind == AddOutcome::Kind::Accepted)
            self->m_note->clear();
    });
}

AddStudent::AddStudent(AppContext &app, QWidget *parent)
    : AddMasterData(app, studentsKind(), parent)
{
    setObjectName(QStringLiteral("addStudent"));
}

AddPlate::AddPlate(AppContext &app, QWidget *parent)
    : AddMasterData(app, platesKind(), parent)
{
    setObjectName(QStringLiteral("addPlate"));
}
