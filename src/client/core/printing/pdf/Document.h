#pragma once

#include "Table.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>

// A PDF document of A4 landscape pages over libharu. Positions are points
// from the top-left corner of a page's client area (the page less its
// 40-point margins). The first error sticks: later drawing is skipped and
// save() reports it.
namespace pdf {

// The fonts a document is written in.
enum class Fonts {
    // Helvetica and Helvetica-Bold in WinAnsi, not embedded; other
    // characters print as "?".
    Standard,
    // Liberation Sans, metric-compatible with Helvetica and covering Latin
    // Extended, embedded (only the glyphs used) with UTF-8 text. Lines keep
    // Helvetica's ascent and descent, so a table is laid out as with the
    // standard fonts. Falls back to Standard when the font files are missing.
    Embedded,
};

// Embedded when a text holds a character that WinAnsi cannot, else
// Standard: documents that fit WinAnsi stay as small and plain as ever.
Fonts fontsFor(const QStringList &texts);

class Document final : public TextMetrics {
public:
    static constexpr double kPageWidth = 842;
    static constexpr double kPageHeight = 595;
    static constexpr double kMargin = 40;

    explicit Document(Fonts fonts = Fonts::Standard);
    ~Document() override;
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // The client area's width and height (W and H).
    static QSizeF clientSize() { return {kPageWidth - 2 * kMargin, kPageHeight - 2 * kMargin}; }

    // The title a reader shows for the document (its information dictionary).
    void setTitle(const QString &title);

    int addPage(); // returns its index
    int pageCount() const;

    // A PNG image for drawing; -1 (and the error set) when it cannot be read.
    int addPng(const QByteArray &png);

    // Text in one line from the top of rect, aligned horizontally within it.
    void drawText(int page, const QString &text, const QRectF &rect, const Font &font, HAlign align);
    // A laid-out table whose first page is firstPage; missing pages are added.
    void drawTable(const TableLayout &layout, int firstPage, double borderWidth);

    // The serialised document; empty (and the error set) on failure.
    QByteArray save();
    QString error() const { return m_error; }
    bool failed() const { return !m_error.isEmpty(); }

    double width(const QString &text, const Font &font) const override;
    double ascent(const Font &font) const override;
    double descent(const Font &font) const override;

    void fail(const QString &error); // keeps the first error
    Fonts fonts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_error;
};

} // namespace pdf
