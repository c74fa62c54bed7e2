#include "MyApp.h"
#include "shell/Locale.h"

#include "components/Theme.h"
#include "core/platform/Clock.h"
#include "core/store/CredentialStore.h"
#include "core/store/LoginState.h"

#include "kelvra_version.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#ifdef KELVRA_WARM_FONTCONFIG
#include <fontconfig/fontconfig.h>
#include <thread>
#endif

namespace {
// The backend host: the environment's KELVRA_API_HOST, else the build's.
QString apiHost()
{
    const QString fromEnvironment = qEnvironmentVariable("KELVRA_API_HOST");
    return fromEnvironment.isEmpty() ? QStringLiteral(KELVRA_API_HOST) : fromEnvironment;
}

// An extra CA named by KELVRA_CA_FILE; false (with a message) when it cannot be used.
bool extraCa(QList<QSslCertificate> *out)
{
    const QString path = qEnvironmentVariable("KELVRA_CA_FILE");
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kelvra: cannot read KELVRA_CA_FILE %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    *out = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (out->isEmpty()
        || std::any_of(out->cbegin(), out->cend(), [](const QSslCertificate &c) { return c.isNull(); })) {
        std::fprintf(stderr, "kelvra: KELVRA_CA_FILE %s holds no PEM certificate\n", qPrintable(path));
        return false;
    }
    return true;
}
// For the start-up benchmark: once the first frame of window is painted,
// prints "painted <monotonic clock in ns>" and quits.
void quitAfterFirstPaint(QWidget &window)
{
    struct Watcher final : QObject {
        QWidget *window;
        explicit Watcher(QWidget *w)
            : window(w)
        { }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->isWidgetType()
                && static_cast<QWidget *>(watched)->window() == window) {
                QCoreApplication::instance()->removeEventFilter(this);
                QTimer::singleShot(0, qApp, [] { // the frame is complete once this paint event is over
                    std::printf("painted %lld\n",
                                static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            }
            return false;
        }
    };
    qApp->installEventFilter(new Watcher(&window));
}
} // namespace

int main(int argc, char *argv[])
{
    // Answered before the toolkit starts, so they need no display. The
    // manual page kelvra(1) is made from this help.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kelvra %s\n", KELVRA_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: kelvra [OPTION]\n"
                    "The desktop client of the kelvra driving school calendar: instructors and\n"
                    "administrators sign in to their school's kelvra-server, keep the instructors'\n"
                    "appointments, students, users and plates, and print the weekly plan and the\n"
                    "working-time record. German interface.\n"
                    "\n"
                    "  --help       print this help and exit\n"
                    "  --version    print the version and exit\n"
                    "\n"
                    "Without an option it opens its window; it also takes the Qt toolkit's\n"
                    "standard options, such as -platform NAME.\n"
                    "\n"
                    "Environment:\n"
                    "  KELVRA_API_HOST  host, or host:port, of the backend (built for %s)\n"
                    "  KELVRA_CA_FILE   a PEM file with a CA certificate trusted in addition to the\n"
                    "                   system's; an unreadable or invalid file stops the client\n"
                    "\n"
                    "Files:\n"
                    "  ~/.local/share/kelvra/kelvra/calendar.json\n"
                    "                   the last calendar loaded whole, shown when the server cannot\n"
                    "                   be reached; removed at logout\n",
                    KELVRA_API_HOST);
        return 0;
    }
    // One malloc arena for all threads: the network thread's buffers for a
    // large reply are freed to the arena the interface thread allocates
    // from, instead of staying with an arena of their own (about 3 MB after
    // a month of appointments). The client's few threads hardly contend.
    mallopt(M_ARENA_MAX, 1);
#ifdef KELVRA_WARM_FONTCONFIG
    // Reading the system's font configuration is the largest single cost
    // before the first frame; it runs beside the toolkit's own start-up.
    // A joining thread: every return from main waits for it instead of
    // ending the process with an abort.
    std::jthread fontConfiguration([] { FcInit(); });
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvra"));
    QApplication::setOrganizationName(QStringLiteral("kelvra"));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVRA_APP_ID));

    QTranslator toolkit;
    if (!useGermanLocale(toolkit))
        std::fprintf(stderr, "kelvra: the German texts of the standard dialogs are missing\n");

    MyApp::Services services;
    services.apiHost = apiHost();
    if (!extraCa(&services.extraCa))
        return 2;
#ifdef KELVRA_WARM_FONTCONFIG
    fontConfiguration.join();
#endif
    if (!theme::loadFonts())
        std::fprintf(stderr, "kelvra: the packaged fonts are missing\n");
    QApplication::setFont(QFont(QStringLiteral("Poppins")));

    services.loginState = std::make_unique<LoginState>(std::make_unique<QSettings>());
    services.credentials = std::make_unique<KeychainCredentialStore>(QStringLiteral("kelvra"));
    const bool startLoggedIn = services.loginState->login();

    MyApp window(std::move(services), startLoggedIn);
    if (qEnvironmentVariableIsSet("KELVRA_QUIT_AFTER_FIRST_PAINT"))
        quitAfterFirstPaint(window);
    window.show();
    return application.exec();
}
