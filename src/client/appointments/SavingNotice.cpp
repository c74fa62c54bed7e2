/*
 * A status line: begin disables every guarded control and remembers the focused widget, and end
 * re-enables them, returns the focus and shows the failure or hides itself. say keeps the text,
 * the accessible name and the failed property in step. finish lets a reply handler end a notice
 * that may already have been destroyed along with its screen.
 */
#include "SavingNotice.h"

#include "components/Theme.h"
#include "shell/Messenger.h"

#include <QAccessible>
#include <QApplication>
#include <QStyle>

SavingNotice::SavingNotice(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("savingNotice"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContentsMargins(16, 8, 16, 8);
    // The failed property selects the bold alert colour, but the selector only takes effect after
    // the repolish done in say.
    setStyleSheet(QStringLiteral("QLabel#savingNotice { background: #F0F2F5; color: #212121; }"
                                 " QLabel#savingNotice[failed=\"true\"] { color: %1; font-weight: bold; }")
                      .arg(theme::alert.name()));
    hide();
}

void SavingNotice::guard(QWidget *control)
{
    m_guarded.append(control);
}

void SavingNotice::begin(const QString &text)
{
    m_busy = true;
    m_focus = QApplication::focusWidget();
    // Guarded controls are held through QPointer, so one already deleted is skipped rather than
    // touched.
    for (const QPointer<QWidget> &control : std::as_const(m_guarded))
        if (control)
            control->setEnabled(false);
    say(text, false);
}

void SavingNotice::end(const QString &failure)
{
    m_busy = false;
    for (const QPointer<QWidget> &control : std::as_const(m_guarded))
        if (control)
            control->setEnabled(true);
    // Focus returns only to a widget that still exists, is enabled again and sits in this notice's
    // window; otherwise it stays where it is.
    if (m_focus && m_focus->isEnabled() && m_focus->window() == window())
        m_focus->setFocus();
    say(failure, true);
}

void SavingNotice::say(const QString &text, bool alert)
{
    setText(text);
    setAccessibleName(text);
    setProperty("failed", alert && !text.isEmpty());
    // Without unpolish and polish, the stylesheet would keep the look from before the failed
    // property changed.
    style()->unpolish(this);
    style()->polish(this);
    setVisible(!text.isEmpty());
    if (alert && !text.isEmpty()) {
        QAccessibleEvent event(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

void SavingNotice::finish(const QPointer<SavingNotice> &notice, Messenger &messenger, const QString &failure)
{
    // A null pointer means the screen has gone, so only a non-empty failure is shown, in the
    // message bar instead.
    if (notice)
        notice->end(failure);
    else if (!failure.isEmpty())
        messenger.show(failure);
}
