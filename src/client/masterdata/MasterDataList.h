#pragma once

#include "core/backend/Reply.h"
#include "core/masterdata/MasterDataKind.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

struct AppContext;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class ProgressIndicator;

// The list screen of students or plates: a search over the lookup list,
// rows that rename and delete in place behind a progress indicator, and the
// way to the add screen. Redraws when the lookup lists are fetched again.
// A refused change or delete says its reason under the record's row.
class MasterDataList : public QWidget {
    Q_OBJECT
public:
    MasterDataList(AppContext &app, const MasterDataKind &kind, QWidget *parent = nullptr);

    // Keeps the records whose text holds text, ignoring case, and redraws.
    void _search(const QString &text);
    // Sends the new text for the record id; the shown search results take it
    // at once and give it back when the backend does not confirm it.
    // The version the list shows goes along (version, when given, in its
    // place); a record changed elsewhere since asks what to do.
    void save(const QString &id, const QString &text, const std::optional<QString> &version = std::nullopt);
    // Deletes the record id, without asking, and empties the search.
    void remove(const QString &id, const std::optional<QString> &version = std::nullopt);
    void showProgressDialog();

    QLineEdit *searchField() const { return m_search; }
    // The positions in the lookup list that the last search found.
    const QList<qsizetype> &searchResults() const { return m_found; }

private:
    void draw();
    // The version and text of record id as the list holds it.
    std::pair<QString, QString> shownOf(const QString &id) const;
    // The backend refused as stale: the dialog, whose force button runs retry with the current version.
    void askStale(const StaleChange &stale, const QString &shownText, const QString &force,
                  std::function<void(const QString &)> retry);
    void closeProgress();

    AppContext &m_app;
    const MasterDataKind &m_kind;
    QString _prdNameController; // the search text
    QList<qsizetype> m_found;
    quint64 m_fetches = 0; // counts refetches of the lookup lists
    QHash<QString, QString> m_refusals; // by record id: why its last change was refused
    QString m_announce; // the record whose refusal the next drawing announces
    QLineEdit *m_search;
    QLabel *m_notice;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_body;
    QPointer<ProgressIndicator> m_progress;
};

// The students' list, route "/students".
class Students final : public MasterDataList {
    Q_OBJECT
public:
    explicit Students(AppContext &app, QWidget *parent = nullptr);
};

// The licence plates' list, route "/plates".
class Plates final : public MasterDataList {
    Q_OBJECT
public:
    explicit Plates(AppContext &app, QWidget *parent = nullptr);
};
