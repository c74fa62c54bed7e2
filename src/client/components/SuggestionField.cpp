#include "SuggestionField.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QStringListModel>

QStringList suggestionsFor(const QStringList &names, const QString &typed)
{
    QStringList out;
    for (const QString &name : names)
        if (name.startsWith(typed, Qt::CaseInsensitive))
            out.append(name);
    return out;
}

SuggestionField::SuggestionField(const QString &label, std::function<QStringList()> names, QWidget *parent)
    : QLineEdit(parent)
    , m_names(std::move(names))
    , m_model(new QStringListModel(this))
    , m_completer(new QCompleter(m_model, this))
{
    setAccessibleName(label);
    setPlaceholderText(label);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    // Our own filter decides what is offered; the completer only shows it.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setWidget(this);
    m_completer->popup()->setAccessibleName(QStringLiteral("Vorschläge"));
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &name) {
        setText(name);
        Q_EMIT picked(name);
    });
    connect(this, &QLineEdit::textEdited, this, &SuggestionField::offer);
}

QStringList SuggestionField::offered() const { return suggestionsFor(m_names(), text()); }

void SuggestionField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Only when the user comes to the field, not when a screen opens on it.
    if (event->reason() == Qt::MouseFocusReason || event->reason() == Qt::TabFocusReason
        || event->reason() == Qt::BacktabFocusReason)
        offer();
}

void SuggestionField::offer()
{
    const QStringList names = offered();
    m_model->setStringList(names);
    if (names.isEmpty())
        m_completer->popup()->hide();
    else
        m_completer->complete();
}
