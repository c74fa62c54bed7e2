#pragma once

// The request log: one line per answered request (time, method, path,
// status, milliseconds). Lines are collected in memory from any thread and
// written by a thread of the log's own, so that a slow or blocked output
// never holds up serving; when the output falls far behind, lines are
// dropped and counted.

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

class RequestLog final {
    Q_DISABLE_COPY_MOVE(RequestLog)

public:
    // out must stay open as long as the log. A path that starts with one of
    // secretPrefixes carries a secret after it and is logged as the prefix
    // followed by "*".
    explicit RequestLog(std::FILE *out, QList<QByteArray> secretPrefixes = {});
    // Writes what is still waiting.
    ~RequestLog();

    // Any thread; never waits for the output.
    void add(const QByteArray &method, const QByteArray &path, int status, qint64 milliseconds);

    static constexpr std::size_t kMaxWaitingLines = 100'000;

private:
    // Formatted by the writer; the byte arrays are shared, not copied.
    struct Line {
        qint64 utcMs;
        QByteArray method;
        QByteArray path;
        int status;
        qint64 milliseconds;
    };
    void run();

    std::FILE *m_out;
    const QList<QByteArray> m_secretPrefixes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Line> m_waiting;
    std::size_t m_dropped = 0;
    bool m_stop = false;
    std::thread m_writer;
};
