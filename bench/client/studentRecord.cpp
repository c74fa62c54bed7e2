// A student's record of 500 appointments: from the bytes of the reply to the
// summary, the lists and a painted record screen, offscreen. The figure to
// watch is CPU time per iteration (the screen should stay under 50 ms).
#include "core/appointments/studentRecord.h"
#include "EventsReply.h"
#include "OfflineApp.h"
#include "app/MyApp.h"
#include "components/Theme.h"
#include "masterdata/StudentRecordScreen.h"
#include "shell/Navigator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

namespace {
const QDate kToday(2026, 12, 17);

// The client window with a record screen on top, no backend behind it.
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<MyApp> window;
    StudentRecordScreen *record = nullptr;

    Window()
    {
        window = offlineApp(dir, QDateTime(kToday, QTime(9, 30)));
        record = static_cast<StudentRecordScreen *>(window->context().navigator.push(
            "/studentrecord", QVariant::fromValue(studentrecord::StudentRef{"1", "Schülerin Nummer 1"})));
        QCoreApplication::processEvents();
    }
};

Window *window = nullptr;

// Two years of lessons, half of them ahead.
QByteArray recordReply(int count)
{
    return eventsReply(count, kToday.addYears(-1), kToday.addYears(1));
}

void BM_RecordBytesToModel(benchmark::State &state)
{
    const QByteArray bytes = recordReply(int(state.range(0)));
    for (auto _ : state) {
        auto list = studentrecord::readReply(bytes);
        const studentrecord::Record record = studentrecord::summarise(std::move(*list),
                                                                      QDateTime(kToday, QTime(9, 30)));
        benchmark::DoNotOptimize(record.totalMinutes);
    }
}

void BM_RecordBytesToPaintedScreen(benchmark::State &state)
{
    const QByteArray bytes = recordReply(int(state.range(0)));
    QImage image(window->record->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        window->record->showAppointments(*studentrecord::readReply(bytes));
        window->record->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["rows"] = double(window->record->record().appointments.size());
}

void BM_RecordRepaint(benchmark::State &state)
{
    window->record->showAppointments(*studentrecord::readReply(recordReply(500)));
    QImage image(window->record->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        window->record->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
} // namespace

BENCHMARK(BM_RecordBytesToModel)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordBytesToPaintedScreen)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRepaint)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::loadFonts();
    Window w;
    window = &w;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
