#include "DesktopPrintService.h"

#include <QBuffer>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTimer>
#include <memory>

namespace {
// A page is rendered whole, at the printer's resolution up to this one:
// an A4 page at 600 dpi is about 35 million pixels (140 MB); beyond it the
// picture is scaled up by the printer instead. (Rendering in bands through
// a clip rectangle would need less, but QtPdf 6.4 scales such bands
// unevenly and leaves seams.)
constexpr int kMaxDpi = 600;

QString load(QPdfDocument &document, QBuffer &buffer, const QByteArray &pdf)
{
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return QStringLiteral("Das PDF-Dokument kann nicht gelesen werden.");
    return {};
}
} // namespace

QString DesktopPrintService::render(const QByteArray &pdf, QPrinter &printer)
{
    QBuffer buffer;
    QPdfDocument document;
    if (const QString error = load(document, buffer, pdf); !error.isEmpty())
        return error;
    QPainter painter;
    if (!painter.begin(&printer))
        return QStringLiteral("Der Drucker „%1“ nimmt den Auftrag nicht an.").arg(printer.printerName());
    for (int i = 0; i < document.pageCount(); ++i) {
        if (i > 0 && !printer.newPage()) {
            painter.end();
            return QStringLiteral("Der Drucker kann keine weitere Seite beginnen.");
        }
        // The page fitted into the printable area, proportions kept, centred.
        const QRect area = painter.viewport();
        const QSize size = document.pagePointSize(i).scaled(area.size(), Qt::KeepAspectRatio).toSize();
        const QRect target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                           size.width(), size.height());
        const double dpi = std::max(printer.resolution(), 1);
        const QSize pixels = dpi > kMaxDpi ? (QSizeF(size) * (kMaxDpi / dpi)).toSize() : size;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, document.render(i, pixels));
    }
    painter.end();
    return {};
}

QString DesktopPrintService::output(const QByteArray &pdf, QPrinter &printer)
{
    // A PDF file needs no picture of the document: a rendered one would be
    // megabytes of page images without text, titled with the job's name.
    if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty())
        return render(pdf, printer);
    QBuffer buffer;
    QPdfDocument document;
    if (const QString error = load(document, buffer, pdf); !error.isEmpty())
        return error;
    QSaveFile file(printer.outputFileName());
    file.setDirectWriteFallback(true); // a folder that takes the file but no temporary one beside it
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        return QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden.").arg(printer.outputFileName());
    return {};
}

void DesktopPrintService::print(QWidget *context, const QString &jobName, const QPageSize &proposed, Layout onLayout,
                                Done done)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(jobName);
    printer->setPageSize(proposed);

    // The first layout decides the orientation the dialog proposes.
    const Bytes first = onLayout(proposed);
    QString error = first.error;
    if (error.isEmpty()) {
        QBuffer buffer;
        QPdfDocument document;
        error = load(document, buffer, first.pdf);
        if (error.isEmpty()) {
            const QSizeF page = document.pagePointSize(0);
            printer->setPageOrientation(page.width() > page.height() ? QPageLayout::Landscape : QPageLayout::Portrait);
        }
    }
    if (!error.isEmpty()) {
        QTimer::singleShot(0, [done = std::move(done), error] { done(error); });
        return;
    }

    auto *dialog = new QPrintPreviewDialog(printer.get(), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAccessibleName(dialog->windowTitle());
    auto failure = std::make_shared<QString>();
    QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, dialog,
                     [onLayout = std::move(onLayout), failure](QPrinter *target) {
                         const Bytes bytes = onLayout(target->pageLayout().pageSize());
                         // The preview draws through an engine of its own, whatever the output is.
                         const bool preview = target->paintEngine()
                                              && target->paintEngine()->type() != QPaintEngine::Pdf;
                         QString error = bytes.error;
                         if (error.isEmpty())
                             error = preview ? render(bytes.pdf, *target) : output(bytes.pdf, *target);
                         if (!error.isEmpty())
                             *failure = error;
                     });
    // The printer lives as long as the dialog that uses it.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [printer, failure, done = std::move(done)](int) { done(*failure); });
    dialog->open();
}
