#pragma once

#include <QToolButton>

// The round "+" button in the primary colour that floats over a screen's
// lower right corner, named "Hinzufügen". Its screen places it (place())
// whenever the screen's size changes.
class FloatingButton final : public QToolButton {
    Q_OBJECT
public:
    // objectName: the button's name for tests and styles.
    FloatingButton(const QString &objectName, QWidget *screen);

    // Moves it to right and bottom pixels from the screen's corner, on top.
    void place(int right, int bottom);
};
