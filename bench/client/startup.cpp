// Start-up time: process start to the login screen painted, against a bare
// Qt widget window started and painted the same way.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
std::vector<double> bareMs, kelvraMs;

double run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s did not finish cleanly\n", qPrintable(program));
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

QProcessEnvironment environment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", env.contains("DISPLAY") ? "xcb" : "offscreen");
    env.insert("HOME", home); // a first start: no stored login, so the login screen
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("KELVRA_QUIT_AFTER_FIRST_PAINT", "1");
    return env;
}

void BM_BareWindow(benchmark::State &state)
{
    QTemporaryDir home;
    const QProcessEnvironment env = environment(home.path());
    for (auto _ : state) {
        const double ms = run(QCoreApplication::applicationFilePath(), {"--bare"}, env);
        state.SetIterationTime(ms / 1000.0);
        bareMs.push_back(ms);
    }
}

void BM_KelvraLogin(benchmark::State &state)
{
    QTemporaryDir home;
    const QProcessEnvironment env = environment(home.path());
    for (auto _ : state) {
        const double ms = run(QStringLiteral(KELVRA_CLIENT_BINARY), {}, env);
        state.SetIterationTime(ms / 1000.0);
        kelvraMs.push_back(ms);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The bare comparison window: a plain QWidget, shown, quit after its first paint.
int bareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    struct Window final : QWidget {
        void paintEvent(QPaintEvent *) override { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }
    } window;
    window.resize(1000, 760);
    window.show();
    return app.exec();
}
} // namespace

BENCHMARK(BM_BareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_KelvraLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bareWindow(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bare = median(bareMs), kelvra = median(kelvraMs);
    if (bare > 0)
        std::printf("median start to first paint: bare window %.1f ms, kelvra login %.1f ms, ratio %.2f\n", bare,
                    kelvra, kelvra / bare);
    return 0;
}
