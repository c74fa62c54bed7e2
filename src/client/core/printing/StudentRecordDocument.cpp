/*
 * Lays out the student's record as a PDF. document gathers every row's texts first and builds the
 * Document from them. It then draws the header and the summary on the first page and the
 * appointments below, in tables of at most kRowsPerPage rows; each chunk after the first goes on a
 * new page with its own header. rowTexts turns one appointment into the seven cells that this list
 * and the screen share, and drawSummary reports where the summary ended so the list can start
 * under it.
 */
#include "StudentRecordDocument.h"

#include <QLocale>

namespace studentrecord {

namespace {

// Tops in points within a page's client area; the header's address lines end at 24, so the summary
// and the list start at 28.
constexpr double kTitleTop = 0;
constexpr double kSummaryTop = 28;
constexpr double kListTop = 28;
// Fixed heights, so that kRowsPerPage rows and the heading always fit a page.
constexpr double kRowHeight = 8;
constexpr pdf::Font kRowFont{pdf::Face::Helvetica, 7};
constexpr pdf::Font kHeadingFont{pdf::Face::HelveticaBold, 7};

// The list's columns: day, time, minutes, type, instructor, place, paid.
constexpr int kSpans[] = {2, 1, 1, 3, 3, 3, 1};
// The sum of kSpans, 2+1+1+3+3+3+1 = 14, so each list row fills the table.
constexpr int kColumns = 14;

// Gives each row the fixed height and one cell per text; spans needs at least as many entries as
// texts.
pdf::Row row(const QStringList &texts, const int *spans, const pdf::Font &font)
{
    pdf::Row out;
    out.height = kRowHeight;
    out.font = font;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        pdf::Cell cell;
        cell.text = texts.at(i);
        cell.columnSpan = spans[i];
        out.cells.append(cell);
    }
    return out;
}

// German locale, so "ddd" and "MMMM" give German day and month names.
QString germanDate(QDate date, const QString &format)
{
    return QLocale(QLocale::German, QLocale::Germany).toString(date, format);
}

// Address on the left third, title centred in the middle half, date on the right third; repeated
// on each new page of the list.
void drawHeader(pdf::Document &document, int page, const QString &studentName, QDate date, const SchoolAddress &address)
{
    const QSizeF client = pdf::Document::clientSize();
    const pdf::Font small{pdf::Face::Helvetica, 9};
    document.drawText(page, address.line1, QRectF(0, kTitleTop, client.width() / 3, 12), small, pdf::HAlign::Left);
    document.drawText(page, address.line2, QRectF(0, kTitleTop + 12, client.width() / 3, 12), small, pdf::HAlign::Left);
    document.drawText(page, QStringLiteral("Schülerakte: ") + studentName,
                      QRectF(client.width() / 4, kTitleTop, client.width() / 2, 20),
                      pdf::Font{pdf::Face::HelveticaBold, 14}, pdf::HAlign::Center);
    document.drawText(page, QStringLiteral("Datum: ") + germanDate(date, QStringLiteral("d. MMMM yyyy")),
                      QRectF(client.width() * 2 / 3, kTitleTop, client.width() / 3, 12), small, pdf::HAlign::Right);
}

// Said on the first page of an instructor's record, which holds only the
// appointments in their own calendar.
QString scopeNote(const Record &record)
{
    // Without an instructor filter there is no note; an empty name gets the general wording, and a
    // name is put into the sentence.
    if (!record.onlyInstructor)
        return {};
    return (record.onlyInstructor->isEmpty() ? QStringLiteral("Nur die eigenen Termine des Fahrlehrers")
                                             : QStringLiteral("Nur die Termine bei %1").arg(*record.onlyInstructor))
           + QStringLiteral(": Termine bei anderen Fahrlehrern sind nicht enthalten.");
}

// Whose appointments these are, when not all, then the summary per type,
// the unpaid appointments and the sum; returns its bottom.
double drawSummary(pdf::Document &document, int page, const Record &record)
{
    // Five cells filling six columns, the type's name taking two; the two total rows use a single
    // cell spanning all six.
    static constexpr int spans[] = {2, 1, 1, 1, 1};
    pdf::Table table(6);
    table.padding = pdf::Spacing{2, 0.5, 2, 0.5};
    table.repeatedRows = 1;
    table.rows.append(row({QStringLiteral("Art"), QStringLiteral("Erledigt"), QStringLiteral("Minuten erledigt"),
                           QStringLiteral("Geplant"), QStringLiteral("Minuten geplant")},
                          spans, kHeadingFont));
    for (const TypeSummary &type : record.types)
        table.rows.append(row({type.name, QString::number(type.doneCount), QString::number(type.doneMinutes),
                               QString::number(type.plannedCount), QString::number(type.plannedMinutes)},
                              spans, kRowFont));
    static constexpr int wide[] = {6};
    table.rows.append(
        row({QStringLiteral("Unbezahlt: %1 Termine, %2 Minuten").arg(record.unpaid.size()).arg(record.unpaidMinutes)},
            wide, kHeadingFont));
    table.rows.append(
        row({QStringLiteral("Summe: %1 Termine, %2 Minuten").arg(record.appointments.size()).arg(record.totalMinutes)},
            wide, kHeadingFont));
    const QSizeF client = pdf::Document::clientSize();
    double top = kSummaryTop;
    // The note pushes the table down by 14 points, so the returned bottom already includes it.
    if (const QString note = scopeNote(record); !note.isEmpty()) {
        document.drawText(page, note, QRectF(0, top, client.width(), 10), pdf::Font{pdf::Face::Helvetica, 8},
                          pdf::HAlign::Left);
        top += 14;
    }
    const pdf::Frame frame{0, top, client.width() / 2, client.height(), kListTop};
    const pdf::TableLayout layout = pdf::layoutTable(table, document, frame);
    document.drawTable(layout, page, table.borderWidth);
    // When the summary spills past the first page, the full height is returned, which sends the
    // list's first chunk to a fresh page.
    return layout.lastPage == 0 ? layout.bottom : client.height();
}

} // namespace

