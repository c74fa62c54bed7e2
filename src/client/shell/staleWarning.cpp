/*
 * Builds the dialog shown when the backend refuses a change as stale. changedText forms the
 * "changed by" sentence. ask lays out the lines in a Sheet with a reload button and a force
 * button, records which button closed it in a shared slot, and runs the recorded callback once the
 * sheet finishes. Closing it any other way runs cancelled.
 */
#include "staleWarning.h"

#include "AppContext.h"
#include "Navigator.h"
#include "components/Sheet.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace staleWarning {

QString changedText(const StaleChange &stale)
{
    // An empty changedBy falls back to a generic "another user" wording.
    const QString who = stale.changedBy.isEmpty() ? QStringLiteral("einem anderen Benutzer") : stale.changedBy;
    QString text = QStringLiteral("Geändert von ") + who;
    // An invalid timestamp drops both the date and the time.
    if (stale.changedAt.isValid())
        text += QStringLiteral(" am %1 um %2")
                    .arg(stale.changedAt.toString(QStringLiteral("dd.MM.yyyy")),
                         stale.changedAt.toString(QStringLiteral("HH:mm")));
    return text;
}

void ask(AppContext &app, QWidget *screen, const StaleChange &stale, const QStringList &differences,
         const QString &force, std::function<void()> reload, std::function<void()> overrule,
         std::function<void()> cancelled)
{
    if (!screen)
        return;
    auto *sheet = new Sheet(screen->window(), QStringLiteral("Inzwischen geändert"), Sheet::Backdrop::Stays);
    sheet->setObjectName(QStringLiteral("staleWarning"));
    // The closing period is added here, not in changedText.
    QStringList lines{changedText(stale) + QLatin1Char('.')};
    if (differences.isEmpty()) {
        lines.append(QStringLiteral("Die angezeigten Werte sind weiterhin aktuell."));
    } else {
        lines.append(QStringLiteral("Jetzt gespeichert:"));
        lines.append(differences);
    }
    for (const QString &text : std::as_const(lines)) {
        auto *line = new QLabel(text);
        line->setWordWrap(true);
        line->setAccessibleName(text);
        sheet->body()->addWidget(line);
    }
    QPointer<QWidget> guard(screen);
    // Which button closed it; any other way is a cancel.
    auto chosen = std::make_shared<std::function<void()>>();
    QPushButton *again = sheet->addButton(QStringLiteral("Neu laden"), [sheet, chosen, reload = std::move(reload)] {
        *chosen = reload;
        sheet->accept();
    });
    sheet->addButton(force, [sheet, chosen, overrule = std::move(overrule)] {
        *chosen = overrule;
        sheet->accept();
    });
    // With screen as the context and the guard check, nothing runs once screen is destroyed.
    QObject::connect(sheet, &QDialog::finished, screen, [guard, chosen, cancelled = std::move(cancelled)] {
        if (!guard)
            return;
        if (*chosen)
            (*chosen)();
        else if (cancelled)
            cancelled();
    });
    again->setDefault(true);
    app.navigator.pushDialog(sheet, QStringLiteral("Inzwischen geändert"));
    // Focus is set after pushDialog, because showTop focuses the sheet itself.
    again->setFocus();
}

} // namespace staleWarning
