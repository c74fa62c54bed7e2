// Memory of the client once it has loaded an events reply of 3,000
// appointments and painted its calendar, beside a bare Qt window: each
// program's resident and proportional set sizes (from /proc), measured from
// outside after it settled. Figures only; nothing fails on a size.
//   bench_memory [count [client]]   (count default 3000; client: another build
//   of the program to compare; needs the test certificates of KELVRA_TEST_CERTS,
//   made by ./test or scripts/dev-ca)
#include "EventsReply.h"
#include "FakeBackend.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

// count appointments spread over the days around today, as a school's instructor has them.
QByteArray eventsReply(int count)
{
    const QDate today = QDate::currentDate();
    return eventsReply(count, today.addMonths(-3), today.addMonths(3));
}
// Resident and proportional set size of a process, in MB.
std::pair<double, double> sizes(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    double rss = 0, pss = 0;
    if (!file.open(QIODevice::ReadOnly))
        return {rss, pss};
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "Rss:")
            rss = parts[1].toDouble() / 1024;
        else if (parts.size() >= 2 && parts[0] == "Pss:")
            pss = parts[1].toDouble() / 1024;
    }
    return {rss, pss};
}

QProcessEnvironment environment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    return env;
}

// Starts program, waits until ready() says so and then settle ms more, and measures it.
std::pair<double, double> measure(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                  const std::function<bool()> &ready, int settle)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return {};
    if (!QTest::qWaitFor(ready, 30000))
        std::fprintf(stderr, "%s was not ready in time\n", qPrintable(program));
    QTest::qWait(settle);
    const auto out = sizes(process.processId());
    process.kill();
    process.waitForFinished(5000);
    return out;
}

int bareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    struct Window final : QWidget {
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Anmeldung"));
        }
    } window;
    window.resize(1000, 760);
    window.show();
    return app.exec();
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bareWindow(argc, argv);
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;

    FakeBackend backend;
    const QByteArray events = eventsReply(count);
    backend.setAnswer(QStringLiteral("/api/events/index.php"), FakeBackend::json(events));
    backend.setAnswer(QStringLiteral("/api/config/index.php"), FakeBackend::json("{}"));
    backend.setAnswer(QStringLiteral("/api/notify/index.php"), FakeBackend::json(R"([{"value":"1"}])"));

    // A signed-in instructor: the client opens the calendar and loads at once.
    QTemporaryDir home;
    {
        QSettings stored(home.path() + "/.config/kelvra/kelvra.conf", QSettings::IniFormat);
        stored.setValue("login", true);
        stored.setValue("admin", false);
        stored.setValue("id", 7);
        stored.setValue("currentId", 7);
        stored.setValue("currentUser", "Jana Becker");
        stored.setValue("user_name", "Jana Becker");
    }
    QProcessEnvironment env = environment(home.path());
    env.insert("KELVRA_API_HOST", backend.apiHost());
    env.insert("KELVRA_CA_FILE", qEnvironmentVariable("KELVRA_TEST_CERTS") + "/ca.crt");

    const int settle = 1500;
    const QString client = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KELVRA_CLIENT_BINARY);
    const auto kelvra = measure(
        client, {}, env, [&] { return !backend.requestsTo("/api/events/index.php").isEmpty(); }, settle);
    QTemporaryDir bareHome;
    const auto bare = measure(
        QCoreApplication::applicationFilePath(), {"--bare"}, environment(bareHome.path()), [] { return true; }, settle);
    std::printf("events reply of %d appointments (%.2f MB): kelvra RSS %.1f MB, PSS %.1f MB; bare window with text "
                "RSS %.1f MB, PSS %.1f MB; kelvra - bare: RSS +%.1f MB, PSS +%.1f MB\n",
                count, events.size() / 1e6, kelvra.first, kelvra.second, bare.first, bare.second,
                kelvra.first - bare.first, kelvra.second - bare.second);
    return 0;
}