SchoolAddress schoolAddress()
{
    // Taken from build-time definitions and read as UTF-8.
    return {QString::fromUtf8(KELVRA_SCHOOL_ADDRESS_LINE1), QString::fromUtf8(KELVRA_SCHOOL_ADDRESS_LINE2)};
}

QStringList rowTexts(const Event &event)
{
    // Cells fall back to the stored text when the day or start time cannot be read; only a payment
    // value of "1" counts as paid.
    const QDate day = QDate::fromString(event.activities_date.left(10), QStringLiteral("yyyy-MM-dd"));
    const QDateTime start = startOf(event);
    return {day.isValid() ? germanDate(day, QStringLiteral("ddd dd.MM.yyyy")) : event.activities_date,
            start.isValid() ? start.time().toString(QStringLiteral("HH:mm")) : event.activities_hour,
            event.activities_time,
            event.activity_type_name,
            event.user_name,
            event.meeting_place_name,
            event.activity_payment == QLatin1String("1") ? QStringLiteral("bezahlt") : QStringLiteral("offen")};
}

std::unique_ptr<pdf::Document> document(const Record &record, const QString &studentName, QDate date,
                                        const SchoolAddress &address, QString *error)
{
    QList<QStringList> rows;
    rows.reserve(record.appointments.size());
    // The name, address, note, type names and all row texts are gathered before the Document
    // exists and passed through pdf::fontsFor to its constructor.
    QStringList texts{studentName, address.line1, address.line2, scopeNote(record)};
    for (const TypeSummary &type : record.types)
        texts.append(type.name);
    for (const Event &event : record.appointments) {
        rows.append(rowTexts(event));
        texts += rows.last();
    }
    auto out = std::make_unique<pdf::Document>(pdf::fontsFor(texts));
    out->setTitle(QStringLiteral("Schülerakte: ") + studentName);

    const QSizeF client = pdf::Document::clientSize();
    const QStringList heading{QStringLiteral("Tag"),    QStringLiteral("Uhrzeit"),    QStringLiteral("Minuten"),
                              QStringLiteral("Art"),    QStringLiteral("Fahrlehrer"), QStringLiteral("Treffpunkt"),
                              QStringLiteral("Bezahlt")};
    int page = out->addPage();
    drawHeader(*out, page, studentName, date, address);
    const double summaryBottom = drawSummary(*out, page, record);
    // The first page's rows start below the summary; each page holds at
    // most kRowsPerPage of them.
    for (qsizetype first = 0; first < rows.size(); first += kRowsPerPage) {
        double top = kListTop;
        if (first == 0) {
            top = summaryBottom + 6;
            // The first chunk needs room for the heading plus kRowsPerPage rows, (50 + 1) * 8 =
            // 408 points; with less left under the summary it moves to a new page with its own
            // header.
            if (top + (kRowsPerPage + 1) * kRowHeight > client.height()) {
                page = out->addPage();
                drawHeader(*out, page, studentName, date, address);
                top = kListTop;
            }
        } else {
            page = out->addPage();
            drawHeader(*out, page, studentName, date, address);
        }
        // Each chunk is its own table with its own heading row; for example, 120 appointments make
        // chunks of 50, 50 and 20, the later two on pages of their own. With no appointments only
        // the first page is drawn.
        pdf::Table table(kColumns);
        table.padding = pdf::Spacing{2, 0.5, 2, 0.5};
        table.rows.append(row(heading, kSpans, kHeadingFont));
        table.repeatedRows = 1;
        for (qsizetype i = first; i < std::min(rows.size(), first + kRowsPerPage); ++i)
            table.rows.append(row(rows.at(i), kSpans, kRowFont));
        const pdf::Frame frame{0, top, client.width(), client.height(), kListTop};
        out->drawTable(pdf::layoutTable(table, *out, frame), page, table.borderWidth);
    }
    // Drawing errors are checked once all pages are done; on failure the document is dropped and
    // *error tells why.
    if (out->failed()) {
        *error = out->error();
        return nullptr;
    }
    return out;
}

} // namespace studentrecord
