// The desktop print service: the PDF rendered page by page into a printer,
// the document itself into a PDF file, and the German print preview that
// proposes A4 under the job's name.
#include "PdfText.h"
#include "core/calendar/calendarOperations.h"
#include "core/platform/Clock.h"
#include "core/printing/WeeklyPlan.h"
#include "platform/DesktopPrintService.h"
#include "shell/Locale.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {
// A weekly plan of two pages.
QByteArray twoPagePlan()
{
    // The Clock is handed to calendarOperations; the selected day and user set below go into the
    // document's heading.
    Clock clock;
    calendarOperations operations(clock);
    operations.selectedDay = QDateTime(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC);
    operations.currentUser = QStringLiteral("Anna");
    // Sixty events at the same hour alternate between the selected day and the next (i % 2),
    // thirty per day; the test relies on this for at least two pages.
    for (int i = 0; i < 60; ++i) {
        Event e;
        e.activities_id = QString::number(i);
        e.student_name = QStringLiteral("Schüler %1").arg(i);
        e.activities_hour = QStringLiteral("08:00:00");
        e.activities_time = QStringLiteral("45");
        operations.events[QDate(2026, 12, 14).addDays(i % 2)].append(e);
    }
    // save() returns the document's bytes, which are what the print service receives.
    return WeeklyPlan().generateExampleDocument(operations)->save();
}

// Renders page n at the given size over a white image, so areas the renderer leaves unpainted
// count as white. It then converts to greyscale, so qGray gives one comparable value per pixel.
QImage page(QPdfDocument &document, int n, const QSize &size)
{
    QImage white(size, QImage::Format_ARGB32);
    white.fill(Qt::white);
    QPainter painter(&white);
    painter.drawImage(0, 0, document.render(n, size));
    painter.end();
    return white.convertToFormat(QImage::Format_Grayscale8);
}
} // namespace

class tst_print_service : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rendersEveryPageLikeTheDocument();
    void unreadableBytesAreAnError();
    void germanPreviewProposesA4();
    void layoutFailureEndsWithoutADialog();
    void pdfFileGetsTheDocumentItself();
};

void tst_print_service::rendersEveryPageLikeTheDocument()
{
    const QByteArray pdf = twoPagePlan();
    QTemporaryDir dir;
    const QString out = dir.filePath("printed.pdf");
    {
        // Output is A4 landscape without margins at 300 dpi, full page, written as a PDF file so
        // the printed result can be loaded again. The printer is destroyed at the closing brace,
        // finishing the file before it is loaded.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        printer.setResolution(300);
        printer.setFullPage(true);
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
        // render returns an empty string when it succeeds.
        QCOMPARE(DesktopPrintService::render(pdf, printer), QString());
    }

    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument original;
    original.load(&buffer);
    QPdfDocument printed;
    QCOMPARE(printed.load(out), QPdfDocument::Error::None);
    // The original's load result is not checked directly; a failed load would show up here as too
    // few pages.
    QVERIFY(original.pageCount() >= 2);
    QCOMPARE(printed.pageCount(), original.pageCount());
    for (int n = 0; n < original.pageCount(); ++n) {
        // 842 × 595 is A4 landscape in points; both documents render at the same size so their
        // pixels line up.
        const QImage a = page(original, n, QSize(842, 595));
        const QImage b = page(printed, n, QSize(842, 595));
        int ink = 0, differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const int pa = qGray(a.pixel(x, y)), pb = qGray(b.pixel(x, y));
                // ink counts dark pixels on the printed page to prove it is not blank; differing
                // counts pixels whose grey values differ by more than 96.
                ink += pb < 128;
                differing += qAbs(pa - pb) > 96;
            }
        QVERIFY2(ink > 1000, qPrintable(QStringLiteral("page %1 printed blank").arg(n)));
        // Fewer than one percent of pixels may differ, that is 842 × 595 / 100 = 5009.
        QVERIFY2(differing < a.width() * a.height() / 100,
                 qPrintable(QStringLiteral("page %1: %2 pixels differ").arg(n).arg(differing)));
    }
}

void tst_print_service::unreadableBytesAreAnError()
{
    QTemporaryDir dir;
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("x.pdf"));
    // Bytes that are not a PDF produce this German message instead of an empty string.
    QCOMPARE(DesktopPrintService::render("not a pdf", printer),
             QStringLiteral("Das PDF-Dokument kann nicht gelesen werden."));
}

