/*
 * A screen where an instructor's entries (student, activity, start and end time) are put together
 * by hand and printed as a working-time record. Rows are added through the floating button or
 * edited by a long press on a tile, both through a RowEditor dialog. They are kept sorted by start
 * time in m_printingList, and every change rebuilds all tiles and the daily-limit warning.
 * Printing takes a snapshot of list, instructor and date, reads the logo from the packaged assets
 * and hands the document builder to printing::printDocument.
 */
#include "ManuelPrintOptions.h"

#include "RowEditor.h"
#include "components/FloatingButton.h"
#include "components/Labelled.h"
#include "components/Page.h"
#include "components/Sheet.h"
#include "components/Theme.h"
#include "components/TitleBar.h"
#include "core/appointments/schedule.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/platform/Clock.h"
#include "core/printing/DateText.h"
#include "core/printing/WorkingTimeRecord.h"
#include "platform/Platform.h"
#include "savePdfAndPrint.h"
#include "shell/AppContext.h"
#include "shell/Navigator.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr char16_t kArrowGlyph = 0xE5C8; // arrow_forward
constexpr char16_t kCalendarGlyph = 0xE935; // calendar_today
constexpr int kLongPressMs = 500;

// One entry row of the list: arrow, student, activity and times, trash.
// A long press (held for half a second) asks to edit it.
class RowTile final : public QFrame {
public:
    // A tile shows its row as it was when built. Edits never update a tile; the whole list is
    // rebuilt instead. With no student name, the activity names the tile for accessibility.
    RowTile(const PrintingOptions &row, std::function<void()> onRemove, std::function<void()> onLongPress)
        : m_onLongPress(std::move(onLongPress))
    {
        setObjectName(QStringLiteral("rowTile"));
        setStyleSheet(QStringLiteral("QFrame#rowTile { background: white; border-bottom: 1px solid #e0e0e0; }"));
        setAccessibleName(row.studentName.isEmpty() ? row.activityName : row.studentName);
        // Times are stored as standard text. An unreadable one shows as empty, so a row with an
        // unreadable end reads "<activity>\n08:00 - ".
        const auto hm = [](const QString &standard) {
            const auto value = datetext::parseStandardText(standard);
            return value ? value->toString(QStringLiteral("HH:mm")) : QString();
        };
        const QString subtitle = row.activityName + QLatin1Char('\n') + hm(row.startTime) + QStringLiteral(" - ")
                                 + hm(row.endTime);
        setAccessibleDescription(subtitle);

        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 6, 6);
        auto *arrow = new QLabel;
        arrow->setPixmap(theme::icon(kArrowGlyph, QColor(0x55, 0x55, 0x55)).pixmap(24, 24));
        line->addWidget(arrow);
        auto *texts = new QVBoxLayout;
        auto *title = new QLabel(row.studentName);
        title->setStyleSheet(QStringLiteral("font-size: 16px;"));
        texts->addWidget(title);
        auto *sub = new QLabel(subtitle);
        sub->setStyleSheet(QStringLiteral("color: #666;"));
        texts->addWidget(sub);
        line->addLayout(texts, 1);
        auto *trash = new QToolButton;
        trash->setIcon(theme::icon(theme::glyph::remove, Qt::red));
        trash->setIconSize(QSize(24, 24));
        trash->setAutoRaise(true);
        trash->setAccessibleName(QStringLiteral("Löschen"));
        trash->setToolTip(QStringLiteral("Löschen"));
        // The callback removes the row and rebuilds the list, so this tile is deleted while still
        // handling its click.
        connect(trash, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
        line->addWidget(trash);

        // Started by a left press and stopped by any release. Only a hold of the full interval
        // fires, once, while the button is still down.
        m_hold.setSingleShot(true);
        m_hold.setInterval(kLongPressMs);
        connect(&m_hold, &QTimer::timeout, this, [this] { m_onLongPress(); });
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_hold.start();
        QFrame::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_hold.stop();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onLongPress;
    QTimer m_hold;
};

} // namespace

