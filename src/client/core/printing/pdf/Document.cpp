/*
 * Wraps a libharu document behind Document: the constructor chooses the fonts, addPage and addPng
 * collect pages and images in Impl's lists and hand out their indices, drawText and drawTable
 * write onto those pages, and save serialises everything. Impl keeps the libharu handle, loads
 * each face on first use, and encodes text into the bytes the chosen font expects. width()
 * measures those same encoded bytes, so layouts agree with what is printed. libharu errors reach
 * fail() through onError, only the first message is kept, and once failed() is true every later
 * drawing call does nothing.
 */
#include "Document.h"

#include "WinAnsi.h"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>

namespace pdf {

namespace {
// Helvetica's ascender and descender (the same in both faces), per 1000.
constexpr double kHelveticaAscent = 718;
// At size 8 these give an ascent of 5.744 and a descent of 1.656 points, a 7.4-point line.
constexpr double kHelveticaDescent = 207;

// The embedded faces: shipped beside the program, else the system's.
QString fontFile(Face face)
{
    const QString name = face == Face::HelveticaBold ? QStringLiteral("LiberationSans-Bold.ttf")
                                                     : QStringLiteral("LiberationSans-Regular.ttf");
    // The application's assets/fonts folder is prepended only when a QCoreApplication exists,
    // because applicationDirPath needs one; the first folder holding the file wins.
    QStringList folders{QStringLiteral("/usr/share/fonts/truetype/liberation2"),
                        QStringLiteral("/usr/share/fonts/truetype/liberation")};
    if (QCoreApplication::instance())
        folders.prepend(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts"));
    for (const QString &folder : std::as_const(folders)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            return path;
    }
    // An empty path makes the constructor keep the standard fonts.
    return {};
}

bool isControl(char16_t c)
{
    // C0 controls, DEL and the C1 range 0x7F to 0x9F.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}
} // namespace

Fonts fontsFor(const QStringList &texts)
{
    // Controls, surrogates and '?' itself print as "?" in both modes, so they never call for
    // embedding; any other character that toWinAnsi turns into "?" does.
    for (const QString &text : texts)
        for (const QChar c : text)
            if (!c.isSurrogate() && !isControl(c.unicode()) && c != QLatin1Char('?') && toWinAnsi(QString(c)) == "?")
                return Fonts::Embedded;
    return Fonts::Standard;
}

struct Document::Impl {
    HPDF_Doc doc = nullptr;
    Fonts fonts = Fonts::Standard;
    // Loaded on first use, so a face the document never uses is not in it.
    mutable HPDF_Font regular = nullptr;
    mutable HPDF_Font bold = nullptr;
    mutable HPDF_FontDef glyphs = nullptr; // the embedded regular face: which characters it has
    QString regularFile;
    QString boldFile;
    QList<HPDF_Page> pages;
    QList<HPDF_Image> images;

    HPDF_Font font(Face face) const
    {
        // A reference to the member, so the loaded font is cached for the face asked for.
        HPDF_Font &slot = face == Face::HelveticaBold ? bold : regular;
        // Without a libharu document this returns null, and every caller then works with a null
        // font.
        if (slot || !doc)
            return slot;
        if (fonts == Fonts::Standard) {
            slot = HPDF_GetFont(doc, face == Face::HelveticaBold ? "Helvetica-Bold" : "Helvetica", "WinAnsiEncoding");
            return slot;
        }
        const QByteArray file = QFile::encodeName(face == Face::HelveticaBold ? boldFile : regularFile);
        // HPDF_TRUE embeds the font. When loading fails the slot stays null, so the next call
        // tries again.
        if (const char *name = HPDF_LoadTTFontFromFile(doc, file.constData(), HPDF_TRUE)) {
            slot = HPDF_GetFont(doc, name, "UTF-8");
            // Only the regular face's definition is kept, so encode checks glyph coverage against
            // the regular face even for bold text.
            if (face == Face::Helvetica)
                glyphs = HPDF_GetFontDef(doc, name);
        }
        return slot;
    }

    // The text as the font's encoding wants it. Characters it cannot show
    // become "?", one per character; control characters too (a tab is a
    // blank), so a text string never breaks.
    QByteArray encode(const QString &text) const
    {
        if (fonts == Fonts::Standard)
            return toWinAnsi(text);
        // Loads the regular face just for its glyph table, even when only bold text is drawn.
        if (!glyphs)
            font(Face::Helvetica);
        QString shown;
        shown.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // A surrogate pair is one character, so it becomes a single "?", and its low half is
            // skipped.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                shown.append(QLatin1Char('?'));
                ++i;
            } else if (c == QLatin1Char('\t')) {
                shown.append(QLatin1Char(' '));
            } else if (isControl(c.unicode()) || c.isSurrogate()
                       || (glyphs && HPDF_TTFontDef_GetGlyphid(glyphs, c.unicode()) == 0)) {
                shown.append(QLatin1Char('?'));
            } else {
                shown.append(c);
            }
        }
        return shown.toUtf8();
    }
};

namespace {
void onError(HPDF_STATUS error, HPDF_STATUS detail, void *user)
{
    // The user pointer is the Document given to HPDF_New. The error code is written in upper-case
    // hex and the detail in decimal.
    static_cast<Document *>(user)->fail(
        QStringLiteral("PDF-Fehler 0x%1 (%2)").arg(QString::number(error, 16).toUpper()).arg(detail));
}

// Client-area coordinates (top-left origin) to PDF user space (bottom-left).
HPDF_REAL pdfX(double x)
{
    // For example, x = 0 becomes 40 and y = 0 becomes 595 − 40 = 555, the top of the client area.
    return HPDF_REAL(Document::kMargin + x);
}
HPDF_REAL pdfY(double y)
{
    return HPDF_REAL(Document::kPageHeight - Document::kMargin - y);
}
} // namespace

Document::Document(Fonts fonts)
    : d(std::make_unique<Impl>())
{
    // Passing this makes libharu report errors through onError to this object from the start.
    d->doc = HPDF_New(onError, this);
    if (!d->doc) {
        fail(QStringLiteral("Das PDF-Dokument kann nicht angelegt werden."));
        return;
    }
    HPDF_SetCompressionMode(d->doc, HPDF_COMP_ALL);
    if (fonts == Fonts::Embedded) {
        d->regularFile = fontFile(Face::Helvetica);
        d->boldFile = fontFile(Face::HelveticaBold);
        // Both files must exist. With only one of them the document stays Standard, so the two
        // faces never mix encodings.
        if (!d->regularFile.isEmpty() && !d->boldFile.isEmpty()) {
            // This must come before any font is fetched with the "UTF-8" encoding.
            HPDF_UseUTFEncodings(d->doc);
            d->fonts = Fonts::Embedded;
        }
    }
    // Standard loads both faces at once. Embedded loads them lazily, so an unused face is not
    // embedded.
    if (d->fonts == Fonts::Standard) {
        // Both faces as the document has always had them, used or not.
        d->font(Face::Helvetica);
        d->font(Face::HelveticaBold);
    }
}

void Document::setTitle(const QString &title)
{
    if (!d->doc || failed())
        return;
    // A text string in UTF-16BE after its byte order mark, written in hex,
    // so that any name reads back as typed; libharu's own text strings
    // hold single bytes only. The entry is made first, then its value replaced.
    QByteArray utf16{"\xFE\xFF", 2};
    // Each UTF-16 code unit becomes two bytes, high byte first, so characters outside the BMP go
    // through as their two surrogates.
    for (const QChar c : title) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xFF));
    }
    // If the information dictionary cannot be made, the title is skipped without setting an error.
    if (HPDF_SetInfoAttr(d->doc, HPDF_INFO_TITLE, "") != HPDF_OK || !d->doc->info)
        return;
    HPDF_Binary text = HPDF_Binary_New(d->doc->mmgr, reinterpret_cast<HPDF_BYTE *>(utf16.data()),
                                       HPDF_UINT(utf16.size()));
    if (text)
        HPDF_Dict_Add(d->doc->info, "Title", text);
}

