// The calendar's hot path: from the bytes of an events reply to grouped
// appointments, a refreshed list and a painted screen, beside the JSON
// parser alone on the same bytes.
#include "EventsReply.h"
#include "OfflineApp.h"
#include "app/MyApp.h"
#include "calendar/CalendarView.h"
#include "calendar/Home.h"
#include "components/Theme.h"
#include "core/backend/Reply.h"
#include "core/calendar/calendarOperations.h"
#include "shell/Navigator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>

namespace {
const QDate kToday(2026, 12, 17);

// count appointments over the loaded window (three months back, three months and a week ahead).
QByteArray eventsReply(int count)
{
    return eventsReply(count, kToday.addMonths(-3), kToday.addMonths(3).addDays(7));
}

// The whole client window on the calendar screen, with no backend behind it.
struct Screen {
    QTemporaryDir dir;
    std::unique_ptr<MyApp> window;
    Home *home = nullptr;

    Screen()
    {
        window = offlineApp(dir, QDateTime(kToday, QTime(9, 30)));
        home = static_cast<Home *>(window->context().navigator.pushAndRemoveAll("/"));
        QCoreApplication::processEvents();
    }
    calendarOperations &calendar() { return window->context().calendar; }
    void take(const QByteArray &bytes)
    {
        calendar().events.clear(); // as each load begins
        Reply reply;
        reply.reached = true;
        reply.status = 200;
        reply.body = bytes; // as the events request receives it: read by the calendar itself
        reply.contentType = "application/json; charset=utf-8";
        calendar().takeReply(reply, window->context().loginState);
    }
};

Screen *screen = nullptr;

void BM_ParseOnly(benchmark::State &state)
{
    const QByteArray bytes = eventsReply(int(state.range(0)));
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc.isArray());
    }
    state.counters["bytes"] = double(bytes.size());
}

void BM_BytesToGroupedAndList(benchmark::State &state)
{
    const QByteArray bytes = eventsReply(int(state.range(0)));
    screen->calendar().selectedDay = QDateTime(kToday, QTime(0, 0), Qt::UTC);
    for (auto _ : state) {
        screen->take(bytes); // grouping, the new selection list, and the screen's redraw of its state
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["days"] = double(screen->calendar().events.size());
}

void BM_MonthRepaint(benchmark::State &state)
{
    screen->take(eventsReply(3000)); // a mark under every day
    CalendarView *view = screen->home->calendarView();
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_BytesToPaintedScreen(benchmark::State &state)
{
    const QByteArray bytes = eventsReply(int(state.range(0)));
    screen->calendar().selectedDay = QDateTime(kToday, QTime(0, 0), Qt::UTC);
    QImage image(screen->home->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        screen->take(bytes);
        screen->home->render(&image);
        benchmark::DoNotOptimize(image.bits());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_ParseOnly)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToGroupedAndList)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToPaintedScreen)->Arg(3000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::loadFonts();
    Screen s;
    screen = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
