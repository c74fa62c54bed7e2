/*
 * Shows the records of one master-data kind as editable rows, plus a search field that narrows the
 * rows. Each row has save and delete buttons, and a record button when the kind has a record
 * route. draw rebuilds the rows from the kind's positions: either all of them, or the positions
 * _search stored in m_found. save and remove send through masterdata::update and
 * masterdata::remove and show a progress indicator. On refusal they keep a reason per record id in
 * m_refusals, which draw shows under that row. Stale versions go to askStale, and m_fetches counts
 * reloads of the lists so a late reply does not undo what a reload brought.
 */
#include "MasterDataList.h"

#include "MasterDataOperations.h"
#include "components/FieldNote.h"
#include "components/Page.h"
#include "components/ProgressIndicator.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/appointments/studentRecord.h"
#include "core/config/Config.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"
#include "shell/staleWarning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Each word starting with a capital, as the search field's keyboard would type it.
QString capitalised(QString text)
{
    // Upper-cases a lower-case letter at the start or after whitespace and nothing else: "anna
    // maria" becomes "Anna Maria", and "mcDonald" stays as it is.
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((i == 0 || text.at(i - 1).isSpace()) && text.at(i).isLower())
            text[i] = text.at(i).toUpper();
    return text;
}

QToolButton *rowAction(char16_t glyph, const QString &name)
{
    auto *button = new QToolButton;
    button->setIcon(theme::icon(glyph, theme::primary));
    button->setIconSize(QSize(24, 24));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setAutoRaise(true);
    return button;
}
} // namespace

MasterDataList::MasterDataList(AppContext &app, const MasterDataKind &kind, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_kind(kind)
    , m_search(new QLineEdit)
    , m_notice(new QLabel(QStringLiteral("Die Liste ist noch nicht geladen.")))
    , m_body(new QVBoxLayout)
{
    page::makeWhite(this);

    auto *titleBar = new TitleBar(kind.listTitle);
    titleBar->setBack([this] { m_app.navigator.pop(this); });
    titleBar->addAction(theme::glyph::add, QStringLiteral("Hinzufügen"),
                        [this] { m_app.navigator.push(m_kind.addRoute); });

    m_search->setAccessibleName(QStringLiteral("Suche"));
    m_search->setPlaceholderText(QStringLiteral("Suche"));
    m_search->addAction(theme::icon(theme::glyph::search, Qt::darkGray), QLineEdit::LeadingPosition);
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid #9E9E9E; border-radius: 12px; padding: 6px; }"));
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString fixed = capitalised(text);
        if (fixed != text) {
            // setText puts the cursor at the end, so the old position is restored; it is still
            // valid because each character is replaced by exactly one. setText fires textChanged,
            // not textEdited, so this handler does not run again.
            const int cursor = m_search->cursorPosition();
            m_search->setText(fixed);
            m_search->setCursorPosition(cursor);
        }
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The search text is kept apart from the field so a reload can search again; an empty text
        // shows every record.
        _prdNameController = text;
        if (!text.isEmpty())
            _search(text);
        else
            draw();
    });
    // No selecting in the search field.
    connect(m_search, &QLineEdit::selectionChanged, this, [this] {
        if (m_search->hasSelectedText())
            m_search->deselect();
    });
    m_notice->setAccessibleName(m_notice->text());
    m_notice->setAlignment(Qt::AlignCenter);

    m_body->setContentsMargins(16, 16, 16, 16);
    m_body->setSpacing(12);
    m_body->addWidget(m_notice);
    m_body->addWidget(m_search);
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addLayout(m_body);
    columnLayout->addStretch(1);
    auto *scroll = page::scrolling(column);

    auto *layout = page::frame(this, titleBar);
    layout->addWidget(scroll, 1);

    connect(&m_app.config, &Config::changed, this, [this] {
        // Makes any pending save skip its rollback, since the lists that rollback would patch have
        // been replaced.
        ++m_fetches;
        // Positions of the old list mean nothing in the new one.
        if (!_prdNameController.isEmpty())
            _search(_prdNameController);
        else
            draw();
    });
    draw();
    setFocusProxy(m_search);
}

void MasterDataList::_search(const QString &text)
{
    m_found.clear();
    // A case-insensitive substring match. m_found holds positions into the kind, not ids, so it
    // goes stale whenever the lists change.
    const QString wanted = text.toLower();
    for (qsizetype i = 0; i < m_kind.count(); ++i)
        if (m_kind.textAt(i).toLower().contains(wanted))
            m_found.append(i);
    draw();
}