Fonts Document::fonts() const
{
    return d->fonts;
}

Document::~Document()
{
    if (d->doc)
        HPDF_Free(d->doc);
}

void Document::fail(const QString &error)
{
    // Later errors are dropped, so error() names the first cause.
    if (m_error.isEmpty())
        m_error = error;
}

int Document::addPage()
{
    // While failed, no page is added, and the index of the last existing page is returned (−1 if
    // there is none).
    if (failed())
        return int(d->pages.size()) - 1;
    HPDF_Page page = HPDF_AddPage(d->doc);
    if (!page)
        return int(d->pages.size()) - 1;
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
    d->pages.append(page);
    return int(d->pages.size()) - 1;
}

int Document::pageCount() const
{
    return int(d->pages.size());
}

int Document::addPng(const QByteArray &png)
{
    if (failed())
        return -1;
    // The returned index is what Cell::image refers to.
    HPDF_Image image = HPDF_LoadPngImageFromMem(d->doc, reinterpret_cast<const HPDF_BYTE *>(png.constData()),
                                                HPDF_UINT(png.size()));
    if (!image) {
        fail(QStringLiteral("Das Bild ist kein lesbares PNG."));
        return -1;
    }
    d->images.append(image);
    return int(d->images.size()) - 1;
}

double Document::width(const QString &text, const Font &font) const
{
    if (!d->doc || text.isEmpty())
        return 0;
    // The bytes are measured as they will be printed, with "?" in place of characters that cannot
    // be shown.
    const QByteArray bytes = d->encode(text);
    const HPDF_TextWidth w = HPDF_Font_TextWidth(
        d->font(font.face), reinterpret_cast<const HPDF_BYTE *>(bytes.constData()), HPDF_UINT(bytes.size()));
    // libharu widths are in thousandths of the font size: 500 units at size 8 are 4 points.
    return w.width * font.size / 1000.0;
}

