/*
 * Writes a finished PDF into the platform's output directory and prints it from there.
 * printDocument is the entry point: it first gets the storage permission where the phones need it,
 * then builds the document, then calls savePdfAndPrint. savePdfAndPrint replaces any earlier file
 * of the same name and hands the bytes read back to the print service. A QPointer to the calling
 * screen is checked before any step that runs later, so a closed screen ends the chain.
 */
#include "savePdfAndPrint.h"

#include "components/Sheet.h"
#include "platform/Platform.h"
#include "platform/StoragePermission.h"
#include "shell/AppContext.h"
#include "shell/Navigator.h"

#include <QDir>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace printing {

PrintService::Bytes _readFileByte(const Files &files, const QString &path)
{
    // Accepts a file URL or a plain path. When the read fails, the bytes are cleared, so only the
    // error remains.
    const QUrl url(path);
    const QString local = url.isLocalFile() ? url.toLocalFile() : path;
    PrintService::Bytes out;
    if (!files.read(local, &out.pdf, &out.error))
        out.pdf.clear();
    return out;
}

void warn(AppContext &app, QWidget *context, const QString &text, std::function<void()> onOk)
{
    QWidget *window = context ? context->window() : nullptr;
    app.navigator.pushDialog(makeWarning(window, text, std::move(onOk)), QStringLiteral("Warnung"));
}

void printDocument(AppContext &app, QWidget *context, Make make, const QString &fileName, Done done)
{
    QPointer<QWidget> screen(context);
    auto output = [&app, screen, make = std::move(make), fileName, done = std::move(done)] {
        // The screen closed meanwhile: the chain ends and done is never called.
        if (!screen)
            return;
        QString error;
        std::unique_ptr<pdf::Document> document = make(&error);
        if (!document)
            return done(error);
        savePdfAndPrint(app, screen, std::move(document), fileName, done);
    };
    // On Android and iOS output runs only once the permission is granted, and on the desktop at
    // once. For Other nothing runs and done is never called.
    switch (app.platform.kind) {
    case PlatformKind::Android:
    case PlatformKind::iOS:
        checkStoragePermission(
            *app.platform.permission,
            [&app, screen](const QString &text, std::function<void()> onOk) {
                if (screen)
                    warn(app, screen, text, std::move(onOk));
            },
            [output = std::move(output)](bool granted) {
                // A refusal ends the action silently, without calling done.
                if (granted)
                    output();
            });
        break;
    case PlatformKind::Desktop:
        output();
        break;
    case PlatformKind::Other:
        break;
    }
}

void savePdfAndPrint(AppContext &app, QWidget *context, std::unique_ptr<pdf::Document> document,
                     const QString &fileName, Done done)
{
    // The document is held by a shared_ptr so that the lambda stays copyable, as std::function
    // requires; a unique_ptr capture would not be.
    std::shared_ptr<pdf::Document> held(std::move(document));
    QPointer<QWidget> screen(context);
    auto output = [&app, screen, held, fileName, done](const QString &directory) mutable {
        Files &files = *app.platform.files;
        const QString writePath = directory + QLatin1Char('/') + fileName;
        QString error;
        // An earlier file is removed first, and a failed removal ends the output before anything
        // is written.
        if (files.exists(writePath) && !files.remove(writePath, &error))
            return done(error);
        if (!files.create(writePath, &error))
            return done(error);
        const QByteArray bytes = held->save();
        // An empty save means the document failed to render, so its own error is reported.
        if (bytes.isEmpty())
            error = held->error();
        else
            files.write(writePath, bytes, &error);
        // The document's memory is freed before the print dialog opens.
        held.reset();
        // A file that was not written whole is never printed.
        if (!error.isEmpty())
            return done(error);

        PrintService::Layout layout;
        if (app.platform.kind == PlatformKind::Desktop) {
            // The read-back path joins with the platform's own separator;
            // both paths name the same file.
            const QString readPath = directory + QDir::separator() + fileName;
            PrintService::Bytes readBack;
            if (!files.read(readPath, &readBack.pdf, &readBack.error))
                return done(readBack.error);
            // On the desktop the file is read once, up front. The layout then returns the same
            // bytes for any page size.
            layout = [readBack](const QPageSize &) { return readBack; };
        } else {
            // Elsewhere the file is read again each time the print service asks for a layout.
            layout = [&files, writePath](const QPageSize &) { return _readFileByte(files, writePath); };
        }
        app.printService.print(screen ? screen->window() : nullptr, kJobName, QPageSize(QPageSize::A4),
                               std::move(layout), std::move(done));
    };
    // Android supplies its external storage directory through a callback; the other platforms use
    // the documents directory at once.
    if (app.platform.kind == PlatformKind::Android)
        app.platform.directories->externalStorage(std::move(output));
    else
        output(app.platform.directories->documents());
}

} // namespace printing
