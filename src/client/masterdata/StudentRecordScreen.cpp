/*
 * Shows one student's appointments as a summary line with a bar per appointment type, counts of
 * unpaid and all appointments, and two tables, one for unpaid and one for all. load fetches the
 * appointments and tags each request with a number, so that only the latest reply is used.
 * showAppointments summarises them against the clock's current time and rebuilds the summary grid
 * and both table models. Activating a table row opens the appointment's edit screen if the user
 * may change it. The record reloads when the poller's counter moves, and printing is refused until
 * a load has succeeded.
 */
#include "StudentRecordScreen.h"

#include "components/Page.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/backend/Backend.h"
#include "core/calendar/notify.h"
#include "core/platform/Clock.h"
#include "core/printing/StudentRecordDocument.h"
#include "core/store/LoginState.h"
#include "shell/AppContext.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QAbstractTableModel>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

// The appointments of the record as table rows: day, time, minutes, type,
// instructor, place, paid mark.
class RecordTableModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setAppointments(QList<Event> appointments)
    {
        // The reset also drops the cached row texts, since the row numbers now point at other
        // appointments.
        beginResetModel();
        m_appointments = std::move(appointments);
        m_texts.clear(); // made when first shown
        endResetModel();
    }
    const Event &at(int row) const { return m_appointments.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat table: a valid parent has no children, only the invisible root has rows.
        return parent.isValid() ? 0 : int(m_appointments.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 7; }
    // A row's texts are made by rowTexts the first time any of its cells is asked for and then
    // cached by row number, so the seven cells of a row cost one formatting; m_texts is mutable
    // because data is const.
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Screen readers ask with AccessibleTextRole and get the same text as the display.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        const auto found = m_texts.constFind(index.row());
        const QStringList texts = found != m_texts.cend()
                                      ? *found
                                      : *m_texts.insert(index.row(), studentrecord::rowTexts(at(index.row())));
        // value gives an empty string for a column that rowTexts left unfilled.
        return texts.value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const QStringList names{QStringLiteral("Tag"),        QStringLiteral("Uhrzeit"),
                                       QStringLiteral("Minuten"),    QStringLiteral("Art"),
                                       QStringLiteral("Fahrlehrer"), QStringLiteral("Treffpunkt"),
                                       QStringLiteral("Bezahlt")};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        // A section beyond the seven names yields an empty string through value.
        return names.value(section);
    }

private:
    QList<Event> m_appointments;
    mutable QHash<int, QStringList> m_texts;
};

namespace {

const QString kScopeNote = QStringLiteral("Nur Ihre eigenen Termine mit diesem Schüler: Termine bei anderen "
                                          "Fahrlehrern sind nicht enthalten.");

// A type's done minutes against its planned ones, in the type's colour
// (planned ones lighter).
class DoneBar final : public QWidget {
public:
    // scale is clamped to at least 1 so the divisions in paintEvent never divide by zero; a colour
    // text that QColor cannot parse falls back to the theme's primary colour.
    DoneBar(const studentrecord::TypeSummary &type, int scale)
        : m_done(type.doneMinutes)
        , m_planned(type.plannedMinutes)
        , m_scale(std::max(1, scale))
        , m_color(QColor::fromString(type.color).isValid() ? QColor::fromString(type.color) : theme::primary)
    {
        setMinimumHeight(14);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRectF area = QRectF(rect()).adjusted(0, 2, 0, -2);
        painter.fillRect(area, QColor(0xEE, 0xEE, 0xEE));
        // For example, a 300 px bar with scale 600, 150 done and 90 planned minutes: done is 75
        // px, planned 45 px drawn from 75 px onward, and the remaining 180 px stay grey.
        const double done = area.width() * m_done / m_scale;
        const double planned = area.width() * m_planned / m_scale;
        painter.fillRect(QRectF(area.left(), area.top(), done, area.height()), m_color);
        QColor light = m_color;
        light.setAlphaF(0.35);
        // The planned part starts where the done part ends, so the two stack from left to right.
        painter.fillRect(QRectF(area.left() + done, area.top(), planned, area.height()), light);
    }

private:
    int m_done;
    int m_planned;
    int m_scale;
    QColor m_color;
};

// Builds a read-only table with whole-row single selection, fixed 24 px rows without a row header,
// and columns that share the width evenly.
QTableView *tableView(QAbstractItemModel *model, const QString &name)
{
    auto *view = new QTableView;
    view->setModel(model);
    view->setAccessibleName(name);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(24);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->setWordWrap(false);
    return view;
}

QLabel *heading(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAccessibleName(text);
    return label;
}

} // namespace

