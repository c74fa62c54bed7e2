#pragma once

#include <QLabel>
#include <QPointer>

// A line under a form field that says what is wrong with the field's text
// (a problem: alert colour, the field's border too) or what will become of
// it (a hint: muted). Hidden while it has nothing to say. The field carries
// the note as its accessible description, and a problem is announced.
class FieldNote final : public QLabel {
    Q_OBJECT
public:
    explicit FieldNote(QWidget *field, QWidget *parent = nullptr);

    // announce: tell assistive technology (not when a redrawn screen shows
    // the same problem again).
    void showProblem(const QString &text, bool announce = true);
    void showHint(const QString &text);
    void clear();
    bool isProblem() const { return m_problem; }

private:
    void show(const QString &text, bool problem);

    QPointer<QWidget> m_field;
    bool m_problem = false;
};
