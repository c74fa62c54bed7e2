#pragma once

#include "platform/Platform.h"
#include "platform/PrintService.h"
#include "platform/StoragePermission.h"

#include <QQueue>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// The print service of the tests: keeps the bytes of every job instead of
// printing, and answers later like the real one (at once, or when told).
class KeepingPrintService final : public PrintService {
public:
    struct Job {
        QString jobName;
        QPageSize proposed;
        Bytes bytes; // what the layout callback yielded
        Done done;
    };

    void print(QWidget *, const QString &jobName, const QPageSize &proposed, Layout onLayout, Done done) override
    {
        if (log)
            log->append(QStringLiteral("print"));
        jobs.append(Job{jobName, proposed, onLayout(proposed), std::move(done)});
        if (!holdJobs)
            QTimer::singleShot(0, &m_alive, [this, n = jobs.size() - 1] { finish(n); });
    }
    // Ends job n as the user closing the print dialog would (or with failure).
    void finish(qsizetype n = -1)
    {
        Job &job = jobs[n < 0 ? jobs.size() - 1 : n];
        if (job.done)
            std::exchange(job.done, {})(failure);
    }

    QList<Job> jobs;
    bool holdJobs = false;
    QString failure; // the error each job ends with
    QStringList *log = nullptr;

private:
    QObject m_alive; // answers never outlive the service
};

// The directories of a test: documents in a private folder (not yet made),
// the executable's folder where the packaged assets are.
class TestDirectories final : public Directories {
public:
    QString documents() const override { return root.filePath(QStringLiteral("Documents")); }
    QString data() const override { return dataDir.isEmpty() ? root.filePath(QStringLiteral("data")) : dataDir; }
    void externalStorage(std::function<void(const QString &)> onFound) const override
    {
        QTimer::singleShot(
            0, &m_alive,
            [dir = root.filePath(QStringLiteral("external")), onFound = std::move(onFound)] { onFound(dir); });
    }
    QString executableDir() const override { return assetsBeside; }

    QTemporaryDir root;
    QString dataDir; // the data folder when set (one that outlives a restart)
    QString assetsBeside = qEnvironmentVariable("KELVRA_SOURCE_DIR"); // holds assets/icons/logo.png

private:
    QObject m_alive;
};

// The real file operations, each written to a log; one of them can be made to fail.
class RecordingFiles final : public Files {
public:
    bool exists(const QString &path) const override { return m_files.exists(path); }
    bool remove(const QString &path, QString *error) override
    {
        return step("remove", path, error) && m_files.remove(path, error);
    }
    bool create(const QString &path, QString *error) override
    {
        return step("create", path, error) && m_files.create(path, error);
    }
    bool write(const QString &path, const QByteArray &bytes, QString *error) override
    {
        return step("write", path, error) && m_files.write(path, bytes, error);
    }
    bool read(const QString &path, QByteArray *bytes, QString *error) const override
    {
        return const_cast<RecordingFiles *>(this)->step("read", path, error) && m_files.read(path, bytes, error);
    }

    QStringList *log = nullptr;
    QString failing; // "remove", "create", "write" or "read"
    QStringList paths; // every path touched, in order

private:
    bool step(const char *what, const QString &path, QString *error)
    {
        if (log)
            log->append(QString::fromLatin1(what));
        paths.append(path);
        if (failing == QLatin1String(what)) {
            *error = QStringLiteral("%1 schlug fehl").arg(QLatin1String(what));
            return false;
        }
        return true;
    }
    LocalFiles m_files;
};

// Storage permission answers from a script, later, like the platform's.
class ScriptedPermission final : public StoragePermission {
public:
    void request(Kind kind, Answer answer) override
    {
        calls.append(kind == Kind::Storage ? QStringLiteral("request") : QStringLiteral("request manage"));
        const Status s = requests.isEmpty() ? Status::Granted : requests.dequeue();
        QTimer::singleShot(0, &m_alive, [answer = std::move(answer), s] { answer(s); });
    }
    void status(Kind, Answer answer) override
    {
        calls.append(QStringLiteral("status"));
        const Status s = statuses.isEmpty() ? Status::Granted : statuses.dequeue();
        QTimer::singleShot(0, &m_alive, [answer = std::move(answer), s] { answer(s); });
    }
    void openAppSettings() override { calls.append(QStringLiteral("settings")); }

    QQueue<Status> requests;
    QQueue<Status> statuses;
    QStringList calls;

private:
    QObject m_alive;
};
