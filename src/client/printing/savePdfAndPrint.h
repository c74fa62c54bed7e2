#pragma once
// printing/: the print screens and the one output path of a document (built in core/printing).

#include "core/printing/pdf/Document.h"
#include "platform/PrintService.h"

#include <functional>
#include <memory>

struct AppContext;
class Files;
class QWidget;

namespace printing {

inline const QString kWeeklyPlanFile = QStringLiteral("PDFTable.pdf");
inline const QString kRecordFile = QStringLiteral("PDFManuel.pdf");
inline const QString kStudentRecordFile = QStringLiteral("Schuelerakte.pdf");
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

// Builds a document for output; nullptr with *error set when it cannot.
using Make = std::function<std::unique_ptr<pdf::Document>(QString *error)>;

// The one output path of the print screens: on Android and iOS the storage
// permission first (its dialogs over context's window), then the document
// that make builds, saved as fileName and printed (savePdfAndPrint). Ends
// when context has closed meanwhile; elsewhere than on the desktop and the
// phones nothing is printed. done gets every failure, "" when it went through.
void printDocument(AppContext &app, QWidget *context, Make make, const QString &fileName, Done done);

// Shows the warning "Warnung" over context's window, on top of the screens.
void warn(AppContext &app, QWidget *context, const QString &text, std::function<void()> onOk = {});

// The whole file at path (a file URI or a plain path), or the error.
PrintService::Bytes _readFileByte(const Files &files, const QString &path);

} // namespace printing
