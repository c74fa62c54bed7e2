#include "SuggestionField.h"

#include "PressableList.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QStringListModel>
#include <algorithm>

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
    // A list whose entries an accessibility client can pick as a tap does.
    auto *popup = new PressableList;
    popup->setAccessibleName(QStringLiteral("Vorschläge"));
    m_completer->setPopup(popup);
    connect(popup, &PressableList::entryPressed, this, [this, popup](int row) {
        const QString name = popup->model()->index(row, 0).data().toString();
        popup->hide();
        pick(name);
    });
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, &SuggestionField::pick);
    connect(this, &QLineEdit::textEdited, this, &SuggestionField::offer);
}

void SuggestionField::pick(const QString &name)
{
    setText(name);
    Q_EMIT picked(name);
}

void SuggestionField::setListName(const QString &name)
{
    m_completer->popup()->setAccessibleName(name);
}

QStringList SuggestionField::offered() const
{
    return suggestionsFor(m_names(), text());
}

void SuggestionField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Only when the user comes to the field, not when a screen opens on it.
    if (m_offerOnEveryFocus || event->reason() == Qt::MouseFocusReason || event->reason() == Qt::TabFocusReason
        || event->reason() == Qt::BacktabFocusReason)
        offer();
}

void SuggestionField::offer()
{
    const QStringList names = offered();
    m_model->setStringList(names);
    if (names.isEmpty())
        m_completer->popup()->hide();
    else if (m_shareOfWindow > 0)
        m_completer->complete(QRect(0, 0, std::max(160, int(window()->width() * m_shareOfWindow)), height()));
    else
        m_completer->complete();
}
