#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

// A small table layout for PDF pages: equal columns, column and row spans,
// inner spacing, alignment, line breaks and measured row heights, and
// continuation on further pages with the heading rows repeated. All
// lengths are points; y grows downwards from the top of the page's client
// area (the page less its margins).
namespace pdf {

enum class Face { Helvetica, HelveticaBold };

struct Font {
    Face face = Face::Helvetica;
    double size = 8;
    bool operator==(const Font &) const = default;
};

// Text measurement in a font.
class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    virtual double width(const QString &text, const Font &font) const = 0;
    virtual double ascent(const Font &font) const = 0; // above the baseline
    virtual double descent(const Font &font) const = 0; // below the baseline, positive
    double lineHeight(const Font &font) const { return ascent(font) + descent(font); }
};

struct Spacing {
    double left = 0.5;
    double top = 0.5;
    double right = 0.5;
    double bottom = 0.5;
};

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct Cell {
    QString
        text; // "\n" breaks the line; long lines wrap at blanks and after hyphens, a word wider than the cell anywhere
    int columnSpan = 1;
    int rowSpan = 1;
    std::optional<HAlign> align; // else the table's
    std::optional<VAlign> valign; // else the table's
    std::optional<Spacing> padding; // else the table's
    std::optional<Font> font; // else the row's, else the table's
    int image = -1; // an image of the document as background, scaled to fit the cell
};

struct Row {
    QList<Cell> cells; // placed left to right into the columns that spans from above leave free
    std::optional<double> height; // fixed; else the height of the content
    std::optional<Font> font;
};

struct Table {
    explicit Table(int columnCount = 1)
        : columns(columnCount)
    { }
    int columns;
    QList<Row> rows;
    int repeatedRows = 0; // the first rows, repeated at the top of every continued page
    Font font; // Helvetica 8
    Spacing padding; // 0.5 on each side
    HAlign align = HAlign::Left;
    VAlign valign = VAlign::Top;
    double borderWidth = 1; // solid black around every cell
    // Room added to every line of text, half above and half below it, so
    // text keeps clear of the borders even where the spacing is small.
    double leading = 0;

    Row &addRow()
    {
        rows.append(Row{});
        return rows.last();
    }
};

// Where a table goes: its first page's top-left corner and width, the
// bottom of the client area, and where it goes on on a continued page.
struct Frame {
    double left = 0;
    double top = 0;
    double width = 0;
    double pageBottom = 0;
    double continuedTop = 0;
};

struct PlacedCell {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    int page = 0; // counted from the table's first page
    QRectF rect; // the border rectangle
    Font font;
    QStringList lines;
    QList<QPointF> baselines; // where each line's baseline starts
    int image = -1;
};

struct TableLayout {
    QList<PlacedCell> cells; // heading rows repeated on continued pages appear once per page
    QList<double> rowHeights;
    int lastPage = 0;
    double bottom = 0; // the table's bottom edge on its last page
};

TableLayout layoutTable(const Table &table, const TextMetrics &metrics, const Frame &frame);

// The height the layout measures for one cell: its spacing and its lines of
// text at the width of its columns (tableWidth split equally).
double measureCell(const Table &table, int row, int cellIndex, const TextMetrics &metrics, double tableWidth);

// The lines of text in font that fit width: broken at blanks and after
// hyphens inside a word; a word that is wider than width on its own breaks
// where it must.
QStringList wrapText(const QString &text, const Font &font, double width, const TextMetrics &metrics);

} // namespace pdf
