#pragma once

#include "core/backend/Reply.h"

#include <QString>
#include <QStringList>
#include <functional>

struct AppContext;
class QWidget;

// What a form is told when the backend refused its change because someone
// changed the record since it was opened ("stale").
namespace staleWarning {

// "Geändert von anna am 18.12.2026 um 10:15" (without the time when the
// reply named none).
QString changedText(const StaleChange &stale);

// Opens a dialog "Inzwischen geändert" (objectName "staleWarning") over
// screen: who changed it and when, then differences, a line each ("bezahlt:
// nein → ja"), or that the values shown are still the current ones. "Neu
// laden" (the default) runs reload; force ("Trotzdem speichern",
// "Trotzdem löschen") runs overrule; any other way of closing it runs
// cancelled. Nothing runs once screen is gone.
void ask(AppContext &app, QWidget *screen, const StaleChange &stale, const QStringList &differences,
         const QString &force, std::function<void()> reload, std::function<void()> overrule,
         std::function<void()> cancelled = {});

} // namespace staleWarning
