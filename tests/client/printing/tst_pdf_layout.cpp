// The table layout of the PDF documents: cell rectangles, text placement,
// line breaks and continuation on further pages. A fake metric (every
// character half the font size wide, a line exactly the font size) makes
// every expected length easy to count.
#include "core/printing/pdf/Table.h"

#include <QTest>

using namespace pdf;

// Registers Table as a metatype so whole tables can travel through the QTest data columns and be
// read back with QFETCH.
Q_DECLARE_METATYPE(pdf::Table)

namespace {
// At size 10 every character is 5 wide, the ascent is 8 and the descent 2. Ascent plus descent
// therefore makes a line exactly as high as the font size.
class EvenMetrics final : public TextMetrics {
public:
    double width(const QString &text, const Font &font) const override { return text.size() * font.size * 0.5; }
    double ascent(const Font &font) const override { return font.size * 0.8; }
    double descent(const Font &font) const override { return font.size * 0.2; }
};

const EvenMetrics metrics;
// Tables start at x 0 and y 10, are 400 wide and the page ends at 1000, so every table in the
// data-driven tests stays on page 0.
const Frame frame{0, 10, 400, 1000, 0};

// Builds a table in Helvetica 10 with the given column count and appends one row per inner list,
// in order; an empty inner list gives a row without cells.
Table table(int columns, const QList<QList<Cell>> &rows)
{
    Table t(columns);
    t.font = Font{Face::Helvetica, 10}; // a line is 10 high, a character 5 wide
    for (const auto &cells : rows)
        t.addRow().cells = cells;
    return t;
}

Cell cell(const QString &text, int columnSpan = 1, int rowSpan = 1)
{
    Cell c;
    c.text = text;
    c.columnSpan = columnSpan;
    c.rowSpan = rowSpan;
    return c;
}

// Returns the first placed cell that matches row, column and page, or nullptr when the cell was
// not placed on that page.
const PlacedCell *find(const TableLayout &layout, int row, int column, int page = 0)
{
    for (const PlacedCell &c : layout.cells)
        if (c.row == row && c.column == column && c.page == page)
            return &c;
    return nullptr;
}
} // namespace

class tst_pdf_layout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cellRectangles_data();
    void cellRectangles();
    void textPlacement_data();
    void textPlacement();
    void lineBreaks_data();
    void lineBreaks();
    void continuesUnderRepeatedHeadings();
    void rowsTiedByASpanMoveTogether();
    void measuredCellIsTheCellNotTheRow();
};

