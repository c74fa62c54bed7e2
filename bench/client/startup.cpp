// Start-up time: process start to the login screen painted, against a bare
// Qt widget window started and painted the same way. Each program reports
// the moment its first frame was painted (same monotonic clock).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
std::vector<double> bareMs, labelMs, kelvraMs;

// Milliseconds from starting the process to its first frame painted, as the
// program reports it ("painted <monotonic ns>"); the exit is not counted.
double run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = std::chrono::steady_clock::now().time_since_epoch().count();
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s did not finish cleanly\n", qPrintable(program));
        return -1;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("painted "))
            return (line.mid(8).toLongLong() - started) / 1e6;
    std::fprintf(stderr, "%s reported no painted frame\n", qPrintable(program));
    return -1;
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

// Starts program (args) once per iteration and keeps each time in times.
void startups(benchmark::State &state, const QString &program, const QStringList &args, std::vector<double> &times)
{
    QTemporaryDir home;
    const QProcessEnvironment env = environment(home.path());
    for (auto _ : state) {
        const double ms = run(program, args, env);
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
    }
}

void BM_BareWindow(benchmark::State &state)
{
    startups(state, QCoreApplication::applicationFilePath(), {"--bare"}, bareMs);
}

// The bare window with one line of text: the first text also sets up the
// system's font configuration, which every program that shows text pays.
void BM_BareWindowWithText(benchmark::State &state)
{
    startups(state, QCoreApplication::applicationFilePath(), {"--bare-text"}, labelMs);
}

void BM_KelvraLogin(benchmark::State &state)
{
    startups(state, QStringLiteral(KELVRA_CLIENT_BINARY), {}, kelvraMs);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The bare comparison window: a plain QWidget, shown, quit after its first
// paint; with text, it draws one line.
int bareWindow(int argc, char **argv, bool text)
{
    QApplication app(argc, argv);
    struct Window final : QWidget {
        bool text = false;
        void paintEvent(QPaintEvent *) override
        {
            if (text) {
                QPainter p(this);
                p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Anmeldung"));
            }
            QTimer::singleShot(0, qApp, [] {
                std::printf("painted %lld\n",
                            static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
    } window;
    window.text = text;
    window.resize(1000, 760);
    window.show();
    return app.exec();
}
} // namespace

BENCHMARK(BM_BareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_BareWindowWithText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_KelvraLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bareWindow(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--bare-text") == 0)
        return bareWindow(argc, argv, true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bare = median(bareMs), label = median(labelMs), kelvra = median(kelvraMs);
    if (bare > 0 && label > 0)
        std::printf("median start to first paint: bare window %.1f ms, with text %.1f ms, kelvra login %.1f ms;"
                    " ratio %.2f (to the bare window), %.2f (to the window with text)\n",
                    bare, label, kelvra, kelvra / bare, kelvra / label);
    return 0;
}
