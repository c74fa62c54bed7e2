/*
 * Builds the weekly plan PDF. generateExampleDocument fixes the first day, and collect fills
 * m_cells, the seven per-weekday cell lists, from the calendar. table then turns them into a
 * header row plus as many body rows as the longest list, drawn under a centred title. cells,
 * longestMap and table read what the last collect left.
 */
#include "WeeklyPlan.h"

#include "core/calendar/calendarOperations.h"

#include <algorithm>

const QStringList &WeeklyPlan::weekdayNames()
{
    static const QStringList names{QStringLiteral("Montag"),     QStringLiteral("Dienstag"), QStringLiteral("Mittwoch"),
                                   QStringLiteral("Donnerstag"), QStringLiteral("Freitag"),  QStringLiteral("Samstag"),
                                   QStringLiteral("Sontag")};
    return names;
}

QString WeeklyPlan::cellText(const Event &event)
{
    QString text;
    // Exam drives get a "PF-" prefix; the start keeps the first five characters of the stored
    // hour, such as "08:30" of "08:30:00".
    if (event.activity_type_name == QLatin1String("Pruefungsfahrt"))
        text += QStringLiteral("PF-");
    return text + event.student_name + QStringLiteral("\nStart:") + event.activities_hour.left(5)
           + QStringLiteral("\nZeit:") + event.activities_time;
}

QString WeeklyPlan::headerText(const QDate &day)
{
    // dayOfWeek runs from 1 to 7, so subtracting 1 indexes the names list.
    return QString::number(day.day()) + QLatin1Char('\n') + weekdayNames().at(day.dayOfWeek() - 1);
}

QString WeeklyPlan::title(const QDate &first, const QString &currentUser)
{
    // Day and month come without leading zeros; only the year is padded to four digits.
    return QStringLiteral("%1.%2.%3 - %4's Kalender")
        .arg(first.day())
        .arg(first.month())
        .arg(first.year(), 4, 10, QLatin1Char('0'))
        .arg(currentUser);
}

void WeeklyPlan::collect(calendarOperations &operations, const QDate &first)
{
    // Clearing first leaves days without appointments with empty lists rather than the previous
    // build's cells.
    for (QStringList &list : m_cells)
        list.clear();
    for (int n = 0; n < 7; ++n) {
        const QDate day = first.addDays(n);
        // The reference is the calendar's own list, so the stable sort reorders it there too;
        // equal start times keep their stored order.
        QList<Event> &events = operations.getEventsForDay(QDateTime(day, QTime(0, 0)));
        std::stable_sort(events.begin(), events.end(),
                         [](const Event &a, const Event &b) { return a.activities_hour < b.activities_hour; });
        // Seven consecutive days cover each weekday once, so each list is filled by exactly one
        // day.
        QStringList &cells = m_cells[day.dayOfWeek() - 1];
        for (const Event &event : std::as_const(events))
            cells.append(cellText(event));
    }
}

int WeeklyPlan::longestMap() const
{
    qsizetype longest = 0;
    for (const QStringList &list : m_cells)
        longest = std::max(longest, list.size());
    return int(longest);
}

pdf::Table WeeklyPlan::table(const QDate &first) const
{
    pdf::Table table(7);
    table.padding = pdf::Spacing{5, 5, 0.5, 0.5};
    table.repeatedRows = 1;
    pdf::Row &header = table.addRow();
    header.font = pdf::Font{pdf::Face::HelveticaBold, 10};
    for (int n = 0; n < 7; ++n) {
        pdf::Cell cell;
        cell.text = headerText(first.addDays(n));
        cell.align = pdf::HAlign::Center;
        header.cells.append(cell);
    }
    const int rows = longestMap();
    for (int r = 0; r < rows; ++r) {
        pdf::Row &row = table.addRow();
        for (int n = 0; n < 7; ++n) {
            // Columns follow the days from first, not Monday to Sunday; value(r) yields an empty
            // cell past the end of a shorter day's list.
            const QStringList &cells = this->cells(first.addDays(n).dayOfWeek());
            pdf::Cell cell;
            cell.text = cells.value(r);
            row.cells.append(cell);
        }
    }
    return table;
}

std::unique_ptr<pdf::Document> WeeklyPlan::generateExampleDocument(calendarOperations &operations)
{
    // The selected day when there is one, else the focused day; an unknown user gives an empty
    // name in the title.
    const QDate first = operations.selectedDay.value_or(operations.focusedDay).date();
    collect(operations, first);

    const QString heading = title(first, operations.currentUser.value_or(QString()));
    QStringList texts{heading};
    for (const QStringList &cells : m_cells)
        texts += cells;
    auto document = std::make_unique<pdf::Document>(pdf::fontsFor(texts));
    document->setTitle(QStringLiteral("Wochenplan ") + heading);
    const int page = document->addPage();
    const QSizeF client = pdf::Document::clientSize();
    document->drawText(page, heading, QRectF(25, 10, client.width(), client.height()),
                       pdf::Font{pdf::Face::Helvetica, 20}, pdf::HAlign::Center);
    const pdf::Table plan = table(first);
    const pdf::Frame frame{0, kTableTop, client.width(), client.height(), 0};
    document->drawTable(pdf::layoutTable(plan, *document, frame), page, plan.borderWidth);
    return document;
}