void tst_pdf_layout::cellRectangles_data()
{
    QTest::addColumn<Table>("table");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QRectF>("rect");

    // An empty line with the default spacing of 0.5 is 11 high.
    QTest::addRow("equal columns") << table(4, {{cell("a"), cell("b"), cell("c"), cell("d")}}) << 0 << 2
                                   << QRectF(200, 10, 100, 11);
    // A span of 2 across four columns of 100 gives a width of 200, and the following cell lands in
    // column 2 at x 200, as the next row checks.
    QTest::addRow("column span takes two columns")
        << table(4, {{cell("a", 2), cell("b"), cell("c")}}) << 0 << 0 << QRectF(0, 10, 200, 11);
    QTest::addRow("cell after a column span")
        << table(4, {{cell("a", 2), cell("b"), cell("c")}}) << 0 << 2 << QRectF(200, 10, 100, 11);
    // Row 0's spanning cell still holds column 0 in row 1, so "d" goes to column 1 at x 400/3 and
    // y 10 + 11 = 21, and "e" goes to column 2.
    QTest::addRow("row span leaves its column to the next row")
        << table(3, {{cell("a", 1, 2), cell("b"), cell("c")}, {cell("d"), cell("e")}}) << 1 << 1
        << QRectF(400.0 / 3, 21, 400.0 / 3, 11);
    // The text is 49 characters, or 245 wide, against 200 minus 1 of spacing. It breaks after
    // eight words (39 characters, 195 wide), giving two lines of 2 × 10 + 1 = 21, and cell "a"
    // takes the same height.
    QTest::addRow("a wrapped line makes the whole row taller")
        << table(2, {{cell("a"), cell("abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd")}}) << 0 << 0
        << QRectF(0, 10, 200, 21);
    // Four lines need 4 × 10 + 1 = 41. Row 0 is 11 high through "x", so the spanned last row gets
    // the rest: 41 − 11 = 30, starting at y 21.
    QTest::addRow("a tall row span grows its last row")
        << table(2, {{cell("1\n2\n3\n4", 1, 2), cell("x")}, {cell("y")}}) << 1 << 1 << QRectF(200, 21, 200, 30);
    // Each of the three rows is 11 high, so the spanning cell is 3 × 11 = 33.
    QTest::addRow("rows under a row span are an empty line high")
        << table(2, {{cell("a", 1, 3), cell("b")}, {}, {}}) << 0 << 0 << QRectF(0, 10, 200, 33);

    Table fixed = table(2, {{cell("a"), cell("b")}, {cell("c"), cell("d")}});
    // Row 0 is fixed at 80 instead of its measured 11, so row 1 starts at 10 + 80 = 90 and keeps
    // its own measured height.
    fixed.rows[0].height = 80;
    QTest::addRow("fixed height") << fixed << 1 << 0 << QRectF(0, 90, 200, 11);

    Table spaced = table(2, {{cell("a"), cell("b")}, {cell("c"), cell("d")}});
    // This padding adds 5.5 to each row's height: 10 + 5.5 = 15.5, so row 1 starts at 10 + 15.5 =
    // 25.5.
    spaced.padding = Spacing{5, 5, 0.5, 0.5};
    QTest::addRow("spacing counts into the height") << spaced << 1 << 1 << QRectF(200, 25.5, 200, 15.5);

    Table bigger = table(1, {{cell("a")}});
    // The row's size-20 font overrides the table's size 10: one line of 20 plus 1 of spacing gives
    // 21.
    bigger.rows[0].font = Font{Face::HelveticaBold, 20};
    QTest::addRow("a row's own font") << bigger << 0 << 0 << QRectF(0, 10, 400, 21);
}

void tst_pdf_layout::cellRectangles()
{
    QFETCH(Table, table);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QRectF, rect);
    // Every table is laid out in the tall frame and looked up on page 0; QVERIFY stops the test
    // before a missing cell would be dereferenced.
    const TableLayout layout = layoutTable(table, metrics, frame);
    const PlacedCell *placed = find(layout, row, column);
    QVERIFY(placed);
    QCOMPARE(placed->rect, rect);
}

void tst_pdf_layout::textPlacement_data()
{
    // Worked baselines: top is 10 + 0.5 + 8 = 18.5. Centred x is (200 − 20) / 2 = 90, and right x
    // is 200 − 0.5 − 20 = 179.5. Middle places the 10-high line at 10 + 20, so the baseline is at
    // 30 + 8 = 38. Bottom is 60 − 0.5 − 2 = 57.5. A leading of 4 shifts the line by 2.
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("valign");
    QTest::addColumn<QPointF>("baseline");
    QTest::addColumn<double>("leading");
    // A cell 200 wide and 50 high at (0, 10), spacing 0.5, "abcd" 20 wide, ascent 8.
    QTest::addRow("left top") << int(HAlign::Left) << int(VAlign::Top) << QPointF(0.5, 18.5) << 0.0;
    QTest::addRow("centred") << int(HAlign::Center) << int(VAlign::Top) << QPointF(90, 18.5) << 0.0;
    QTest::addRow("right") << int(HAlign::Right) << int(VAlign::Top) << QPointF(179.5, 18.5) << 0.0;
    QTest::addRow("middle") << int(HAlign::Left) << int(VAlign::Middle) << QPointF(0.5, 38) << 0.0;
    QTest::addRow("bottom") << int(HAlign::Left) << int(VAlign::Bottom) << QPointF(0.5, 57.5) << 0.0;
    QTest::addRow("leading: half above the line") << int(HAlign::Left) << int(VAlign::Top) << QPointF(0.5, 20.5) << 4.0;
    QTest::addRow("leading, bottom: half below")
        << int(HAlign::Left) << int(VAlign::Bottom) << QPointF(0.5, 55.5) << 4.0;
}

