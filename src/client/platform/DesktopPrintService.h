#pragma once

#include "PrintService.h"

class QPrinter;

// The desktop print service: the toolkit's print preview with its print
// dialog (German with the German toolkit texts), A4 proposed. A printer
// gets each PDF page rendered at its resolution; a PDF file chosen in the
// dialog gets the document itself.
class DesktopPrintService final : public PrintService {
public:
    void print(QWidget *context, const QString &jobName, const QPageSize &proposed, Layout onLayout,
               Done done) override;

    // The document for printer: when it writes a PDF file (the dialog's
    // print to file), pdf's bytes as they are, with their text, fonts and
    // title; else every page rendered (render). "" or what went wrong.
    static QString output(const QByteArray &pdf, QPrinter &printer);
    // Paints every page of pdf into printer, fitted to its page and at its
    // resolution; "" or what went wrong.
    static QString render(const QByteArray &pdf, QPrinter &printer);
};
