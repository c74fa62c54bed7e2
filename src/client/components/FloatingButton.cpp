/*
 * A fixed 56-pixel button with a 28-pixel radius, half its size, so the style sheet draws a
 * circle. place() positions it from its parent's current size.
 */
#include "FloatingButton.h"

#include "Theme.h"

FloatingButton::FloatingButton(const QString &objectName, QWidget *screen)
    : QToolButton(screen)
{
    setObjectName(objectName);
    setAccessibleName(QStringLiteral("Hinzufügen"));
    setToolTip(QStringLiteral("Hinzufügen"));
    setIcon(theme::icon(theme::glyph::add, Qt::white, 28));
    setIconSize(QSize(28, 28));
    setFixedSize(56, 56);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton#%1 { background: %2; border: none; border-radius: 28px; }")
                      .arg(objectName, theme::primary.name()));
}

void FloatingButton::place(int right, int bottom)
{
    QWidget *screen = parentWidget();
    // A 400×800 screen with right = bottom = 16 gives x = 400-56-16 = 328 and y = 800-56-16 = 728.
    move(screen->width() - width() - right, screen->height() - height() - bottom);
    raise();
}
