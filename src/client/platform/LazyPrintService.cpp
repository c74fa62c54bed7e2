#include "LazyPrintService.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QTimer>

namespace {
using Factory = PrintService *(*)();
}

LazyPrintService::LazyPrintService() = default;
LazyPrintService::~LazyPrintService() = default;

void LazyPrintService::print(QWidget *context, const QString &jobName, const QPageSize &proposed, Layout onLayout,
                             Done done)
{
    if (!m_loaded) {
        // The library stays loaded for the rest of the run (QLibrary does
        // not unload what it loaded when the object goes).
        // Beside the executable in a build, in <prefix>/lib/kelvra when installed.
        const QString folder = QCoreApplication::applicationDirPath();
        QLibrary module(folder + QStringLiteral("/kelvra_print"));
        if (!module.load())
            module.setFileName(
                QDir::cleanPath(folder + QStringLiteral("/" KELVRA_MODULES_FROM_BINARY "/kelvra_print")));
        const auto create = reinterpret_cast<Factory>(module.resolve("kelvraDesktopPrintService"));
        if (!create) {
            const QString error = QStringLiteral("Der Druckdienst kann nicht geladen werden: %1")
                                      .arg(module.errorString());
            QTimer::singleShot(0, [done = std::move(done), error] { done(error); });
            return;
        }
        m_loaded.reset(create());
    }
    m_loaded->print(context, jobName, proposed, std::move(onLayout), std::move(done));
}
