/*
 * A label tied to one field that shows a problem or a hint under it. Every public call goes
 * through show(), which sets the text, the colour and the visibility, the field's accessible
 * description, and the field's fieldProblem property that the style rule added in the constructor
 * matches.
 */
#include "FieldNote.h"

#include "Theme.h"

#include <QAccessible>
#include <QStyle>

FieldNote::FieldNote(QWidget *field, QWidget *parent)
    : QLabel(parent)
    , m_field(field)
{
    setObjectName(QStringLiteral("fieldNote"));
    setWordWrap(true);
    setVisible(false);
    if (field) {
        // The field's own look stays; a problem only colours its border.
        field->setStyleSheet(
            field->styleSheet()
            + QStringLiteral(" *[fieldProblem=\"true\"] { border: 1px solid %1; }").arg(theme::alert.name()));
    }
}

void FieldNote::showProblem(const QString &text, bool announce)
{
    show(text, true);
    if (!announce)
        return;
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void FieldNote::showHint(const QString &text)
{
    show(text, false);
}

void FieldNote::clear()
{
    show({}, false);
}

void FieldNote::show(const QString &text, bool problem)
{
    // An empty text never counts as a problem, so clear() and showProblem("") both remove the
    // alert border.
    m_problem = problem && !text.isEmpty();
    setText(text);
    setAccessibleName(text);
    setStyleSheet(QStringLiteral("QLabel#fieldNote { color: %1; font-size: 13px; }")
                      .arg(m_problem ? theme::alert.name() : QStringLiteral("#555555")));
    setVisible(!text.isEmpty());
    if (m_field) {
        m_field->setAccessibleDescription(text);
        // The field is re-polished only when the property changes, because a style rule on a
        // dynamic property is evaluated again only after unpolish and polish.
        if (m_field->property("fieldProblem").toBool() != m_problem) {
            m_field->setProperty("fieldProblem", m_problem);
            m_field->style()->unpolish(m_field);
            m_field->style()->polish(m_field);
            m_field->update();
        }
    }
}
