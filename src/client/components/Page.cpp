/*
 * Helpers that assemble a screen: a white background through the palette, a column layout without
 * margins and with an optional title bar, and a frameless scroll area for the content.
 */
#include "Page.h"

#include "WheelGuard.h"

#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

namespace page {

void makeWhite(QWidget *screen)
{
    // Without auto-fill, the palette's Window colour is not painted behind the screen.
    screen->setAutoFillBackground(true);
    QPalette palette = screen->palette();
    palette.setColor(QPalette::Window, Qt::white);
    screen->setPalette(palette);
}

QVBoxLayout *frame(QWidget *screen, QWidget *titleBar)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (titleBar)
        layout->addWidget(titleBar);
    return layout;
}

QScrollArea *scrolling(QWidget *content)
{
    auto *scroll = new QScrollArea;
    if (content)
        scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The wheel scrolls the form, not the value of a field it passes over.
    wheelGuard::protect(scroll);
    return scroll;
}

} // namespace page