void MasterDataList::draw()
{
    if (m_rows) {
        // A row's own button may be what asked for this drawing.
        m_rows->hide();
        // Hidden now so it leaves the screen at once, and deleted later so a click handler still
        // running inside it is not destroyed under it.
        m_rows->deleteLater();
        m_rows = nullptr;
    }
    const bool loaded = m_kind.loaded();
    const qsizetype count = m_kind.count();
    // The notice stays until the kind is loaded. The search field shows only when there is at
    // least one record; with none, no rows are built.
    m_notice->setVisible(!loaded);
    m_search->setVisible(count > 0);
    if (count == 0)
        return;

    QList<qsizetype> shown;
    if (_prdNameController.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i)
            shown.append(i);
    } else {
        shown = m_found;
    }
    m_rows = new QWidget;
    auto *rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const qsizetype position : shown) {
        // Positions from an older search can exceed a list that has since shrunk, and are skipped.
        if (position >= count)
            continue;
        const QString id = m_kind.idAt(position);
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("row"));
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(2);
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(20);
        rowColumn->addLayout(line);
        auto *field = new QLineEdit(m_kind.textAt(position));
        field->setAccessibleName(m_kind.fieldLabel);
        // What the backend refused for this record, until the row is edited.
        if (const auto refused = m_refusals.constFind(id); refused != m_refusals.cend()) {
            auto *note = new FieldNote(field);
            rowColumn->addWidget(note);
            // The second argument is true only for the row whose refusal just arrived, which save
            // or remove set around their draw.
            note->showProblem(*refused, id == m_announce);
            connect(field, &QLineEdit::textEdited, this, [this, id, note] {
                m_refusals.remove(id);
                note->clear();
            });
        }
        auto *saveButton = rowAction(theme::glyph::save, QStringLiteral("Speichern"));
        auto *deleteButton = rowAction(theme::glyph::remove, QStringLiteral("Löschen"));
        // The field is read at click time, so the save sends whatever the row holds then.
        connect(saveButton, &QToolButton::clicked, this, [this, id, field] { save(id, field->text()); });
        connect(deleteButton, &QToolButton::clicked, this, [this, id] { remove(id); });
        line->addWidget(field, 1);
        line->addWidget(saveButton);
        line->addWidget(deleteButton);
        // The record button appears only for kinds with a record route, and it carries the id and
        // the shown text.
        if (!m_kind.recordRoute.isEmpty()) {
            auto *recordButton = rowAction(theme::glyph::event, QStringLiteral("Schülerakte"));
            const studentrecord::StudentRef student{id, m_kind.textAt(position)};
            connect(recordButton, &QToolButton::clicked, this,
                    [this, student] { m_app.navigator.push(m_kind.recordRoute, QVariant::fromValue(student)); });
            line->addWidget(recordButton);
        }
        rows->addWidget(row);
    }
    m_body->addWidget(m_rows);
    m_rows->setVisible(true); // at once, not at the layout's next pass
}

void MasterDataList::showProgressDialog()
{
    // A previous indicator is finished before a new one starts; each request keeps its own pointer
    // and finishes that one.
    closeProgress();
    m_progress = new ProgressIndicator(this);
    m_progress->start();
}

void MasterDataList::closeProgress()
{
    if (m_progress)
        m_progress->finish();
}

std::pair<QString, QString> MasterDataList::shownOf(const QString &id) const
{
    // A linear search by id that returns the version, then the text, or two empty strings when the
    // id is not in the list.
    for (qsizetype i = 0; i < m_kind.count(); ++i)
        if (m_kind.idAt(i) == id)
            return {m_kind.versionAt(i), m_kind.textAt(i)};
    return {};
}

void MasterDataList::askStale(const StaleChange &stale, const QString &shownText, const QString &force,
                              std::function<void(const QString &)> retry)
{
    const QString current = stale.current.value(m_kind.textMember).toString();
    QStringList differences;
    // Adds one difference line only when the backend's text differs from what was shown: shown
    // "Anna" with current "Anne" gives "<label>: Anna → Anne". Otherwise the list stays empty.
    if (current != shownText)
        differences.append(m_kind.fieldLabel + QStringLiteral(": ") + shownText + QStringLiteral(" → ") + current);
    QPointer<MasterDataList> self(this);
    const QString version = stale.version;
    // Reloading fetches the lists again. Forcing retries with the backend's current version, so
    // the second request names the version it was warned about.
    staleWarning::ask(
        m_app, this, stale, differences, force,
        [self] {
            // The lists again: the rows show the current values and versions.
            if (self)
                config::getConfig(self->m_app.backend, self->m_app.config);
        },
        [retry = std::move(retry), version] { retry(version); });
}

