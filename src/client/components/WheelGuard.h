#pragma once

class QWidget;

// The mouse wheel scrolls a form: over a drop-down, spin box, date or time
// field that does not have the focus, the wheel goes on to the form (its
// scroll area) instead of changing the value. A field with the focus (the
// user clicked or tabbed into it) takes the wheel as usual.
namespace wheelGuard {
// Guards the fields under form, also those added to it later.
void protect(QWidget *form);
} // namespace wheelGuard
