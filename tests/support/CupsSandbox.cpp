#include "CupsSandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

int jobNumber(const QString& path)
{
    static const QRegularExpression pattern(QStringLiteral("job-(\\d+)\\.pdf$"));
    const QRegularExpressionMatch match = pattern.match(path);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

CupsSandbox::CupsSandbox(const QStringList& queues)
    : m_script(QStringLiteral(PRINTSERVER_SOURCE_DIR "/tests/support/cups/cups-sandbox.sh"))
{
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_previousServer = qgetenv("CUPS_SERVER");
    if (geteuid() != 0) {
        m_error = QStringLiteral("a private cupsd needs root");
        return;
    }
    // Short and reachable by the user lp, unlike the test's own private scratch folder.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/cups.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        m_error = QStringLiteral("cannot create a folder for cupsd");
        return;
    }
    m_folder = QString::fromLocal8Bit(pattern);

    QProcess start;
    start.setProcessChannelMode(QProcess::MergedChannels);
    // The scheduler goes when this process does, however it ends.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SANDBOX_OWNER"), QString::number(getpid()));
    start.setProcessEnvironment(environment);
    start.start(m_script, QStringList{QStringLiteral("start"), m_folder} + queues);
    if (!start.waitForFinished(60000) || start.exitStatus() != QProcess::NormalExit ||
        start.exitCode() != 0) {
        m_error = QStringLiteral("cups-sandbox.sh start failed: ") +
                  QString::fromLocal8Bit(start.readAll()).trimmed();
        return;
    }
    qputenv("CUPS_SERVER", server().toLocal8Bit());
    m_running = true;
}

CupsSandbox::~CupsSandbox()
{
    if (m_folder.isEmpty())
        return;
    QProcess stop;
    stop.start(m_script, {QStringLiteral("stop"), m_folder});
    stop.waitForFinished(30000);
    QDir(m_folder).removeRecursively();
    if (m_hadServer)
        qputenv("CUPS_SERVER", m_previousServer);
    else
        qunsetenv("CUPS_SERVER");
}

QString CupsSandbox::server() const
{
    return m_folder + QStringLiteral("/cups.sock");
}

QString CupsSandbox::outputFolder(const QString& queue) const
{
    return m_folder + QStringLiteral("/out/") + queue;
}

QStringList CupsSandbox::jobs(const QString& queue) const
{
    QStringList paths;
    const QFileInfoList files =
        QDir(outputFolder(queue)).entryInfoList({QStringLiteral("job-*.pdf")}, QDir::Files);
    for (const QFileInfo& file : files)
        paths.append(file.absoluteFilePath());
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return jobNumber(a) < jobNumber(b); });
    return paths;
}

QStringList CupsSandbox::waitForJobs(const QString& queue, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QStringList found = jobs(queue);
    while (found.size() < count && timer.elapsed() < timeoutMs) {
        QThread::msleep(50);
        found = jobs(queue);
    }
    return found;
}

QHash<QString, QString> CupsSandbox::jobInfo(const QString& documentPath) const
{
    QHash<QString, QString> info;
    QString path = documentPath;
    path.replace(QRegularExpression(QStringLiteral("\\.pdf$")), QStringLiteral(".info"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            info.insert(line.left(equals), line.mid(equals + 1));
    }
    return info;
}
