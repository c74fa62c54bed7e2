#pragma once

#include "PrintingOptions.h"
#include "core/config/Config.h"
#include "pdf/Document.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <memory>

// The instructor's working-time record ("Arbeitszeitnachweis des
// Fahrlehrers"): a header table with the logo, the school's address, the
// title, the date and the instructor, a main table of one row per entry
// under two heading rows, and a sum row with the totals of both minute
// columns. One object builds one record.
class WorkingTimeRecord final {
public:
    struct Address {
        QString line1; // street and number
        QString line2; // postcode and town
    };

    WorkingTimeRecord(QByteArray logo, Address address);

    // The school's record: logo (the bytes of assets/icons/logo.png) and the
    // school's address of the build; nullptr with *error set when the record
    // cannot be built.
    static std::unique_ptr<pdf::Document> forSchool(const QByteArray &logo, const PrintingOptionsModel &model,
                                                    QString *error);

    // The finished document, or nullptr with *error set: the logo is not a
    // PNG, a minute value is not a whole number, a time cannot be read.
    std::unique_ptr<pdf::Document> generate(const PrintingOptionsModel &model, QString *error);

    // Where the tables go, in points from the top of the client area.
    static constexpr double kHeaderTop = 50;
    static constexpr double kMainTop = 175;
    static constexpr double kSumRowBase = 245;
    static constexpr int kColumns = 14;
    // The main table and the sum row have next to no inner spacing (none
    // above the totals): a line of text is this much taller than its
    // glyphs, half above and half below, so no text touches a border.
    static constexpr double kLeading = 3;

    static pdf::Table mainTableWithHeadings();
    // The days of the rows (by the date of their start) whose practical
    // working time ("Arbeitszeit" of the rows whose activity counts) passes
    // the daily limit, in date order, with their minutes.
    static QList<std::pair<QDate, int>> daysOverLimit(const QList<PrintingOptions> &rows, const Config::Lists &lists);
    // A whole decimal number, or nullopt.
    static std::optional<qint64> wholeNumber(const QString &text);

private:
    void headerTable(int logo, int page, const PrintingOptionsModel &model);
    void _addRow(const QString &start, const QString &end, const QString &activityName, const QString &paymentAt,
                 const QString &workMinutes, const QString &otherMinutes, const QString &studentName,
                 const QString &aOrS, const QString &plate, const QString &startKm, const QString &endKm,
                 pdf::Table &table);
    void drawSumRow(int page, const pdf::TableLayout &main, qint64 workTotal, qint64 otherTotal);

    QByteArray m_logo;
    Address m_address;
    std::unique_ptr<pdf::Document> m_document;
    double m_runningHeight = 0; // R: grows with each entry row
};
