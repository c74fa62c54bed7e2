#pragma once
// What the login tests share: a server of a test's own with two users and a
// SQL connection to its database, logins from a named client address
// (X-Forwarded-For, for a server that trusts the test as its proxy), and
// running requests at once.

#include "School.h"
#include "auth/Auth.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace loginfixture {

inline const QString kWrong = QStringLiteral("wrong user name or password");
inline const QString kSql = QStringLiteral("login-test");

// Runs each job on a thread of its own, all at once (each on its own
// connection), and waits for them.
inline void together(const QList<std::function<void()>> &jobs)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto &job : jobs) {
        threads.emplace_back(QThread::create(job));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait(120'000);
}

// job(0) to job(count - 1), a few at once: more at once could wait longer
// than the server's 5-second bound on a busy machine, and be turned away.
inline void inWaves(int count, const std::function<void(int)> &job)
{
    constexpr int kWave = 4;
    for (int first = 0; first < count; first += kWave) {
        QList<std::function<void()>> jobs;
        for (int i = first; i < std::min(count, first + kWave); ++i)
            jobs << [&job, i] { job(i); };
        together(jobs);
    }
}

inline QString tokenOf(const ApiReply &reply)
{
    return reply.array().first().toObject().value(QStringLiteral("token")).toString();
}

inline bool isWrong(const ApiReply &reply)
{
    return reply.status == 200 && reply.array().first().toObject().value(QStringLiteral("error")) == kWrong;
}

inline Fields credentials(const QString &name, const QString &password, const QString &proof = {})
{
    Fields fields{{QStringLiteral("username"), name}, {QStringLiteral("password"), password}};
    if (!proof.isEmpty())
        fields.append({QStringLiteral("device_proof"), proof});
    return fields;
}

inline QString proofOf(const ApiReply &reply)
{
    return reply.array().first().toObject().value(QStringLiteral("device_proof")).toString();
}

// Waits (on a connection of the calling thread's own) until the query's
// first value reaches at least, for up to a minute.
inline bool waitForCount(const QString &sql, qint64 atLeast)
{
    const QString watch = QStringLiteral("count-watch-%1").arg(quintptr(QThread::currentThreadId()));
    bool reached = false;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(kSql, watch);
        db.open();
        QDeadlineTimer until(60'000);
        while (!reached && !until.hasExpired()) {
            QSqlQuery q(db);
            q.exec(sql);
            reached = q.next() && q.value(0).toLongLong() >= atLeast;
            if (!reached)
                QThread::msleep(5);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(watch);
    return reached;
}

inline ApiClient::Headers from(const QByteArray &forwardedFor)
{
    return {{QByteArrayLiteral("X-Forwarded-For"), forwardedFor}};
}

// A server of the test's own, with users "anna" (password "anna-secret")
// and "admin", and a SQL connection of the test to its database.
struct Served {
    explicit Served(const QStringList &serveArguments = {})
    {
        server.setServeArguments(serveArguments);
        if (!server.addUser(QStringLiteral("admin"), QStringLiteral("admin-secret"), true)
            || !server.addUser(QStringLiteral("anna"), QStringLiteral("anna-secret")) || !server.start()
            || !server.openSql(kSql)) {
            error = server.errorString().isEmpty() ? QStringLiteral("cannot start the server") : server.errorString();
            return;
        }
        client = std::make_unique<ApiClient>(server.baseUrl(), ServerProcess::caFile());
    }
    ~Served()
    {
        QSqlDatabase::database(kSql).close();
        QSqlDatabase::removeDatabase(kSql);
    }

    // The first column of the first row, or -1 when there is none.
    qint64 value(const QString &sql, const QVariantList &bound = {}) const
    {
        QSqlQuery q(QSqlDatabase::database(kSql));
        q.prepare(sql);
        for (const QVariant &value : bound)
            q.addBindValue(value);
        if (!q.exec())
            qWarning() << "test query failed:" << q.lastError().text();
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    bool exec(const QString &sql, const QVariantList &bound = {}) const
    {
        QSqlQuery q(QSqlDatabase::database(kSql));
        bool done = false;
        if (bound.isEmpty()) {
            done = q.exec(sql); // DDL cannot be prepared on PostgreSQL
        } else {
            q.prepare(sql);
            for (const QVariant &value : bound)
                q.addBindValue(value);
            done = q.exec();
        }
        if (!done)
            qWarning() << "test query failed:" << q.lastError().text();
        return done;
    }
    qint64 nameCount(const QString &name) const
    {
        return value(QStringLiteral("SELECT failures FROM login_failures WHERE name = ?"), {name});
    }
    qint64 addressCount(const QString &address) const
    {
        return value(QStringLiteral("SELECT failures FROM login_address_failures WHERE address = ?"), {address});
    }
    // Moves the key's last counted attempt back, as if that much time had passed.
    bool age(const QString &table, const QString &column, const QString &key, qint64 ms) const
    {
        return exec(
            QStringLiteral("UPDATE %1 SET last_failure_ms = last_failure_ms - ? WHERE %2 = ?").arg(table, column),
            {ms, key});
    }
    // Whether the server still keeps the device proof.
    bool keepsProof(const QString &proof) const
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM device_proofs WHERE proof_hash = ?"),
                     {QString::fromLatin1(auth::tokenHash(proof.toUtf8()))})
               == 1;
    }
    // Makes the address wait, as after 30 wrong passwords a moment ago.
    bool lockAddress(const QString &address) const
    {
        return exec(QStringLiteral("DELETE FROM login_address_failures WHERE address = ?"), {address})
               && exec(QStringLiteral("INSERT INTO login_address_failures (address, failures, last_failure_ms)"
                                      " VALUES (?, 30, ?)"),
                       {address, QDateTime::currentMSecsSinceEpoch()});
    }
    qint64 tokensOf(const QString &name) const
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM tokens t JOIN users u ON u.id = t.user_id WHERE u.name = ?"),
                     {name});
    }

    ServerProcess server;
    std::unique_ptr<ApiClient> client;
    QString error;
};

} // namespace loginfixture
