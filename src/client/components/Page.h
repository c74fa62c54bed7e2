#pragma once

class QScrollArea;
class QVBoxLayout;
class QWidget;

// The frame of a screen: a white page, the title bar on top and the
// content below it, often in a scroll area.
namespace page {
// Paints screen's background white.
void makeWhite(QWidget *screen);
// screen's layout without margins or spacing, titleBar (when given) on top;
// the content goes below.
QVBoxLayout *frame(QWidget *screen, QWidget *titleBar);
// A frameless scroll area that widens content (when given) to its own width;
// the wheel over a field without the focus scrolls it (see WheelGuard.h).
QScrollArea *scrolling(QWidget *content = nullptr);
} // namespace page
