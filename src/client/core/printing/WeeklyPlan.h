#pragma once

#include "pdf/Document.h"

#include <QDate>
#include <QStringList>
#include <array>
#include <memory>

class calendarOperations;
struct Event;

// The weekly plan: the shown instructor's appointments of seven days from
// the selected day, one column a day, one cell an appointment, each day's
// appointments in order of start time.
class WeeklyPlan final {
public:
    // Weekday names by weekday number 1 (Monday) to 7.
    static const QStringList &weekdayNames();
    static QString cellText(const Event &event);
    static QString headerText(const QDate &day);
    static QString title(const QDate &first, const QString &currentUser);

    // Builds the plan from the calendar state's selected day and its
    // appointments. Sorts the stored list of each of the seven days in
    // place by start time, as the calendar shows them afterwards.
    std::unique_ptr<pdf::Document> generateExampleDocument(calendarOperations &operations);

    // The seven cell lists, Monday (1) to Sunday (7), of the last build.
    const QStringList &cells(int weekday) const { return m_cells.at(weekday - 1); }
    // The length of the longest cell list: the number of body rows.
    int longestMap() const;

    // The table of the last collected cells, columns from first.
    pdf::Table table(const QDate &first) const;

    static constexpr double kTableTop = 50;

private:
    void collect(calendarOperations &operations, const QDate &first);

    std::array<QStringList, 7> m_cells;
};
