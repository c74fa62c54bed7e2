/*
 * Produces the instructor's working-time record PDF from a PrintingOptionsModel. generate builds
 * the Document, adds the logo and draws the header table. It then checks each entry row, converts
 * it into the main table and adds up work and other minutes. drawSumRow places the totals using
 * the height _addRow accumulated in m_runningHeight, and any unreadable minutes, time or logo ends
 * generation with a German message in *error and nullptr. daysOverLimit separately finds days
 * whose practical minutes exceed the schedule's daily limit.
 */
#include "WorkingTimeRecord.h"

#include "DateText.h"
#include "core/appointments/schedule.h"

#include <QLocale>
#include <QMap>
#include <QRegularExpression>

namespace {
// Only the time of day is printed; on an unreadable text *error gets a message and the result is
// empty, which callers detect through *error.
QString hoursAndMinutes(const QString &standard, QString *error)
{
    const auto value = datetext::parseStandardText(standard);
    if (!value) {
        *error = QStringLiteral("Die Uhrzeit „%1“ ist nicht lesbar.").arg(standard);
        return {};
    }
    return value->toString(QStringLiteral("HH:mm"));
}

pdf::Cell centred(const QString &text, int columnSpan = 1, int rowSpan = 1)
{
    pdf::Cell cell;
    cell.text = text;
    cell.columnSpan = columnSpan;
    cell.rowSpan = rowSpan;
    cell.align = pdf::HAlign::Center;
    cell.valign = pdf::VAlign::Middle;
    return cell;
}

pdf::Cell textCell(const QString &text, int columnSpan = 1)
{
    pdf::Cell cell;
    cell.text = text;
    cell.columnSpan = columnSpan;
    return cell;
}

pdf::Row textRow(const QStringList &texts)
{
    pdf::Row row;
    for (const QString &text : texts)
        row.cells.append(textCell(text));
    return row;
}
} // namespace

WorkingTimeRecord::WorkingTimeRecord(QByteArray logo, Address address)
    : m_logo(std::move(logo))
    , m_address(std::move(address))
{ }