double Document::ascent(const Font &font) const
{
    if (d->fonts == Fonts::Embedded)
        return kHelveticaAscent * font.size / 1000.0;
    return d->doc ? HPDF_Font_GetAscent(d->font(font.face)) * font.size / 1000.0 : 0;
}

double Document::descent(const Font &font) const
{
    if (d->fonts == Fonts::Embedded)
        return kHelveticaDescent * font.size / 1000.0;
    // libharu reports the descent as a negative number. It is negated here because TextMetrics
    // wants a positive value.
    return d->doc ? -HPDF_Font_GetDescent(d->font(font.face)) * font.size / 1000.0 : 0;
}

void Document::drawText(int page, const QString &text, const QRectF &rect, const Font &font, HAlign align)
{
    if (failed() || page < 0 || page >= d->pages.size())
        return;
    const double w = width(text, font);
    double left = rect.left();
    // Centring 40 points of text in a 100-point rect moves left by 30.
    if (align == HAlign::Center)
        left += (rect.width() - w) / 2;
    else if (align == HAlign::Right)
        left = rect.right() - w;
    HPDF_Page p = d->pages.at(page);
    HPDF_Page_BeginText(p);
    HPDF_Page_SetFontAndSize(p, d->font(font.face), HPDF_REAL(font.size));
    // The baseline sits at rect.top + ascent, so the top of the text meets the top of rect.
    HPDF_Page_TextOut(p, pdfX(left), pdfY(rect.top() + ascent(font)), d->encode(text).constData());
    HPDF_Page_EndText(p);
}