void tst_print_service::germanPreviewProposesA4()
{
    QTranslator toolkit;
    // useGermanLocale installs the translator that the preview title checked below depends on.
    QVERIFY(useGermanLocale(toolkit));
    QWidget window;
    window.resize(800, 600);
    window.show();
    const QByteArray pdf = twoPagePlan();
    DesktopPrintService service;
    int layouts = 0;
    std::optional<QString> finished;
    // The arguments are the parent window, the job name, the proposed page size, a callback that
    // builds the PDF for a page size, and a callback that receives the final error text.
    service.print(
        &window, "Document", QPageSize(QPageSize::A4),
        [&](const QPageSize &) {
            ++layouts;
            return PrintService::Bytes{pdf, {}};
        },
        [&](const QString &error) { finished = error; });
    auto *preview = window.findChild<QPrintPreviewDialog *>();
    QVERIFY(preview);
    QTRY_VERIFY(preview->isVisible());
    QCOMPARE(preview->windowTitle(), QStringLiteral("Druckvorschau: Document"));
    QCOMPARE(preview->printer()->docName(), QStringLiteral("Document"));
    QCOMPARE(preview->printer()->pageLayout().pageSize().id(), QPageSize::A4);
    // Only A4 was proposed; landscape comes from the document returned by the first layout call.
    QCOMPARE(preview->printer()->pageLayout().orientation(), QPageLayout::Landscape);
    QTRY_VERIFY(layouts >= 2); // the first decides the orientation, the preview asks again
    QVERIFY(!finished);
    // Rejecting the preview finishes the job with an empty error, so cancelling is not reported as
    // a failure.
    preview->reject();
    QTRY_VERIFY(finished.has_value());
    QCOMPARE(*finished, QString());
    QCoreApplication::removeTranslator(&toolkit);
}

void tst_print_service::layoutFailureEndsWithoutADialog()
{
    QWidget window;
    DesktopPrintService service;
    std::optional<QString> finished;
    service.print(
        &window, "Document", QPageSize(QPageSize::A4),
        [](const QPageSize &) {
            // The layout callback returns no bytes, only an error text.
            return PrintService::Bytes{{}, QStringLiteral("nicht lesbar")};
        },
        [&](const QString &error) { finished = error; });
    // Checked right after print returns: no preview dialog is created when layout fails. The
    // finish callback may come later, hence QTRY.
    QVERIFY(!window.findChild<QPrintPreviewDialog *>());
    QTRY_VERIFY(finished.has_value());
    QCOMPARE(*finished, QStringLiteral("nicht lesbar"));
}

// "Print to file" in the print dialog asks for a PDF: it gets the document
// as made (its text, fonts and title), not pages of 600-dpi pictures.
void tst_print_service::pdfFileGetsTheDocumentItself()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    const QByteArray pdf = twoPagePlan();
    QTemporaryDir dir;
    const QString out = dir.filePath("Wochenplan.pdf");
    DesktopPrintService service;
    std::optional<QString> finished;
    service.print(
        &window, "Document", QPageSize(QPageSize::A4),
        [&](const QPageSize &) {
            return PrintService::Bytes{pdf, {}};
        },
        [&](const QString &error) { finished = error; });
    auto *preview = window.findChild<QPrintPreviewDialog *>();
    QVERIFY(preview);
    QTRY_VERIFY(preview->isVisible());
    // What the print dialog leaves when the user picks a file, and what the
    // preview does once it is accepted.
    preview->printer()->setOutputFormat(QPrinter::PdfFormat);
    preview->printer()->setOutputFileName(out);
    auto *pages = preview->findChild<QPrintPreviewWidget *>();
    QVERIFY(pages);
    // Rebuilding the preview pages renders them without writing the output file, as the next check
    // confirms.
    pages->updatePreview(); // the preview itself never writes the file
    QVERIFY(!QFile::exists(out));
    // print() followed by accept() stands for the user confirming; only then is the file written.
    pages->print();
    preview->accept();
    QTRY_VERIFY(finished.has_value());
    QCOMPARE(*finished, QString());

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The file holds exactly the generated bytes, so its text and title stay extractable.
    QCOMPARE(written, pdf);
    QVERIFY(pdftext::text(written).contains(QStringLiteral("Schüler 59")));
    QCOMPARE(pdftext::title(written), QStringLiteral("Wochenplan 14.12.2026 - Anna's Kalender"));
}

QTEST_MAIN(tst_print_service)
#include "tst_print_service.moc"