std::optional<qint64> WorkingTimeRecord::wholeNumber(const QString &text)
{
    // The pattern allows only an optional sign and digits, so " 45 " passes after trimming while
    // "45.5", "45 min" and "" do not; toLongLong still fails on values beyond qint64.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Two heading rows, both marked as repeated: the first's spans add up to 2+1+3+1+1+1+1+1+1+1+1 =
// 14 columns, and the second labels the time and payment sub-columns and is padded with empty
// cells to kColumns.
pdf::Table WorkingTimeRecord::mainTableWithHeadings()
{
    pdf::Table table(kColumns);
    table.align = pdf::HAlign::Center;
    table.leading = kLeading;
    table.repeatedRows = 2;
    pdf::Row first;
    first.cells = {textCell(QStringLiteral("Uhrzeit"), 2),
                   textCell(QStringLiteral("Bezeichnung der \nTatigkeit *)")),
                   textCell(QStringLiteral("Zahlung der \nFahrstunde bei"), 3),
                   textCell(QStringLiteral("Arbeitszeit\nin Minuten")),
                   textCell(QStringLiteral("sonst. Tatigkeit\nin Minuten")),
                   textCell(QStringLiteral("Name des Fahrschülers")),
                   textCell(QStringLiteral("A")),
                   textCell(QStringLiteral("S")),
                   textCell(QStringLiteral("Kennzeichen")),
                   textCell(QStringLiteral("Anfang km-Stand")),
                   textCell(QStringLiteral("end km-Stand"))};
    table.rows.append(first);
    QStringList second{QStringLiteral("von"),  QStringLiteral("bis"),  QString(), QStringLiteral("bei Fahrlehrer"),
                       QStringLiteral("Büro"), QStringLiteral("offen")};
    while (second.size() < kColumns)
        second.append(QString());
    table.rows.append(textRow(second));
    return table;
}

void WorkingTimeRecord::headerTable(int logo, int page, const PrintingOptionsModel &model)
{
    pdf::Table table(6);
    table.padding = pdf::Spacing{5, 5, 0.5, 0.5};
    const auto date = datetext::parseStandardText(model.date);
    // A date that cannot be read is printed as given.
    const QString dateText = date ? QLocale(QLocale::German, QLocale::Germany)
                                        .toString(date->date(), QStringLiteral("d. MMM yyyy"))
                                  : model.date;

    pdf::Row first;
    first.height = 80;
    pdf::Cell picture;
    picture.rowSpan = 4;
    picture.image = logo;
    // Logo and address span all four rows, and the title and date two columns each: 1+1+2+2 = 6.
    first.cells = {picture, centred(m_address.line1 + QStringLiteral("\n ") + m_address.line2, 1, 4),
                   centred(QStringLiteral("Arbeitszeitnachweis des Fahrlehrers"), 2),
                   centred(QStringLiteral("Datum : ") + dateText, 2)};
    table.rows.append(first);
    pdf::Row second;
    // These cells fill the four columns beside the logo and address, each spanning three rows,
    // which the two empty rows after it supply.
    second.cells = {centred(QStringLiteral("Name des Fahrlehrers: ") + model.instructorName, 2, 3),
                    centred(QString(), 1, 3), centred(QString(), 1, 3)};
    table.rows.append(second);
    table.rows.append(pdf::Row{});
    table.rows.append(pdf::Row{});

    const QSizeF client = pdf::Document::clientSize();
    const pdf::Frame frame{0, kHeaderTop, client.width(), client.height(), 0};
    m_document->drawTable(pdf::layoutTable(table, *m_document, frame), page, table.borderWidth);
}

void WorkingTimeRecord::_addRow(const QString &start, const QString &end, const QString &activityName,
                                const QString &paymentAt, const QString &workMinutes, const QString &otherMinutes,
                                const QString &studentName, const QString &aOrS, const QString &plate,
                                const QString &startKm, const QString &endKm, pdf::Table &table)
{
    const auto mark = [](bool set) { return set ? QStringLiteral("X") : QString(); };
    // Payment is marked in one of three columns, the third for any value other than "bei
    // Fahrlehrer" or "Büro"; likewise any aOrS other than "A" marks the S column.
    const bool atInstructor = paymentAt == QLatin1String("bei Fahrlehrer");
    const bool atOffice = paymentAt == QStringLiteral("Büro");
    table.rows.append(
        textRow({start, end, activityName, mark(atInstructor), mark(atOffice), mark(!atInstructor && !atOffice),
                 workMinutes, otherMinutes, studentName, mark(aOrS == QLatin1String("A")),
                 mark(aOrS != QLatin1String("A")), plate, startKm, endKm}));
    // Adds the measured height of the new row's first cell plus 10 points; drawSumRow uses this
    // sum to estimate where the table ends.
    m_runningHeight += pdf::measureCell(table, int(table.rows.size()) - 1, 0, *m_document,
                                        pdf::Document::clientSize().width())
                       + 10;
}

void WorkingTimeRecord::drawSumRow(int page, const pdf::TableLayout &main, qint64 workTotal, qint64 otherTotal)
{
    pdf::Table table(kColumns);
    table.align = pdf::HAlign::Center;
    table.padding = pdf::Spacing{0, 0, 0.5, 0.5};
    table.leading = kLeading;
    QStringList texts;
    // Columns 7 and 8, counting from 1, hold the work and other minutes, so the totals sit under
    // them.
    for (int c = 1; c <= kColumns; ++c)
        texts.append(c == 7 ? QString::number(workTotal) : c == 8 ? QString::number(otherTotal) : QString());
    table.rows.append(textRow(texts));

    const QSizeF client = pdf::Document::clientSize();
    const double height = pdf::measureCell(table, 0, 0, *m_document, client.width());
    double top = kSumRowBase + m_runningHeight;
    // R counts a fixed share per entry, not the rows' real heights: where
    // that would put the totals over the last entries (or the main table
    // went on to further pages) or off the page, they go right under the table.
    if (main.lastPage > 0 || top < main.bottom || top + height > client.height()) {
        // When moved, the page advances by the pages the main table spilled over, and if the row
        // still does not fit under the table it goes to the top of the next page.
        page += main.lastPage;
        top = main.bottom;
        if (top + height > client.height()) {
            ++page;
            top = 0;
        }
    }
    const pdf::Frame frame{0, top, client.width(), client.height(), 0};
    m_document->drawTable(pdf::layoutTable(table, *m_document, frame), page, table.borderWidth);
    // Reset so that a later sum row does not build on this record's height.
    m_runningHeight = 0;
}

std::unique_ptr<pdf::Document> WorkingTimeRecord::generate(const PrintingOptionsModel &model, QString *error)
{
    // Cleared first because the loop below detects a bad time only by *error becoming non-empty.
    error->clear();
    m_runningHeight = 0;
    QStringList texts{m_address.line1, m_address.line2, model.instructorName, model.date};
    for (const PrintingOptions &row : model.rows)
        texts << row.activityName << row.paymentAt << row.workMinutes << row.otherMinutes << row.studentName << row.aOrS
              << row.plate << row.startKm << row.endKm;
    m_document = std::make_unique<pdf::Document>(pdf::fontsFor(texts));
    // "Arbeitszeitnachweis des Fahrlehrers – Anna – 17.12.2026", without what was not chosen.
    QStringList title{QStringLiteral("Arbeitszeitnachweis des Fahrlehrers")};
    // The "NULL" instructor placeholder and an unreadable date are left out of the title.
    if (!model.instructorName.isEmpty() && model.instructorName != QLatin1String("NULL"))
        title << model.instructorName;
    if (const auto date = datetext::parseStandardText(model.date))
        title << date->date().toString(QStringLiteral("d.M.yyyy"));
    m_document->setTitle(title.join(QStringLiteral(" – ")));
    const int page = m_document->addPage();
    const int logo = m_document->addPng(m_logo);
    // A negative id means the logo bytes were not taken as a PNG image.
    if (logo < 0) {
        *error = QStringLiteral("Das Logo ist kein lesbares PNG-Bild.");
        return nullptr;
    }
    headerTable(logo, page, model);

    pdf::Table main = mainTableWithHeadings();
    qint64 workTotal = 0;
    qint64 otherTotal = 0;
    for (const PrintingOptions &row : model.rows) {
        const auto work = wholeNumber(row.workMinutes);
        if (!work) {
            *error = QStringLiteral("Arbeitszeit „%1“ ist keine ganze Zahl.").arg(row.workMinutes);
            return nullptr;
        }
        const auto other = wholeNumber(row.otherMinutes);
        if (!other) {
            *error = QStringLiteral("sonst. Tatigkeit „%1“ ist keine ganze Zahl.").arg(row.otherMinutes);
            return nullptr;
        }
        workTotal += *work;
        otherTotal += *other;
        // Both times are converted before the check; when both fail, the end time's message is the
        // one kept.
        const QString start = hoursAndMinutes(row.startTime, error);
        const QString end = hoursAndMinutes(row.endTime, error);
        if (!error->isEmpty())
            return nullptr;
        _addRow(start, end, row.activityName, row.paymentAt, row.workMinutes, row.otherMinutes, row.studentName,
                row.aOrS, row.plate, row.startKm, row.endKm, main);
    }

    const QSizeF client = pdf::Document::clientSize();
    const pdf::Frame frame{0, kMainTop, client.width(), client.height(), 0};
    const pdf::TableLayout layout = pdf::layoutTable(main, *m_document, frame);
    m_document->drawTable(layout, page, main.borderWidth);
    // Drawn from the main table's first page; drawSumRow moves on by layout.lastPage when needed.
    drawSumRow(page, layout, workTotal, otherTotal);
    if (m_document->failed()) {
        *error = m_document->error();
        return nullptr;
    }
    // Moved out, so m_document is empty until the next generate.
    return std::move(m_document);
}

std::unique_ptr<pdf::Document> WorkingTimeRecord::forSchool(const QByteArray &logo, const PrintingOptionsModel &model,
                                                            QString *error)
{
    // Each call uses a fresh record, so no running height carries over between prints.
    WorkingTimeRecord record(
        logo, {QString::fromUtf8(KELVRA_SCHOOL_ADDRESS_LINE1), QString::fromUtf8(KELVRA_SCHOOL_ADDRESS_LINE2)});
    return record.generate(model, error);
}

QList<std::pair<QDate, int>> WorkingTimeRecord::daysOverLimit(const QList<PrintingOptions> &rows,
                                                              const Config::Lists &lists)
{
    QMap<QDate, int> minutes;
    // Rows with an unreadable start, minutes the schedule cannot read, or a non-practical activity
    // are skipped without error.
    for (const PrintingOptions &row : rows) {
        const auto start = datetext::parseStandardText(row.startTime);
        const auto work = schedule::minutesOf(row.workMinutes);
        if (start && work && schedule::isPractical(row.activityName, lists))
            minutes[start->date()] += *work;
    }
    QList<std::pair<QDate, int>> out;
    // QMap keeps dates in order, so days come out ascending; a day exactly at the limit is not
    // reported.
    for (auto it = minutes.cbegin(); it != minutes.cend(); ++it)
        if (it.value() > schedule::dailyLimitMinutes)
            out.append({it.key(), it.value()});
    return out;
}