void MasterDataList::save(const QString &id, const QString &text, const std::optional<QString> &version)
{
    const std::pair<QString, QString> shown = shownOf(id);
    // A forced retry passes the backend's version; otherwise the version the list holds for the id
    // is sent.
    const QString sent = version.value_or(shown.first);
    const QString shownText = shown.second;
    showProgressDialog();
    m_refusals.remove(id);
    QPointer<ProgressIndicator> progress = m_progress;
    QPointer<MasterDataList> self(this);
    // Remembered so the reply can tell whether the lists were reloaded while it was on its way.
    const quint64 fetches = m_fetches;
    // Filled below, before any reply can arrive.
    auto renamed = std::make_shared<QList<std::pair<qsizetype, QString>>>();
    const auto onStale = [self, id, text, shownText](const StaleChange &stale) {
        if (self)
            self->askStale(stale, shownText, QStringLiteral("Trotzdem speichern"), [self, id, text](const QString &v) {
                if (self)
                    self->save(id, text, v);
            });
    };
    masterdata::update(
        m_app, m_kind, id, text, sent, QPointer<QWidget>(this),
        [self, progress, renamed, fetches, id, text, sent](bool confirmed, Refusal why) {
            if (progress)
                progress->finish();
            if (!self)
                return;
            const MasterDataKind &kind = self->m_kind;
            if (confirmed) {
                // Each change moves a record's version by one: the row's next
                // save or delete names the version this one made.
                bool counted = false;
                // Only a numeric version is moved on: sending "4" makes rows with this id that
                // still hold "4" hold "5". A non-numeric version changes nothing.
                const qint64 made = sent.toLongLong(&counted) + 1;
                for (qsizetype i = 0; counted && i < kind.count(); ++i)
                    if (kind.idAt(i) == id && kind.versionAt(i) == sent)
                        kind.setVersionAt(i, QString::number(made));
                return;
            }
            // A stale refusal is left to onStale and None stores no reason. Gone shows a message
            // instead of a note, and every other refusal becomes the row's note.
            if (why != Refusal::None && why != Refusal::Gone && why != Refusal::Stale)
                self->m_refusals.insert(id, QStringLiteral("Nicht gespeichert: ")
                                                + masterdata::refusalText(kind, why, text));
            else if (why == Refusal::Gone)
                self->m_app.messenger.show(masterdata::refusalText(kind, why, text));
            // Not confirmed: the records show their old names again, unless the
            // lists were fetched anew meanwhile and hold the backend's truth.
            if (self->m_fetches == fetches) {
                // Only rows that still have this id and still hold the sent text get their old
                // text back, so a later edit is not overwritten.
                for (const auto &[position, old] : *renamed)
                    if (position < kind.count() && kind.idAt(position) == id && kind.textAt(position) == text)
                        kind.setTextAt(position, old);
            }
            // m_announce is set only for this draw, so only the refused row announces its note.
            self->m_announce = id;
            self->draw();
            self->m_announce.clear();
        },
        onStale);
    // Renames the matching positions in m_found at once and records each old text, so a refusal
    // can put it back.
    for (const qsizetype position : std::as_const(m_found)) {
        if (position < m_kind.count() && m_kind.idAt(position) == id) {
            renamed->append({position, m_kind.textAt(position)});
            m_kind.setTextAt(position, text);
        }
    }
}

void MasterDataList::remove(const QString &id, const std::optional<QString> &version)
{
    showProgressDialog();
    m_refusals.remove(id);
    // As the list holds it, for a refusal to name.
    const std::pair<QString, QString> shown = shownOf(id);
    const QString listed = shown.first;
    const QString name = shown.second;
    QPointer<ProgressIndicator> progress = m_progress;
    QPointer<MasterDataList> self(this);
    const auto onStale = [self, id, name](const StaleChange &stale) {
        if (self)
            self->askStale(stale, name, QStringLiteral("Trotzdem löschen"), [self, id](const QString &v) {
                if (self)
                    self->remove(id, v);
            });
    };
    // An explicit version from a forced retry wins over the listed one.
    masterdata::remove(
        m_app, m_kind, id, version.value_or(listed), this,
        [progress, self, id, name](Refusal why) {
            if (progress)
                progress->finish();
            // Nothing to show on success, or on a stale version, which onStale handles.
            if (!self || why == Refusal::None || why == Refusal::Stale)
                return;
            const QString reason = masterdata::refusalText(self->m_kind, why, name);
            if (why == Refusal::Gone) {
                // The row goes with the lists fetched again; the message stays.
                self->m_app.messenger.show(reason);
                return;
            }
            self->m_refusals.insert(id, QStringLiteral("Nicht gelöscht: ") + reason);
            self->m_announce = id;
            self->draw();
            self->m_announce.clear();
        },
        onStale);
    // Clearing the search fires textChanged, which redraws the full list when there was a search
    // text.
    m_search->clear();
}

Students::Students(AppContext &app, QWidget *parent)
    : MasterDataList(app, studentsKind(), parent)
{
    // Students and Plates only pick the kind and the object name.
    setObjectName(QStringLiteral("students"));
}

Plates::Plates(AppContext &app, QWidget *parent)
    : MasterDataList(app, platesKind(), parent)
{
    setObjectName(QStringLiteral("plates"));
}
