#include "Locale.h"
#include "MyApp.h"

#include "components/Theme.h"
#include "platform/Clock.h"
#include "store/CredentialStore.h"
#include "store/LoginState.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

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
    if (out->isEmpty() || std::any_of(out->cbegin(), out->cend(), [](const QSslCertificate &c) { return c.isNull(); })) {
        std::fprintf(stderr, "kelvra: KELVRA_CA_FILE %s holds no PEM certificate\n", qPrintable(path));
        return false;
    }
    return true;
}
// Quits the event loop right after the first paint of window.
void quitAfterFirstPaint(QWidget &window)
{
    struct Watcher final : QObject {
        QWidget *window;
        explicit Watcher(QWidget *w) : window(w) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->isWidgetType()
                && static_cast<QWidget *>(watched)->window() == window) {
                QCoreApplication::instance()->removeEventFilter(this);
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
            return false;
        }
    };
    qApp->installEventFilter(new Watcher(&window));
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvra"));
    QApplication::setOrganizationName(QStringLiteral("kelvra"));

    QTranslator toolkit;
    if (!useGermanLocale(toolkit))
        std::fprintf(stderr, "kelvra: the German texts of the standard dialogs are missing\n");

    MyApp::Services services;
    services.apiHost = apiHost();
    if (!extraCa(&services.extraCa))
        return 2;
    theme::loadFonts();
    QApplication::setFont(QFont(QStringLiteral("Poppins")));

    services.loginState = std::make_unique<LoginState>(std::make_unique<QSettings>());
    services.credentials = std::make_unique<KeychainCredentialStore>(QStringLiteral("kelvra"));
    const bool startLoggedIn = services.loginState->login();

    MyApp window(std::move(services), startLoggedIn);
    // For the start-up benchmark: end once the first screen has been painted.
    if (qEnvironmentVariableIsSet("KELVRA_QUIT_AFTER_FIRST_PAINT"))
        quitAfterFirstPaint(window);
    window.show();
    return application.exec();
}