// m_date starts at the clock's current moment, time of day included, until a date is picked.
ManuelPrintOptions::ManuelPrintOptions(AppContext &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_date(app.clock.now())
    , m_rows(new QVBoxLayout)
    , m_limit(new QLabel)
    , m_add(new FloatingButton(QStringLiteral("add_to_list"), this))
{
    setObjectName(QStringLiteral("manuelPrint"));
    page::makeWhite(this);

    auto *titleBar = new TitleBar(QStringLiteral("Manuel Print"));
    titleBar->setBack([this] { m_app.navigator.pop(this); });

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // The instructor: administrators choose; the name shown first counts as chosen.
    if (m_app.calendar.isAdmin.value_or(false)) {
        auto *instructor = new QComboBox;
        instructor->addItems(config::publicusers);
        m_instructorName = m_app.calendar.currentUser.value_or(QString());
        // A current user missing from the list gives -1. The combo box is then left without a
        // selection, shows the name as its placeholder, and that name is still what gets printed.
        const int shown = instructor->findText(m_instructorName);
        instructor->setCurrentIndex(shown);
        if (shown < 0)
            instructor->setPlaceholderText(m_instructorName);
        // activated fires only on a user's choice, so the setCurrentIndex above does not overwrite
        // the name.
        connect(instructor, &QComboBox::activated, this,
                [this, instructor](int index) { m_instructorName = instructor->itemText(index); });
        column->addWidget(labelled(QStringLiteral("Name des Fahrlehrers"), instructor));
    }

    auto *date = new QDateEdit(m_date.date());
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("d.M.yyyy"));
    connect(date, &QDateEdit::userDateChanged, this,
            [this](const QDate &picked) { m_date = QDateTime(picked, QTime(0, 0)); });
    auto *calendarIcon = new QLabel;
    calendarIcon->setPixmap(theme::icon(kCalendarGlyph, theme::primary).pixmap(24, 24));
    column->addWidget(labelled(QStringLiteral("Datum"), date, Caption::Muted, calendarIcon));

    m_limit->setObjectName(QStringLiteral("dailyLimit"));
    m_limit->setWordWrap(true);
    m_limit->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(theme::alert.name()));
    m_limit->hide();
    column->addWidget(m_limit);

    auto *list = new QWidget;
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_rows->setSpacing(0);
    listColumn->addLayout(m_rows);
    listColumn->addStretch(1);
    auto *listBox = new QScrollArea;
    listBox->setAccessibleName(QStringLiteral("Einträge"));
    listBox->setWidget(list);
    listBox->setWidgetResizable(true);
    listBox->setFixedHeight(400);
    column->addWidget(listBox);
    column->addStretch(1);

    auto *scroll = page::scrolling(body);

    auto *strip = new QWidget;
    auto *stripRow = new QHBoxLayout(strip);
    auto *printButton = new QPushButton(QStringLiteral("Print"));
    printButton->setAccessibleName(QStringLiteral("Print"));
    printButton->setFixedSize(250, 50);
    printButton->setCursor(Qt::PointingHandCursor);
    printButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; font-size: 16px; }")
            .arg(theme::primary.name()));
    connect(printButton, &QPushButton::clicked, this, &ManuelPrintOptions::print);
    stripRow->addStretch(1);
    stripRow->addWidget(printButton);
    stripRow->addStretch(1);

    auto *layout = page::frame(this, titleBar);
    layout->addWidget(scroll, 1);
    layout->addWidget(strip);

    connect(m_add, &QToolButton::clicked, this, [this] { listDialog(); });
    // Raised so the floating button stays above the page's other children, which are added after
    // it.
    m_add->raise();
}

void ManuelPrintOptions::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Floats at the lower right, above the strip with "Print".
    m_add->place(24, 90);
}

PrintingOptionsModel ManuelPrintOptions::model() const
{
    // An empty name goes into the document as "NULL". The date goes in as standard text.
    return PrintingOptionsModel{m_printingList, m_instructorName.isEmpty() ? QStringLiteral("NULL") : m_instructorName,
                                datetext::standardText(m_date)};
}

