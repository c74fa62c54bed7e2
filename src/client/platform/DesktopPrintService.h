#pragma once

#include "PrintService.h"

class QPrinter;

// The desktop print service: the toolkit's print preview with its print
// dialog (German with the German toolkit texts), A4 proposed, each PDF
// page rendered into the chosen printer at the printer's resolution.
class DesktopPrintService final : public PrintService {
public:
    void print(QWidget *context, const QString &jobName, const QPageSize &proposed, Layout onLayout,
               Done done) override;

    // Paints every page of pdf into printer, fitted to its page and at its
    // resolution; "" or what went wrong.
    static QString render(const QByteArray &pdf, QPrinter &printer);
};
