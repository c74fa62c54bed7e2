/*
 * Offers names from a list under a line edit and ranks near misses to a typed text. The field
 * applies its own prefix filter and fills a string model that the completer only shows. The names
 * function is called anew on each offer. A user edit or a focus gained by mouse, Tab or Backtab
 * calls offer(). A press in the popup or a completer activation goes through pick(), which sets
 * the text and emits picked().
 */
#include "SuggestionField.h"

#include "PressableList.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QStringListModel>
#include <algorithm>

// startsWith with an empty text is true, so nothing typed yields every name; "an" over Anna,
// anton, Bert yields Anna and anton.
QStringList suggestionsFor(const QStringList &names, const QString &typed)
{
    QStringList out;
    for (const QString &name : names)
        if (name.startsWith(typed, Qt::CaseInsensitive))
            out.append(name);
    return out;
}

namespace {
// Edits between a and b: a letter changed, left out, added, or two next to
// each other swapped.
int distance(const QString &a, const QString &b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // An (n+1)×(m+1) table where d[i][j] is the edit count between the first i letters of a and
    // the first j of b; row and column 0 count the letters against an empty text.
    QList<QList<int>> d(n + 1, QList<int>(m + 1, 0));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap counts as one edit only between two neighbouring letters, built on the table
            // two steps back: "ab" against "ba" gives 1 here instead of 2.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}
} // namespace

QStringList nearestNames(const QStringList &names, const QString &typed, int most)
{
    // Both sides are trimmed and case folded the same way, so spacing and case never add edits.
    const QString wanted = typed.trimmed().toCaseFolded();
    if (wanted.isEmpty())
        return {};
    // Under five letters one edit is allowed, from five on two: "Mai" allows 1, "Meier" allows 2.
    const int allowed = wanted.size() < 5 ? 1 : 2;
    QList<std::pair<int, QString>> near;
    // Duplicates are judged by the exact text before folding, so "Anna" and "anna" are both kept.
    QStringList seen;
    for (const QString &name : names) {
        if (seen.contains(name))
            continue;
        seen.append(name);
        const QString folded = name.trimmed().toCaseFolded();
        // Far longer or shorter names cannot be near; spare the table.
        if (std::abs(folded.size() - wanted.size()) > allowed)
            continue;
        const int d = distance(wanted, folded);
        if (d <= allowed)
            near.append({d, name});
    }
    // A stable sort keeps list order among names of equal distance.
    std::stable_sort(near.begin(), near.end(), [](const auto &l, const auto &r) { return l.first < r.first; });
    QStringList out;
    for (const auto &entry : std::as_const(near)) {
        // A most of zero or less returns an empty list.
        if (out.size() >= most)
            break;
        out.append(entry.second);
    }
    return out;
}

SuggestionField::SuggestionField(const QString &label, std::function<QStringList()> names, QWidget *parent)
    : QLineEdit(parent)
    , m_names(std::move(names))
    , m_model(new QStringListModel(this))
    , m_completer(new QCompleter(m_model, this))
{
    setAccessibleName(label);
    setPlaceholderText(label);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    // Our own filter decides what is offered; the completer only shows it.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setWidget(this);
    // A list whose entries an accessibility client can pick as a tap does.
    auto *popup = new PressableList;
    popup->setAccessibleName(QStringLiteral("Vorschläge"));
    m_completer->setPopup(popup);
    // Reads the pressed row's text from the popup's model and hides the popup before picking, so
    // the picked name is the one shown.
    connect(popup, &PressableList::entryPressed, this, [this, popup](int row) {
        const QString name = popup->model()->index(row, 0).data().toString();
        popup->hide();
        pick(name);
    });
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, &SuggestionField::pick);
    // textEdited comes only from user edits, not from setText, so pick() does not reopen the list.
    connect(this, &QLineEdit::textEdited, this, &SuggestionField::offer);
}

void SuggestionField::pick(const QString &name)
{
    setText(name);
    Q_EMIT picked(name);
}

void SuggestionField::setListName(const QString &name)
{
    m_completer->popup()->setAccessibleName(name);
}

QStringList SuggestionField::offered() const
{
    return suggestionsFor(m_names(), text());
}

void SuggestionField::focusInEvent(QFocusEvent *event)
{
    // The base handler runs first so the field has the focus before the list opens.
    QLineEdit::focusInEvent(event);
    // Only when the user comes to the field, not when a screen opens on it.
    if (m_offerOnEveryFocus || event->reason() == Qt::MouseFocusReason || event->reason() == Qt::TabFocusReason
        || event->reason() == Qt::BacktabFocusReason)
        offer();
}

void SuggestionField::offer()
{
    const QStringList names = offered();
    m_model->setStringList(names);
    if (names.isEmpty())
        m_completer->popup()->hide();
    else if (m_shareOfWindow > 0)
        m_completer->complete(QRect(0, 0, std::max(160, int(window()->width() * m_shareOfWindow)), height()));
    else
        m_completer->complete();
}