void tst_pdf_layout::textPlacement()
{
    QFETCH(int, align);
    QFETCH(int, valign);
    QFETCH(QPointF, baseline);
    QFETCH(double, leading);
    // The empty second cell only makes the first cell 200 wide; the row is fixed at 50 so vertical
    // alignment has room to act.
    Table t = table(2, {{cell("abcd"), cell("")}});
    t.rows[0].height = 50;
    t.leading = leading;
    t.rows[0].cells[0].align = HAlign(align);
    t.rows[0].cells[0].valign = VAlign(valign);
    const PlacedCell *placed = find(layoutTable(t, metrics, frame), 0, 0);
    QVERIFY(placed);
    QCOMPARE(placed->lines, QStringList{"abcd"});
    // value(0) yields a default point when no baseline was produced, so a missing line fails the
    // comparison instead of reading out of range.
    QCOMPARE(placed->baselines.value(0), baseline);
}

void tst_pdf_layout::lineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    QTest::addColumn<QStringList>("lines");
    // Size 10: every character 5 wide.
    QTest::addRow("explicit break") << "ab\ncd" << 100.0 << QStringList{"ab", "cd"};
    // At 5 per character, "aaa bbb" is 35 wide and fits 40, while adding " ccc" would make it 55.
    QTest::addRow("wraps at blanks") << "aaa bbb ccc" << 40.0 << QStringList{"aaa bbb", "ccc"};
    // A width of 20 holds four characters, so the word is cut every four.
    QTest::addRow("a word wider than the cell breaks anywhere")
        << "abcdefghij" << 20.0 << QStringList{"abcd", "efgh", "ij"};
    QTest::addRow("blank before a break is dropped")
        << "Bezeichnung der \nTatigkeit *)" << 1000.0 << QStringList{"Bezeichnung der", "Tatigkeit *)"};
    QTest::addRow("empty text is one empty line") << "" << 100.0 << QStringList{""};
    QTest::addRow("empty line between breaks stays") << "a\n\nb" << 100.0 << QStringList{"a", "", "b"};
    QTest::addRow("several blanks read as one") << "a   b" << 100.0 << QStringList{"a b"};
    // Even where not one character fits (5 > 1), each line takes one character, so wrapping still
    // terminates.
    QTest::addRow("too narrow for one character still ends") << "ab" << 1.0 << QStringList{"a", "b"};
    // "ab Autobahn" is 55 wide, but "Autobahn" alone is 40 and fits 45, so it moves whole to the
    // next line instead of being split.
    QTest::addRow("a word that fits its own line is not split")
        << "ab Autobahn" << 45.0 << QStringList{"ab", "Autobahn"};
    // "Müller-" is 35 wide and fits 60, and "Lüdenscheidt" is exactly 60, so the break falls after
    // the hyphen.
    QTest::addRow("breaks after a hyphen") << "Müller-Lüdenscheidt" << 60.0 << QStringList{"Müller-", "Lüdenscheidt"};
    QTest::addRow("hyphenated word after a blank") << "ab cd-efgh" << 30.0 << QStringList{"ab cd-", "efgh"};
    // Both words are 30 wide and each fills a line alone; a hyphen at the start or a doubled
    // hyphen is not taken as a break point.
    QTest::addRow("leading or doubled hyphen is no break") << "-12345 a--b" << 30.0 << QStringList{"-12345", "a--b"};
}