void ManuelPrintOptions::listDialog(int index)
{
    // An index outside the list, such as a negative one, opens an empty editor for a new row.
    std::optional<PrintingOptions> row;
    if (index >= 0 && index < m_printingList.size())
        row = m_printingList.at(index);
    // The callback keeps the index and a copy of the row. For example, if row 3 was deleted while
    // editing and index 3 now holds a different row, the edit is appended instead of replacing
    // that row.
    auto *editor = new RowEditor(window(), m_app.clock.now(), row, [this, index, row](const PrintingOptions &saved) {
        // The row edited may have been removed meanwhile: then it is added.
        save(row && index < m_printingList.size() && m_printingList.at(index) == *row ? index : -1, saved);
    });
    m_app.navigator.pushDialog(editor, QStringLiteral("Edit Printing Options"));
}

void ManuelPrintOptions::save(int replaced, const PrintingOptions &row)
{
    // A replaced row is removed and appended, then sorted. The stable sort keeps rows with equal
    // starts in insertion order, so a re-saved row moves behind others with the same start.
    if (replaced >= 0)
        m_printingList.removeAt(replaced);
    m_printingList.append(row);
    std::stable_sort(m_printingList.begin(), m_printingList.end(),
                     [](const PrintingOptions &a, const PrintingOptions &b) {
                         const auto ta = datetext::parseStandardText(a.startTime);
                         const auto tb = datetext::parseStandardText(b.startTime);
                         if (ta && tb)
                             return *ta < *tb;
                         // Readable starts come before unreadable ones. Two unreadable starts
                         // compare equal and keep their order.
                         return bool(ta) && !tb; // unreadable starts go last
                     });
    redrawList();
}

void ManuelPrintOptions::redrawList()
{
    // Later, not now: the tile whose trash was tapped is still in its click.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *tile = item->widget()) {
            tile->hide();
            tile->deleteLater();
        }
        // This deletes only the layout item; the tile itself was handed to deleteLater above.
        delete item;
    }
    // The same warning as the calendar's, for each day whose rows pass the limit.
    QStringList over;
    // One line per day over the limit, in the form "d.M.yyyy: <duration> – über <limit> Minuten".
    for (const auto &[day, minutes] : WorkingTimeRecord::daysOverLimit(m_printingList, config::defaultConfig))
        over << day.toString(QStringLiteral("d.M.yyyy")) + QStringLiteral(": ") + schedule::durationText(minutes)
                    + QStringLiteral(" – über %1 Minuten").arg(schedule::dailyLimitMinutes);
    m_limit->setText(over.join(u'\n'));
    m_limit->setAccessibleName(m_limit->text());
    m_limit->setVisible(!over.isEmpty());
    // Each tile's callbacks capture its index at build time. This matches m_printingList only
    // because every change to the list rebuilds all the tiles.
    for (int i = 0; i < m_printingList.size(); ++i) {
        const PrintingOptions row = m_printingList.at(i);
        auto *tile = new RowTile(
            row,
            [this, i] {
                m_printingList.removeAt(i);
                redrawList();
            },
            [this, i] { listDialog(i); });
        m_rows->addWidget(tile);
        tile->show();
    }
}

void ManuelPrintOptions::print()
{
    // A snapshot: edits made while the print dialog is open do not change the printed document.
    const PrintingOptionsModel printed = model();
    Platform &platform = m_app.platform;
    // Every failure ends in an alert over the screen whose title is its text.
    QPointer<ManuelPrintOptions> self(this);
    printing::printDocument(
        m_app, this,
        [&platform, printed](QString *error) -> std::unique_ptr<pdf::Document> {
            // The logo of the folder that holds the packaged assets.
            const QString path = QDir::toNativeSeparators(
                QDir(platform.directories->executableDir()).filePath(QStringLiteral("assets/icons/logo.png")));
            QByteArray logo;
            if (!platform.files->read(path, &logo, error))
                return nullptr;
            return WorkingTimeRecord::forSchool(logo, printed, error);
        },
        printing::kRecordFile,
        [this, self](const QString &error) {
            // An empty error means printed or cancelled, so nothing is shown.
            if (self && !error.isEmpty())
                m_app.navigator.pushDialog(makeAlert(window(), error), QStringLiteral("Fehler"));
        });
}
