#pragma once

#include <QString>

class QWidget;

// A control with its label above it (and an optional icon before the
// control); the label is the control's buddy and its accessible name.
enum class Caption { Plain, Muted };
QWidget *labelled(const QString &label, QWidget *control, Caption caption = Caption::Muted, QWidget *icon = nullptr);
