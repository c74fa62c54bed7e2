/*
 * Runs poppler's command-line tools on a PDF held in memory and parses their output for tests.
 * Each call writes the bytes to a temporary file, runs one tool on it and reads its standard
 * output. words walks the -bbox HTML output and counts page tags to give each word its page.
 * wordsBetween and column then place words within a page measured from a 40-point margin.
 */
#include "PdfText.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace pdftext {

namespace {
// program's output for pdf, given as a file; with toStandardOutput also the
// output argument "-" (pdftotext).
QByteArray run(const QString &program, QStringList args, const QByteArray &pdf, bool toStandardOutput = true)
{
    // The file lives until run returns, and the flush below puts the bytes on disk before the tool
    // opens it.
    QTemporaryFile file;
    if (!file.open())
        qFatal("no temporary file");
    file.write(pdf);
    file.flush();
    args << file.fileName();
    if (toStandardOutput)
        args << QStringLiteral("-");
    QProcess process;
    process.start(program, args);
    // A timeout or a nonzero exit only warns, and whatever output there is is still returned, so
    // callers may get empty text.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

QString unescape(QString s)
{
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    s.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // &amp; goes last: replaced first, "&amp;lt;" would wrongly become "<" instead of "&lt;".
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}
} // namespace

QString text(const QByteArray &pdf, int page)
{
    QStringList args{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    // pdftotext counts pages from 1, so page 0 becomes -f 1 -l 1.
    if (page >= 0)
        args << QStringLiteral("-f") << QString::number(page + 1) << QStringLiteral("-l") << QString::number(page + 1);
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), args, pdf));
}

QList<Word> words(const QByteArray &pdf)
{
    const QString html = QString::fromUtf8(run(
        QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf));
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<Word> out;
    int page = -1;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0) == QLatin1String("<page ")) {
            ++page;
            continue;
        }
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        out.append(Word{page, unescape(m.captured(5)),
                        QRectF(QPointF(x0, y0), QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return out;
}

QString fonts(const QByteArray &pdf)
{
    return QString::fromUtf8(run(QStringLiteral("pdffonts"), {}, pdf, false));
}

QString title(const QByteArray &pdf)
{
    const QString info = QString::fromUtf8(
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf, false));
    static const QRegularExpression line(QStringLiteral("^Title:\\s+(.*)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(info);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

int pageCount(const QByteArray &pdf)
{
    // pdftotext ends each page with a form feed, so three pages give 3.
    return int(text(pdf).count(QLatin1Char('\f')));
}

QList<Word> wordsBetween(const QList<Word> &words, int page, double top, double bottom)
{
    QList<Word> out;
    for (const Word &w : words)
        if (w.page == page && w.box.top() - 40 >= top && w.box.top() - 40 < bottom)
            out.append(w);
    std::sort(out.begin(), out.end(), [](const Word &a, const Word &b) { return a.box.left() < b.box.left(); });
    return out;
}

int column(const Word &word, int columns)
{
    // With 3 columns each is 254 points wide: a word centred at x 300 gives (300 - 40) / 254,
    // which is about 1.02, so column 2.
    const double width = 762.0 / columns;
    return int((word.box.center().x() - 40) / width) + 1;
}

} // namespace pdftext
