#pragma once

#include "pdf/Document.h"
#include "platform/PrintService.h"

#include <functional>
#include <memory>

struct AppContext;
class Files;
class QWidget;

namespace printing {

inline const QString kWeeklyPlanFile = QStringLiteral("PDFTable.pdf");
inline const QString kRecordFile = QStringLiteral("PDFManuel.pdf");
inline const QString kJobName = QStringLiteral("Document");

// error is "" when the output went through (printed or cancelled by the user).
using Done = std::function<void(const QString &error)>;

// The one way a document leaves the client: written to fileName in the
// output directory (replacing the previous print of that document), read
// back, and handed to the print service as job "Document" with A4
// proposed. done runs when the print service has returned, or at the
// first failure; a document that could not be written is not printed.
void savePdfAndPrint(AppContext &app, QWidget *context, std::unique_ptr<pdf::Document> document,
                     const QString &fileName, Done done);

// The whole file at path (a file URI or a plain path), or the error.
PrintService::Bytes _readFileByte(const Files &files, const QString &path);

} // namespace printing