StudentRecordScreen::StudentRecordScreen(AppContext &app, studentrecord::StudentRef student, Print print,
                                         QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_student(std::move(student))
    , m_print(std::move(print))
    , m_titleBar(new TitleBar(QStringLiteral("Schülerakte: ") + m_student.name))
    , m_status(new QLabel(QStringLiteral("Die Schülerakte wird geladen.")))
    , m_scope(new QLabel(kScopeNote))
    , m_summary(new QGridLayout)
    , m_unpaid(new QLabel)
    , m_total(new QLabel)
    , m_unpaidModel(new RecordTableModel(this))
    , m_allModel(new RecordTableModel(this))
    , m_unpaidView(tableView(m_unpaidModel, QStringLiteral("Unbezahlte Termine")))
    , m_all(tableView(m_allModel, QStringLiteral("Alle Termine")))
{
    setObjectName(QStringLiteral("studentRecord"));
    page::makeWhite(this);
    m_titleBar->setBack([this] { m_app.navigator.pop(this); });
    // Printing needs a loaded record; an empty m_print makes the action do nothing once loaded.
    m_titleBar->addAction(theme::glyph::print, QStringLiteral("Drucken"), [this] {
        if (!m_loaded) {
            m_app.messenger.show(QStringLiteral("Die Schülerakte ist noch nicht geladen."));
            return;
        }
        if (m_print)
            m_print(this, m_record, m_student.name);
    });

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(8);
    m_status->setAccessibleName(m_status->text());
    body->addWidget(m_status);
    // The backend gives an instructor only the appointments in their own calendar.
    m_scope->setObjectName(QStringLiteral("scope"));
    m_scope->setWordWrap(true);
    m_scope->setAccessibleName(m_scope->text());
    // Administrators do not see the scope note.
    m_scope->setVisible(!m_app.loginState.admin());
    body->addWidget(m_scope);
    body->addWidget(heading(QStringLiteral("Übersicht")));
    // The sentences in the first column, so that every bar starts in the second.
    m_summary->setHorizontalSpacing(12);
    m_summary->setVerticalSpacing(4);
    // Column 1 takes all spare width, so the bars stretch while the sentences keep their size.
    m_summary->setColumnStretch(1, 1);
    body->addLayout(m_summary);
    body->addWidget(m_total);
    body->addWidget(heading(QStringLiteral("Unbezahlt")));
    body->addWidget(m_unpaid);
    m_unpaidView->setMaximumHeight(160);
    body->addWidget(m_unpaidView);
    body->addWidget(heading(QStringLiteral("Alle Termine")));
    body->addWidget(m_all, 1);

    auto *layout = page::frame(this, m_titleBar);
    layout->addLayout(body, 1);

    // Each view opens rows through its own model, whose pointer the lambda copies.
    for (auto [view, model] : {std::pair{m_unpaidView, m_unpaidModel}, std::pair{m_all, m_allModel}})
        connect(view, &QTableView::activated, this,
                [this, model = model](const QModelIndex &index) { open(index, *model); });
    // A change elsewhere shows at the next poll, as in the calendar.
    connect(&m_app.poller, &notify::counterMoved, this, &StudentRecordScreen::load);
    load();
}

StudentRecordScreen::~StudentRecordScreen() = default;

void StudentRecordScreen::load()
{
    // Each load takes a new number, and a reply whose number is no longer the latest is dropped:
    // with loads 3 and 4 in flight, a reply to 3 arriving after 4 finds m_loads at 4 and is
    // ignored, so a slow old reply cannot overwrite newer data.
    const quint64 number = ++m_loads;
    QPointer<StudentRecordScreen> self(this);
    studentrecord::fetch(m_app.backend, m_student.id, [self, number](const studentrecord::Fetched &fetched) {
        if (!self || number != self->m_loads)
            return;
        using Outcome = studentrecord::Fetched::Outcome;
        switch (fetched.outcome) {
        case Outcome::Loaded:
            self->showAppointments(fetched.appointments);
            break;
        case Outcome::InvalidToken:
            self->m_app.backend.rejectToken(self.data());
            break;
        case Outcome::UnknownStudent:
            self->m_status->setText(QStringLiteral("Diesen Schüler gibt es nicht mehr."));
            break;
        case Outcome::Failed:
            // What is shown stays; the next poll tries again.
            self->m_status->setText(self->m_loaded ? QStringLiteral("Nicht aktuell: die Schülerakte konnte nicht "
                                                                    "neu geladen werden.")
                                                   : QStringLiteral("Die Schülerakte konnte nicht geladen werden."));
            break;
        }
        // The status stays visible on every outcome but Loaded, while tables shown from an earlier
        // load remain.
        self->m_status->setVisible(fetched.outcome != Outcome::Loaded);
        self->m_status->setAccessibleName(self->m_status->text());
        // Emitted once for each reply that passed the number check, whatever its outcome.
        Q_EMIT self->loadFinished();
    });
}

void StudentRecordScreen::showAppointments(QList<Event> appointments)
{
    m_record = studentrecord::summarise(std::move(appointments), m_app.clock.now());
    // For instructors the record carries their user name as onlyInstructor; for administrators it
    // keeps whatever summarise set.
    if (!m_app.loginState.admin())
        m_record.onlyInstructor = m_app.loginState.userName();
    m_loaded = true;
    m_status->hide();

    // The previous rows and bars are deleted before the new ones go in, so a reload with fewer
    // types leaves no old line behind; deleting a widget also takes it out of the grid.
    qDeleteAll(m_summaryRows);
    qDeleteAll(m_summaryBars);
    m_summaryRows.clear();
    m_summaryBars.clear();
    // scale is the largest minutes() of any type, at least 1, so that type's bar is drawn against
    // its own total and the others in proportion: with 600 and 150 minutes, both bars are scaled
    // to 600.
    int scale = 1;
    for (const studentrecord::TypeSummary &type : std::as_const(m_record.types))
        scale = std::max(scale, type.minutes());
    for (const studentrecord::TypeSummary &type : std::as_const(m_record.types)) {
        // line counts the rows added in this pass, so the grid rows start at 0 again after each
        // reload.
        const int line = int(m_summaryRows.size());
        auto *text = new QLabel(type.sentence());
        text->setObjectName(QStringLiteral("summaryRow"));
        text->setAccessibleName(type.sentence()); // what a screen reader says of the line
        auto *bar = new DoneBar(type, scale);
        m_summary->addWidget(text, line, 0);
        m_summary->addWidget(bar, line, 1);
        // At once, not at the layout's next pass.
        text->setVisible(true);
        bar->setVisible(true);
        m_summaryRows.append(text);
        m_summaryBars.append(bar);
    }
    m_unpaid->setText(
        QStringLiteral("%1 unbezahlte Termine, %2 Minuten").arg(m_record.unpaid.size()).arg(m_record.unpaidMinutes));
    m_unpaid->setAccessibleName(m_unpaid->text());
    m_total->setText(
        QStringLiteral("Summe: %1 Termine, %2 Minuten").arg(m_record.appointments.size()).arg(m_record.totalMinutes));
    m_total->setAccessibleName(m_total->text());
    // The models are reset last, after the labels have their new texts.
    m_unpaidModel->setAppointments(m_record.unpaid);
    m_allModel->setAppointments(m_record.appointments);
}

void StudentRecordScreen::open(const QModelIndex &index, const RecordTableModel &model)
{
    if (!index.isValid())
        return;
    const Event &event = model.at(index.row());
    // Administrators change every appointment, instructors their own.
    if (!m_app.loginState.admin() && event.user_id != QString::number(m_app.loginState.id())) {
        m_app.messenger.show(QStringLiteral("Diesen Termin darf nur sein Fahrlehrer ändern."));
        return;
    }
    // The edit screen gets the appointment wrapped in a QVariant.
    m_app.navigator.push(QStringLiteral("/update"), QVariant::fromValue(event));
}