void Document::drawTable(const TableLayout &layout, int firstPage, double borderWidth)
{
    if (failed())
        return;
    // Adds pages until firstPage + lastPage exists, so continued tables always have a page to go
    // on.
    while (pageCount() <= firstPage + layout.lastPage && !failed())
        addPage();
    // On each page, images are drawn first, then borders, then text, so borders and text lie over
    // the pictures.
    for (int n = 0; n <= layout.lastPage && !failed(); ++n) {
        HPDF_Page p = d->pages.at(firstPage + n);
        for (const PlacedCell &cell : layout.cells) {
            if (cell.page != n || cell.image < 0 || cell.image >= d->images.size())
                continue;
            // The background picture keeps its proportions, centred in the cell.
            HPDF_Image image = d->images.at(cell.image);
            const double iw = HPDF_Image_GetWidth(image), ih = HPDF_Image_GetHeight(image);
            if (iw <= 0 || ih <= 0)
                continue;
            // For a 100×50 cell and a 200×200 image, the scale is min(0.5, 0.25) = 0.25, giving
            // 50×50 drawn 25 points in from the left.
            const double scale = std::min(cell.rect.width() / iw, cell.rect.height() / ih);
            const QSizeF size(iw * scale, ih * scale);
            const QPointF topLeft(cell.rect.center().x() - size.width() / 2,
                                  cell.rect.center().y() - size.height() / 2);
            // libharu places an image by its bottom-left corner, hence top + height.
            HPDF_Page_DrawImage(p, image, pdfX(topLeft.x()), pdfY(topLeft.y() + size.height()), HPDF_REAL(size.width()),
                                HPDF_REAL(size.height()));
        }
        HPDF_Page_SetLineWidth(p, HPDF_REAL(borderWidth));
        // All rectangles of the page form one path that is stroked once.
        for (const PlacedCell &cell : layout.cells)
            if (cell.page == n)
                HPDF_Page_Rectangle(p, pdfX(cell.rect.left()), pdfY(cell.rect.bottom()), HPDF_REAL(cell.rect.width()),
                                    HPDF_REAL(cell.rect.height()));
        HPDF_Page_Stroke(p);

        HPDF_Page_BeginText(p);
        // Empty at first, so the first line drawn sets the font. After that the font is set only
        // when it changes.
        std::optional<Font> current;
        for (const PlacedCell &cell : layout.cells) {
            if (cell.page != n)
                continue;
            for (int i = 0; i < cell.lines.size(); ++i) {
                // Empty lines are skipped, but they keep their place, because the baselines are
                // indexed per line.
                if (cell.lines.at(i).isEmpty())
                    continue;
                if (current != cell.font) {
                    HPDF_Page_SetFontAndSize(p, d->font(cell.font.face), HPDF_REAL(cell.font.size));
                    current = cell.font;
                }
                const QPointF at = cell.baselines.at(i);
                HPDF_Page_TextOut(p, pdfX(at.x()), pdfY(at.y()), d->encode(cell.lines.at(i)).constData());
            }
        }
        HPDF_Page_EndText(p);
    }
}

QByteArray Document::save()
{
    if (failed())
        return {};
    // libharu writes the document into its memory stream, which is then read back.
    if (HPDF_SaveToStream(d->doc) != HPDF_OK) {
        fail(QStringLiteral("Das PDF-Dokument kann nicht geschrieben werden."));
        return {};
    }
    // Exactly the stream's size: asking for more is an error in libharu.
    HPDF_UINT32 size = HPDF_GetStreamSize(d->doc);
    // size is the stream's size. HPDF_ReadFromStream replaces it with the bytes actually read, and
    // truncate keeps only those.
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // Rewinds the stream so reading starts at its first byte.
    HPDF_ResetStream(d->doc);
    if (size == 0 || HPDF_ReadFromStream(d->doc, reinterpret_cast<HPDF_BYTE *>(bytes.data()), &size) != HPDF_OK)
        fail(QStringLiteral("Das PDF-Dokument kann nicht gelesen werden."));
    bytes.truncate(size);
    return failed() ? QByteArray() : bytes;
}

} // namespace pdf
