#pragma once

#include <QObject>

class QWidget;

// Whether the user changed a form: watches the editable fields under a
// screen (line edits and suggestion fields, drop-downs, check boxes, date,
// time and number fields, text areas) for changes made by the user, from
// the moment it is made. Values the program fills in later (lists that
// arrive) do not count.
class FormWatch final : public QObject {
    Q_OBJECT
public:
    // Watches the fields under screen as it holds them now; owned by screen.
    explicit FormWatch(QWidget *screen);

    bool changed() const { return m_changed; }
    // The watch of screen, or nullptr when it has none.
    static FormWatch *of(QWidget *screen);

private:
    void touch() { m_changed = true; }

    bool m_changed = false;
};
