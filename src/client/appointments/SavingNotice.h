#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>

class Messenger;

// The line under an appointment screen's title bar that tells of its change:
// while one is under way ("Wird gespeichert …") the controls given to it are
// off, so that nothing is sent twice; one that got no answer stays in words
// until the next try. Hidden while it has nothing to say.
class SavingNotice final : public QLabel {
    Q_OBJECT
public:
    explicit SavingNotice(QWidget *parent = nullptr);

    // A control that sends a change (a button, a title-bar action, the form):
    // off while one is under way.
    void guard(QWidget *control);

    // A change is under way: says text and turns the guarded controls off.
    void begin(const QString &text);
    // It ended: the controls come back (focus where it was) and the line
    // says failure, or nothing when failure is empty.
    void end(const QString &failure = {});
    bool busy() const { return m_busy; }
    // Ends notice with failure; when notice has gone with its screen, a
    // failure goes to the message bar instead.
    static void finish(const QPointer<SavingNotice> &notice, Messenger &messenger, const QString &failure);

    // What it says.
    static inline const QString saving = QStringLiteral("Wird gespeichert …");
    static inline const QString deleting = QStringLiteral("Wird gelöscht …");
    static inline const QString notSaved = QStringLiteral(
        "Nicht gespeichert: keine Antwort vom Server. Bitte erneut versuchen.");
    static inline const QString notDeleted = QStringLiteral(
        "Nicht gelöscht: keine Antwort vom Server. Bitte erneut versuchen.");

private:
    void say(const QString &text, bool alert);

    QList<QPointer<QWidget>> m_guarded;
    QPointer<QWidget> m_focus; // where the focus was when the change began
    bool m_busy = false;
};
