#include "Labelled.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Builds a new box with the caption above the control, or above an icon-and-control row. The box
// has no parent until the caller places it.
QWidget *labelled(const QString &label, QWidget *control, Caption caption, QWidget *icon)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *text = new QLabel(label);
    text->setBuddy(control);
    if (caption == Caption::Muted)
        text->setStyleSheet(QStringLiteral("color: #555;"));
    column->addWidget(text);
    if (icon) {
        auto *row = new QHBoxLayout;
        row->addWidget(icon);
        // Stretch 1 gives the control the row's spare width and leaves the icon at its own size.
        row->addWidget(control, 1);
        column->addLayout(row);
    } else {
        column->addWidget(control);
    }
    control->setAccessibleName(label);
    return box;
}
