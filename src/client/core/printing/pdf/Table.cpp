/*
 * Lays out a pdf::Table in three passes. placeCells gives every cell a grid slot around the row
 * spans above it, rowHeights measures each row from its wrapped text, and layoutTable walks blocks
 * of rows tied together by spans, breaking pages between blocks and repeating the heading rows.
 * wrapText breaks the lines for both measuring and placing, so the measured heights match the
 * lines that are placed. All measuring goes through TextMetrics, so a layout can be computed
 * without a PDF document.
 */
#include "Table.h"

#include <algorithm>
#include <vector>

namespace pdf {

namespace {
// Widths and heights are sums of doubles; this keeps a text exactly as wide as the cell from
// wrapping.
constexpr double kTolerance = 1e-6;

// A cell's place: its row, its index in that row's cells, its first column and its clamped spans.
struct Slot {
    int row;
    int cellIndex;
    int column;
    int rowSpan;
    int columnSpan;
};

// Places every cell into the grid like an HTML table: each row's cells go
// into the columns left free by row spans from the rows above.
// lastRow: stop after this row (a row's places depend only on the rows above).
QList<Slot> placeCells(const Table &table, int lastRow = -1)
{
    const int rowCount = int(table.rows.size());
    const int placedRows = lastRow < 0 ? rowCount : std::min(rowCount, lastRow + 1);
    const int columns = std::max(1, table.columns);
    // Sized for all rows even when lastRow stops early, because span marks can reach below the
    // rows placed.
    std::vector<char> taken(size_t(rowCount) * columns, 0);
    const auto at = [&](int r, int c) -> char & { return taken[size_t(r) * columns + c]; };
    QList<Slot> grid;
    for (int r = 0; r < placedRows; ++r) {
        int column = 0;
        const QList<Cell> &cells = table.rows.at(r).cells;
        for (int i = 0; i < cells.size(); ++i) {
            while (column < columns && at(r, column))
                ++column;
            if (column >= columns)
                break; // more cells than the row has room for: the rest are dropped
            const Cell &cell = cells.at(i);
            // A span of 0 or less counts as 1. A span past the right or bottom edge is shortened
            // to fit.
            const int columnSpan = std::clamp(cell.columnSpan, 1, columns - column);
            const int rowSpan = std::clamp(cell.rowSpan, 1, rowCount - r);
            for (int rr = r; rr < r + rowSpan; ++rr)
                for (int cc = column; cc < column + columnSpan; ++cc)
                    at(rr, cc) = 1;
            grid.append(Slot{r, i, column, rowSpan, columnSpan});
            column += columnSpan;
        }
    }
    return grid;
}

Font fontOf(const Table &table, int row, const Cell &cell)
{
    if (cell.font)
        return *cell.font;
    // Precedence: the cell's font, then the row's, then the table's.
    return table.rows.at(row).font.value_or(table.font);
}

double lineStep(const Table &table, const Font &font, const TextMetrics &metrics)
{
    // A 7.4-point line with leading 3 steps down 10.4 points.
    return metrics.lineHeight(font) + table.leading;
}

// A word's pieces that a line may end after: a hyphen between two other
// characters ends a piece ("Müller-" "Lüdenscheidt").
QStringList piecesOf(const QString &word)
{
    // "Müller-Lüdenscheidt" gives "Müller-" and "Lüdenscheidt". A hyphen at either end, or a
    // double hyphen, never splits the word.
    const QChar hyphen(QLatin1Char('-'));
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 1; i + 1 < word.size(); ++i) {
        if (word.at(i) == hyphen && word.at(i - 1) != hyphen && word.at(i + 1) != hyphen) {
            pieces.append(word.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    pieces.append(word.mid(start));
    return pieces;
}

double contentHeight(const Table &table, const Slot &slot, const TextMetrics &metrics, double columnWidth)
{
    const Cell &cell = table.rows.at(slot.row).cells.at(slot.cellIndex);
    const Spacing pad = cell.padding.value_or(table.padding);
    const Font font = fontOf(table, slot.row, cell);
    // The inner width covers all spanned columns: two 50-point columns with 0.5 padding on each
    // side leave 99 points.
    const double inner = columnWidth * slot.columnSpan - pad.left - pad.right;
    const auto lines = wrapText(cell.text, font, inner, metrics);
    return pad.top + lines.size() * lineStep(table, font, metrics) + pad.bottom;
}

QList<double> rowHeights(const Table &table, const QList<Slot> &grid, const TextMetrics &metrics, double columnWidth)
{
    // A row holding no cell of its own is as high as an empty line.
    const double emptyLine = table.padding.top + lineStep(table, table.font, metrics) + table.padding.bottom;
    // Rows start at the height of one empty line in the table's font and padding, so a row with no
    // cell of its own still has height.
    QList<double> heights(table.rows.size(), emptyLine);
    for (const Slot &slot : grid)
        if (slot.rowSpan == 1 && !table.rows.at(slot.row).height)
            heights[slot.row] = std::max(heights[slot.row], contentHeight(table, slot, metrics, columnWidth));
    // A fixed height wins even over taller content, whose text may then overflow the border.
    for (int r = 0; r < table.rows.size(); ++r)
        if (const auto fixed = table.rows.at(r).height)
            heights[r] = *fixed;
    // A cell over several rows that needs more room makes its last row taller.
    for (const Slot &slot : grid) {
        if (slot.rowSpan == 1)
            continue;
        double spanned = 0;
        for (int r = slot.row; r < slot.row + slot.rowSpan; ++r)
            spanned += heights[r];
        const double needed = contentHeight(table, slot, metrics, columnWidth);
        const int last = slot.row + slot.rowSpan - 1;
        // A cell spanning two 10-point rows that needs 26 points makes the last row 16. Spans are
        // handled in grid order, so an earlier span's growth counts for later ones, and a fixed
        // last row is never grown.
        if (needed > spanned + kTolerance && !table.rows.at(last).height)
            heights[last] += needed - spanned;
    }
    return heights;
}

// Rows that row spans tie together go onto one page: the ends of those blocks.
QList<int> blockEnds(const Table &table, const QList<Slot> &grid)
{
    // reach[r] is the lowest row that a span starting in row r reaches.
    QList<int> reach(table.rows.size());
    for (int r = 0; r < reach.size(); ++r)
        reach[r] = r;
    for (const Slot &slot : grid)
        reach[slot.row] = std::max(reach[slot.row], slot.row + slot.rowSpan - 1);
    QList<int> ends;
    int end = -1;
    // Two rows tied by a span, then a single row, give the ends [1, 2]. A block ends only where no
    // earlier span reaches past it.
    for (int r = 0; r < reach.size(); ++r) {
        end = std::max(end, reach[r]);
        if (r == end)
            ends.append(r);
    }
    return ends;
}

PlacedCell place(const Table &table, const Slot &slot, const TextMetrics &metrics, double x, double y,
                 double columnWidth, const QList<double> &heights, int page)
{
    const Cell &cell = table.rows.at(slot.row).cells.at(slot.cellIndex);
    double height = 0;
    for (int r = slot.row; r < slot.row + slot.rowSpan; ++r)
        height += heights[r];
    PlacedCell out;
    out.row = slot.row;
    out.column = slot.column;
    out.rowSpan = slot.rowSpan;
    out.columnSpan = slot.columnSpan;
    out.page = page;
    // The x position comes from the column index alone, since every column is equally wide.
    out.rect = QRectF(x + slot.column * columnWidth, y, slot.columnSpan * columnWidth, height);
    out.font = fontOf(table, slot.row, cell);
    out.image = cell.image;

    const Spacing pad = cell.padding.value_or(table.padding);
    const QRectF inner = out.rect.adjusted(pad.left, pad.top, -pad.right, -pad.bottom);
    out.lines = wrapText(cell.text, out.font, inner.width(), metrics);
    const double lineHeight = lineStep(table, out.font, metrics);
    const double block = out.lines.size() * lineHeight;
    double top = inner.top();
    switch (cell.valign.value_or(table.valign)) {
    case VAlign::Top:
        break;
    case VAlign::Middle:
        // When the lines are taller than the cell, Middle and Bottom move them above the inner
        // top.
        top += (inner.height() - block) / 2;
        break;
    case VAlign::Bottom:
        top = inner.bottom() - block;
        break;
    }
    const HAlign align = cell.align.value_or(table.align);
    for (int i = 0; i < out.lines.size(); ++i) {
        const double width = metrics.width(out.lines.at(i), out.font);
        double left = inner.left();
        if (align == HAlign::Center)
            left += (inner.width() - width) / 2;
        else if (align == HAlign::Right)
            left = inner.right() - width;
        // Each baseline is the line's top plus half the leading plus the ascent, then one line
        // step further for each line.
        out.baselines.append(QPointF(left, top + table.leading / 2 + metrics.ascent(out.font) + i * lineHeight));
    }
    return out;
}
} // namespace

QStringList wrapText(const QString &text, const Font &font, double width, const TextMetrics &metrics)
{
    QStringList lines;
    const auto fits = [&](const QString &s) { return metrics.width(s, font) <= width + kTolerance; };
    // Every paragraph adds at least one line, even an empty one, so empty text still measures as
    // one line.
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        // Runs of blanks collapse, and blanks at the start or end of a paragraph are dropped.
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList pieces = piecesOf(word);
            for (qsizetype p = 0; p < pieces.size(); ++p) {
                const QString &piece = pieces.at(p);
                // A blank goes only before a word's first piece. Pieces after a hyphen join
                // without one.
                const QString joiner = (p == 0 && !line.isEmpty()) ? QStringLiteral(" ") : QString();
                if (fits(line + joiner + piece)) {
                    line += joiner + piece;
                    continue;
                }
                if (!line.isEmpty())
                    lines.append(line);
                line.clear();
                if (fits(piece)) {
                    line = piece;
                    continue;
                }
                // A piece wider than the cell breaks where it must; at least
                // one character a line, so even a very narrow cell ends.
                for (const QChar c : piece) {
                    // Breaks character by character, but never leaves a line empty, so each line
                    // holds at least one character.
                    if (!line.isEmpty() && !fits(line + c)) {
                        lines.append(line);
                        line.clear();
                    }
                    line += c;
                }
            }
        }
        lines.append(line);
    }
    return lines;
}

double measureCell(const Table &table, int row, int cellIndex, const TextMetrics &metrics, double tableWidth)
{
    const double columnWidth = tableWidth / std::max(1, table.columns);
    // Places only the rows up to row, which is enough because a row's places depend only on the
    // rows above.
    for (const Slot &slot : placeCells(table, row))
        if (slot.row == row && slot.cellIndex == cellIndex)
            return contentHeight(table, slot, metrics, columnWidth);
    // 0 for a cell that was dropped because its row had no free column left, or for an index that
    // does not exist.
    return 0;
}

TableLayout layoutTable(const Table &table, const TextMetrics &metrics, const Frame &frame)
{
    TableLayout out;
    const double columnWidth = frame.width / std::max(1, table.columns);
    const QList<Slot> grid = placeCells(table);
    out.rowHeights = rowHeights(table, grid, metrics, columnWidth);

    QList<QList<Slot>> slotsByRow(table.rows.size());
    for (const Slot &slot : grid)
        slotsByRow[slot.row].append(slot);

    // Heading rows past the end of the table are ignored.
    const int repeated = std::clamp(table.repeatedRows, 0, int(table.rows.size()));
    int page = 0;
    double y = frame.top;
    bool bodyOnPage = false;
    const auto placeRows = [&](int first, int last) {
        for (int r = first; r <= last; ++r) {
            for (const Slot &slot : slotsByRow[r])
                out.cells.append(place(table, slot, metrics, frame.left, y, columnWidth, out.rowHeights, page));
            y += out.rowHeights[r];
        }
    };

    int first = 0;
    for (const int last : blockEnds(table, grid)) {
        double height = 0;
        for (int r = first; r <= last; ++r)
            height += out.rowHeights[r];
        // A block counts as heading only if it ends before the first body row. Heading blocks
        // never trigger a page break.
        const bool heading = last < repeated;
        // A block that does not fit goes onto the next page under the
        // repeated heading rows; the first block of a page always stays.
        if (!heading && bodyOnPage && y + height > frame.pageBottom + kTolerance) {
            ++page;
            y = frame.continuedTop;
            if (repeated > 0)
                placeRows(0, repeated - 1);
            bodyOnPage = false;
        }
        placeRows(first, last);
        if (!heading)
            bodyOnPage = true;
        first = last + 1;
    }
    out.lastPage = page;
    // y is where the last row ended, on lastPage.
    out.bottom = y;
    return out;
}

} // namespace pdf
