/*
 * Collects request log lines from any thread and writes them from a thread of its own. add() masks
 * secret paths, then queues a timestamped line under m_mutex, or counts it as dropped once
 * kMaxWaitingLines are waiting. run() wakes every 200 ms or on stop, takes the whole batch and the
 * drop count under the lock, and formats and writes them after releasing it. The destructor sets
 * m_stop, wakes the writer and joins it, so lines already added are written first.
 */
#include "RequestLog.h"

#include <QDateTime>

#include <chrono>

// m_writer is the last member, so the thread starts only after everything run() touches has been
// built.
RequestLog::RequestLog(std::FILE *out, QList<QByteArray> secretPrefixes)
    : m_out(out)
    , m_secretPrefixes(std::move(secretPrefixes))
    , m_writer([this] { run(); })
{ }

RequestLog::~RequestLog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void RequestLog::add(const QByteArray &method, const QByteArray &path, int status, qint64 milliseconds)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray shown = path;
    for (const QByteArray &prefix : m_secretPrefixes) {
        // When several prefixes match, the last one in the list decides the shown text.
        if (path.startsWith(prefix))
            shown = prefix + '*';
    }
    const std::lock_guard lock(m_mutex);
    if (m_waiting.size() >= kMaxWaitingLines) {
        ++m_dropped;
        return;
    }
    m_waiting.push_back({now, method, shown, status, milliseconds});
}

void RequestLog::run()
{
    std::vector<Line> lines;
    for (;;) {
        std::size_t dropped = 0;
        bool stop = false;
        {
            std::unique_lock lock(m_mutex);
            // Written in batches: a few times a second is soon enough for a log.
            m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stop; });
            lines.swap(m_waiting);
            std::swap(dropped, m_dropped);
            stop = m_stop;
        }
        QByteArray out;
        for (const Line &line : lines) {
            out += QDateTime::fromMSecsSinceEpoch(line.utcMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
            out += ' ' + line.method + ' ' + line.path + ' ' + QByteArray::number(line.status) + ' '
                   + QByteArray::number(line.milliseconds) + "ms\n";
        }
        if (dropped > 0)
            out += "kelvra-server: " + QByteArray::number(qulonglong(dropped))
                   + " log lines dropped (output too slow)\n";
        lines.clear();
        if (!out.isEmpty()) {
            std::fwrite(out.constData(), 1, std::size_t(out.size()), m_out);
            std::fflush(m_out);
        }
        if (stop)
            return;
    }
}
