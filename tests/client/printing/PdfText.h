#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

// What poppler reads from a PDF: its text, its words with their boxes, its fonts.
namespace pdftext {

struct Word {
    int page = 0; // from 0
    QString text;
    QRectF box; // points from the page's top-left corner
};

// pdftotext of the whole document (pages separated by form feeds), or of one page (from 0).
QString text(const QByteArray &pdf, int page = -1);
QList<Word> words(const QByteArray &pdf);
QString fonts(const QByteArray &pdf); // pdffonts' table
QString title(const QByteArray &pdf); // the title pdfinfo reads, "" when none
int pageCount(const QByteArray &pdf);

// The words of one page whose top lies in [top, bottom) of the client area
// (the page less 40 points), left to right.
QList<Word> wordsBetween(const QList<Word> &words, int page, double top, double bottom);
// The column (from 1) of a word in a table of columns equal columns over the client width.
int column(const Word &word, int columns);

} // namespace pdftext
