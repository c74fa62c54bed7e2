// Building the two printed documents, from their data to PDF bytes: the
// weekly plan with 100 appointments and the working-time record with 100 rows.
#include "core/calendar/calendarOperations.h"
#include "core/platform/Clock.h"
#include "core/printing/WeeklyPlan.h"
#include "core/printing/WorkingTimeRecord.h"

#include <QFile>
#include <benchmark/benchmark.h>

namespace {
// Builds seven days of appointments once, outside the timed loop; each iteration then times only
// generating the weekly plan and saving it to PDF bytes.
void BM_WeeklyPlan100(benchmark::State &state)
{
    Clock clock;
    calendarOperations operations(clock);
    const QDate first(2026, 12, 14);
    // The selected day is the first of the seven days the events are filed under below.
    operations.selectedDay = QDateTime(first, QTime(0, 0), Qt::UTC);
    operations.currentUser = QStringLiteral("Anna Groß");
    for (int i = 0; i < 100; ++i) {
        Event e;
        e.activities_id = QString::number(i);
        e.student_name = QStringLiteral("Schülerin Nummer %1").arg(i);
        // Hours cycle through 07 to 18, since 97 * i leaves the same remainder modulo 12 as i
        // does; minutes cycle 00, 15, 30, 45. For i = 5: 7 + 5 = 12 and 75 % 60 = 15, so
        // "12:15:00".
        e.activities_hour =
            QStringLiteral("%1:%2:00").arg(7 + (97 * i) % 12, 2, 10, QChar('0')).arg((i * 15) % 60, 2, 10, QChar('0'));
        e.activities_time = QStringLiteral("45");
        e.activity_type_name = i % 5 ? QStringLiteral("Fahrstunde") : QStringLiteral("Pruefungsfahrt");
        // i % 7 files the 100 events under seven days: the first two days get 15 each, the other
        // five 14.
        operations.events[first.addDays(i % 7)].append(e);
    }
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray pdf = WeeklyPlan().generateExampleDocument(operations)->save();
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.constData());
    }
    // Reports the PDF size of the last iteration.
    state.counters["pdf_bytes"] = double(bytes);
}

void BM_WorkingTimeRecord100(benchmark::State &state)
{
    QFile file(QStringLiteral(KELVRA_SOURCE_ASSETS "/icons/logo.png"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("logo missing");
        return;
    }
    const QByteArray logo = file.readAll();
    PrintingOptionsModel model{{}, QStringLiteral("Anna Groß"), QStringLiteral("2026-12-17 09:30:00.000")};
    for (int i = 0; i < 100; ++i) {
        // Ten rows per hour, from 06 to 15: i = 37 gives 6 + 37 / 10 = 9, so hour 09.
        const QString start = QStringLiteral("2026-12-17 %1:00:00.000").arg(6 + i / 10, 2, 10, QChar('0'));
        model.rows.append(PrintingOptions{
            start, start, QStringLiteral("Autobahnfahrten"), i % 3 ? QStringLiteral("Büro") : QStringLiteral("offen"),
            QStringLiteral("45"), QStringLiteral("15"), QStringLiteral("Max Müller %1").arg(i),
            i % 2 ? QStringLiteral("A") : QStringLiteral("S"), QStringLiteral("B-KV 12"), QString::number(12000 + i),
            QString::number(12050 + i)});
    }
    qint64 bytes = 0;
    for (auto _ : state) {
        QString error;
        // The record is built anew in each iteration, so setting it up with the logo counts in the
        // time.
        const QByteArray pdf = WorkingTimeRecord(
                                   logo, {QStringLiteral("Musterstraße 1"), QStringLiteral("12345 Musterstadt")})
                                   .generate(model, &error)
                                   ->save();
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.constData());
    }
    state.counters["pdf_bytes"] = double(bytes);
}
} // namespace

BENCHMARK(BM_WeeklyPlan100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkingTimeRecord100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