void tst_pdf_layout::lineBreaks()
{
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(QStringList, lines);
    // wrapText is called directly with the tables' font and metrics, without any cell spacing.
    QCOMPARE(wrapText(text, Font{Face::Helvetica, 10}, width, metrics), lines);
}

void tst_pdf_layout::continuesUnderRepeatedHeadings()
{
    // Rows 11 high; the page ends at 60: three body rows on the first page
    // (below the table's top at 10), four on each further page under the heading.
    Table t = table(1, {{cell("H")}});
    // One repeated row makes row 0 the heading that is drawn again at the top of every page.
    t.repeatedRows = 1;
    for (int i = 1; i <= 10; ++i)
        t.addRow().cells = {cell(QStringLiteral("r%1").arg(i))};
    const TableLayout layout = layoutTable(t, metrics, Frame{0, 10, 400, 60, 0});

    QCOMPARE(layout.lastPage, 2);
    // Indexed by row number. Slot 0 stays −1 because heading cells are handled before it is
    // written.
    QList<int> pageOfRow(11, -1);
    int headings = 0;
    for (const PlacedCell &c : layout.cells) {
        if (c.row == 0) {
            QCOMPARE(c.page, headings); // once on every page, at its top
            QCOMPARE(c.rect.top(), headings == 0 ? 10.0 : 0.0);
            ++headings;
            continue;
        }
        QCOMPARE(pageOfRow[c.row], -1); // no body row twice
        pageOfRow[c.row] = c.page;
        QVERIFY2(c.rect.bottom() <= 60, qPrintable(QStringLiteral("row %1 runs off its page").arg(c.row)));
    }
    QCOMPARE(headings, 3);
    QCOMPARE(pageOfRow, (QList<int>{-1, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2}));
    QCOMPARE(find(layout, 4, 0, 1)->rect.top(), 11.0);
    // The last page holds the heading at 0–11 and rows 8 to 10 at 11, 22 and 33, so the table ends
    // at 33 + 11 = 44.
    QCOMPARE(layout.bottom, 44.0);
}

void tst_pdf_layout::rowsTiedByASpanMoveTogether()
{
    // Body rows 1 and 2 share a cell: they fit only together on the next page.
    Table t = table(2, {{cell("H1"), cell("H2")}, {cell("a"), cell("b")}, {cell("c", 1, 2), cell("d")}, {cell("e")}});
    t.repeatedRows = 1;
    const TableLayout layout = layoutTable(t, metrics, Frame{0, 10, 400, 50, 0});
    // On page 0 the heading covers 10–21 and row 1 covers 21–32. Rows 2 and 3 together need 22,
    // which would end at 54, past 50. Both therefore move to page 1, where the spanning cell
    // covers 11 to 33 and "e" falls into column 1.
    QCOMPARE(find(layout, 1, 0, 0)->rect.top(), 21.0);
    QVERIFY(find(layout, 2, 0, 1));
    QCOMPARE(find(layout, 2, 0, 1)->rect, QRectF(0, 11, 200, 22));
    QCOMPARE(find(layout, 3, 1, 1)->rect.top(), 22.0);
    QCOMPARE(layout.lastPage, 1);
}

void tst_pdf_layout::measuredCellIsTheCellNotTheRow()
{
    const Table t = table(2, {{cell("08:30"), cell("1\n2\n3")}});
    // measureCell reports a single cell's height: one line gives 11 and three lines give 3 × 10 +
    // 1 = 31. The row then takes the larger value, 31.
    QCOMPARE(measureCell(t, 0, 0, metrics, 400), 11.0);
    QCOMPARE(measureCell(t, 0, 1, metrics, 400), 31.0);
    QCOMPARE(layoutTable(t, metrics, frame).rowHeights, QList<double>{31.0});
}

QTEST_APPLESS_MAIN(tst_pdf_layout)
#include "tst_pdf_layout.moc"
