#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::executable()
{
    return QStringLiteral(KELVRA_SERVER_EXECUTABLE);
}

QString ServerProcess::certificatesDir()
{
    return qEnvironmentVariable("KELVRA_TEST_CERTS");
}

QString ServerProcess::caFile()
{
    return QDir(certificatesDir()).filePath(QStringLiteral("ca.crt"));
}

QString ServerProcess::dbPath() const
{
    return m_dir.filePath(QStringLiteral("kelvra.db"));
}

QString ServerProcess::apiHost() const
{
    return QStringLiteral("localhost:%1").arg(m_port);
}

QUrl ServerProcess::baseUrl() const
{
    return QUrl(QStringLiteral("%1://localhost:%2")
                    .arg(m_transport == Transport::Https ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port));
}

bool ServerProcess::addUser(const QString &name, const QString &password, bool admin)
{
    QProcess p;
    QStringList args = {QStringLiteral("add-user"), QStringLiteral("--db"), dbPath(), QStringLiteral("--name"), name};
    if (admin)
        args << QStringLiteral("--admin");
    p.start(executable(), args);
    if (!p.waitForStarted()) {
        m_error = p.errorString();
        return false;
    }
    p.write(password.toUtf8() + '\n');
    p.closeWriteChannel();
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

bool ServerProcess::addDemoSchool()
{
    QProcess p;
    p.start(executable(), {QStringLiteral("demo"), QStringLiteral("--db"), dbPath()});
    if (!p.waitForFinished(120'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

bool ServerProcess::start(Transport transport)
{
    stop();
    m_transport = transport;
    m_port = 0;
    m_process = std::make_unique<QProcess>();
    QStringList args = {QStringLiteral("serve"), QStringLiteral("--db"), dbPath(), QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0")};
    if (transport == Transport::Https) {
        const QDir certs(certificatesDir());
        args << QStringLiteral("--cert") << certs.filePath(QStringLiteral("server.crt")) << QStringLiteral("--key")
             << certs.filePath(QStringLiteral("server.key"));
    }
    args << m_serveArguments;
    // A file, not a pipe: a test that never reads the log must not stall the server.
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process->start(executable(), args);
    if (!m_process->waitForStarted()) {
        m_error = m_process->errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("^listening on https?://[^:]+:(\\d+)$"));
    QByteArray out;
    const QDeadlineTimer deadline(20'000);
    while (!deadline.hasExpired()) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            if (m_process->state() != QProcess::Running)
                break;
            continue;
        }
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            const auto match = listening.match(line);
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
        }
    }
    m_error = QStringLiteral("the server did not start listening: ") + QString::fromUtf8(log());
    stop();
    return false;
}

bool ServerProcess::stop()
{
    if (!m_process)
        return true;
    bool clean = true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15'000)) {
            m_process->kill();
            m_process->waitForFinished();
            clean = false;
        }
    }
    clean = clean && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    m_process.reset();
    return clean;
}

void ServerProcess::requestStop()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->terminate();
}

bool ServerProcess::waitForStop(int timeoutMs)
{
    if (!m_process)
        return false;
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeoutMs))
        return false;
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

bool ServerProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QByteArray ServerProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
