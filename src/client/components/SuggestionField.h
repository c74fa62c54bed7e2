#pragma once

#include <QLineEdit>
#include <QStringList>
#include <functional>

class QCompleter;
class QStringListModel;

// The names offered for a typed text: those that begin with it, ignoring
// case, in list order; every name when nothing is typed.
QStringList suggestionsFor(const QStringList &names, const QString &typed);

// The names nearest to a typed text that none of them matches: those that a
// letter or two typed wrongly, left out, added or swapped (one for short
// texts) set apart from it, ignoring case and the white space around it;
// nearest first, then in list order, each name once, at most most.
QStringList nearestNames(const QStringList &names, const QString &typed, int most = 3);

// A one-line field that offers names from a list while it has the focus.
// Picking a suggestion puts it into the field and emits picked(); typing
// emits textEdited() as usual.
class SuggestionField final : public QLineEdit {
    Q_OBJECT
public:
    // names is asked anew each time, so the field follows refetched lists.
    SuggestionField(const QString &label, std::function<QStringList()> names, QWidget *parent = nullptr);

    QCompleter *completer() const { return m_completer; }
    // The list's accessible name ("Vorschläge" unless set).
    void setListName(const QString &name);
    // The list as wide as this share of the window (at least 160 pixels)
    // instead of as wide as the field.
    void setListShareOfWindow(double share) { m_shareOfWindow = share; }
    // Offers the names whenever the field gains the focus, also when a screen
    // opens on it (by default only when the user comes to the field).
    void setOfferOnEveryFocus(bool every) { m_offerOnEveryFocus = every; }
    // The suggestions on offer for the current text.
    QStringList offered() const;
    // Puts name into the field as picking it from the list does.
    void pick(const QString &name);

Q_SIGNALS:
    void picked(const QString &name);

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void offer();

    std::function<QStringList()> m_names;
    QStringListModel *m_model;
    QCompleter *m_completer;
    double m_shareOfWindow = 0;
    bool m_offerOnEveryFocus = false;
};
