/*
 * Runs a private cupsd for one test program through cups-sandbox.sh, and reads what its queues
 * produce. The constructor starts the scheduler in a fresh temporary folder and points CUPS_SERVER
 * at its socket; the destructor stops it, deletes the folder and restores the variable. Capture
 * queues leave job-N.pdf files with .info files beside them under out/<queue>. Driverless printers
 * are ippeveprinter simulators whose port, media and start count are kept per queue, and each
 * start receives into its own received-N folder. The wait helpers poll every 50 ms until a count
 * or a CUPS job state is reached, or the time runs out.
 */
#include "CupsSandbox.h"

#include "WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

int jobNumber(const QString& path)
{
    // Takes N from a name ending in job-N.pdf so that files sort by number: job-10.pdf comes after
    // job-9.pdf, where string order would put it first. A path that does not match gives 0.
    static const QRegularExpression pattern(QStringLiteral("job-(\\d+)\\.pdf$"));
    const QRegularExpressionMatch match = pattern.match(path);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The size in a PWG self-describing media name ("na_index-4x6_4x6in"), in hundredths of a
// millimetre; empty when the name carries none.
QSize pwgSize(const QString& keyword)
{
    static const QRegularExpression pattern(QStringLiteral("_([\\d.]+)x([\\d.]+)(mm|in)$"));
    const QRegularExpressionMatch match = pattern.match(keyword);
    // A keyword without a size suffix yields a default QSize, which counts as empty;
    // addDriverlessPrinter relies on that to reject the keyword.
    if (!match.hasMatch())
        return {};
    // Inches are multiplied by 2540 and millimetres by 100. So na_index-4x6_4x6in gives 10160 by
    // 15240, and om_ticket_62x106mm gives 6200 by 10600.
    const double unit = match.captured(3) == QLatin1String("in") ? 2540 : 100;
    return {qRound(match.captured(1).toDouble() * unit),
            qRound(match.captured(2).toDouble() * unit)};
}

QString mediaCol(const QSize& size)
{
    // One media-col collection for a size, in the attribute-file syntax used below. All four
    // margins are 0 to match the margin-supported attributes.
    return QStringLiteral("{MEMBER collection media-size {MEMBER integer x-dimension %1 "
                          "MEMBER integer y-dimension %2} MEMBER integer media-bottom-margin 0 "
                          "MEMBER integer media-left-margin 0 MEMBER integer media-right-margin 0 "
                          "MEMBER integer media-top-margin 0}")
        .arg(size.width())
        .arg(size.height());
}

// The attributes of a monochrome 203 dpi label printer that takes PDF and offers `media`.
QString simulatorAttributes(const QStringList& media)
{
    QStringList collections;
    QStringList sizes;
    for (const QString& keyword : media) {
        const QSize size = pwgSize(keyword);
        collections.append(mediaCol(size));
        sizes.append(QStringLiteral("{MEMBER integer x-dimension %1 MEMBER integer y-dimension %2}")
                         .arg(size.width())
                         .arg(size.height()));
    }
    // The first keyword is the one reported as loaded, default and ready.
    const QString loaded = media.value(0);
    const QString loadedCol = mediaCol(pwgSize(loaded));
    QStringList lines{
        u"ATTR text printer-make-and-model \"Box Office Label Simulator\""_qs,
        u"ATTR mimeMediaType document-format-supported application/pdf,image/pwg-raster,image/urf"_qs,
        u"ATTR mimeMediaType document-format-default application/pdf"_qs,
        u"ATTR boolean color-supported false"_qs,
        u"ATTR keyword print-color-mode-supported monochrome"_qs,
        u"ATTR keyword print-color-mode-default monochrome"_qs,
        u"ATTR enum print-quality-supported 4"_qs,
        u"ATTR enum print-quality-default 4"_qs,
        u"ATTR keyword sides-supported one-sided"_qs,
        u"ATTR keyword sides-default one-sided"_qs,
        u"ATTR resolution printer-resolution-supported 203dpi"_qs,
        u"ATTR resolution printer-resolution-default 203dpi"_qs,
        u"ATTR resolution pwg-raster-document-resolution-supported 203dpi"_qs,
        u"ATTR keyword pwg-raster-document-type-supported black_1,sgray_8"_qs,
        u"ATTR keyword urf-supported V1.4,W8,SRGB24,RS203,DM1,IS1"_qs,
        u"ATTR rangeOfInteger copies-supported 1-99"_qs,
        u"ATTR integer copies-default 1"_qs,
        u"ATTR keyword media-supported "_qs + media.join(u','),
        u"ATTR keyword media-default "_qs + loaded,
        u"ATTR keyword media-ready "_qs + loaded,
        u"ATTR integer media-bottom-margin-supported 0"_qs,
        u"ATTR integer media-left-margin-supported 0"_qs,
        u"ATTR integer media-right-margin-supported 0"_qs,
        u"ATTR integer media-top-margin-supported 0"_qs,
        u"ATTR collection media-col-default "_qs + loadedCol,
        u"ATTR collection media-col-ready "_qs + loadedCol,
        u"ATTR collection media-col-database "_qs + collections.join(u','),
        u"ATTR collection media-size-supported "_qs + sizes.join(u','),
    };
    // The attribute file has one attribute per line and ends with a newline.
    return lines.join(u'\n') + u'\n';
}

int freePort()
{
    // Binding port 0 lets the system pick an unused local port. The server closes when it leaves
    // scope, so the port is only likely to be free when the simulator binds it. A return of 0
    // means failure.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

int spooledJobNumber(const QString& path)
{
    // The number before the first hyphen of a received file's name, used to order documents; a
    // name without one gives 0.
    return QFileInfo(path).fileName().section(u'-', 0, 0).toInt();
}

} // namespace

CupsSandbox::CupsSandbox(const QStringList& queues)
    : m_script(QStringLiteral(PRINTSERVER_SOURCE_DIR "/tests/support/cups/cups-sandbox.sh"))
{
    // Whether CUPS_SERVER was set, and its value, are noted before any early return so that the
    // destructor can put them back.
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_previousServer = qgetenv("CUPS_SERVER");
    // The private cupsd needs root; without it the sandbox stays not running and errorString says
    // why.
    if (geteuid() != 0) {
        m_error = QStringLiteral("a private cupsd needs root");
        return;
    }
    // Short and reachable by the user lp, unlike the test's own private scratch folder.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/cups.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the path of the created
    // folder.
    if (!mkdtemp(pattern.data())) {
        m_error = QStringLiteral("cannot create a folder for cupsd");
        return;
    }
    m_folder = QString::fromLocal8Bit(pattern);

    QProcess start;
    // Merged channels let the failure message carry both of the script's output streams.
    start.setProcessChannelMode(QProcess::MergedChannels);
    // The scheduler goes when this process does, however it ends.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SANDBOX_OWNER"), QString::number(getpid()));
    start.setProcessEnvironment(environment);
    // The arguments are "start", the folder, and then each capture queue name.
    start.start(m_script, QStringList{QStringLiteral("start"), m_folder} + queues);
    // A timeout, a crash or a nonzero status leaves m_running false. m_folder stays set, so the
    // destructor still runs the stop script and removes the folder.
    if (!start.waitForFinished(60000) || start.exitStatus() != QProcess::NormalExit ||
        start.exitCode() != 0) {
        m_error = QStringLiteral("cups-sandbox.sh start failed: ") +
                  QString::fromLocal8Bit(start.readAll()).trimmed();
        return;
    }
    // CUPS_SERVER is changed only once the scheduler is up.
    qputenv("CUPS_SERVER", server().toLocal8Bit());
    m_running = true;
}

CupsSandbox::~CupsSandbox()
{
    // With no folder, nothing was started and CUPS_SERVER was never changed.
    if (m_folder.isEmpty())
        return;
    QProcess stop;
    stop.start(m_script, {QStringLiteral("stop"), m_folder});
    // The stop waits up to 30 seconds. The folder is removed whether or not the stop succeeded.
    stop.waitForFinished(30000);
    QDir(m_folder).removeRecursively();
    if (m_hadServer)
        qputenv("CUPS_SERVER", m_previousServer);
    else
        qunsetenv("CUPS_SERVER");
}

QString CupsSandbox::server() const
{
    // A Unix socket path inside the sandbox folder; CUPS_SERVER accepts a socket path as well as a
    // host name.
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
    // Sorted by job number rather than by name, so job-10 comes after job-9.
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return jobNumber(a) < jobNumber(b); });
    return paths;
}

QStringList CupsSandbox::waitForJobs(const QString& queue, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QStringList found = jobs(queue);
    // Polls every 50 ms. The result is the last listing, which can hold more than `count`
    // documents, or fewer when the time ran out.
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
    // A job's details are in the file of the same name ending in .info instead of .pdf.
    path.replace(QRegularExpression(QStringLiteral("\\.pdf$")), QStringLiteral(".info"));
    QFile file(path);
    // A missing or unreadable .info file gives an empty hash.
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Each key=value line becomes one entry, and the value may itself contain '='. Lines with
        // no '=', or starting with it, are skipped. A repeated key keeps its last value.
        if (equals > 0)
            info.insert(line.left(equals), line.mid(equals + 1));
    }
    return info;
}

// Runs one cups-sandbox.sh subcommand for up to 60 seconds. On failure it records the subcommand's
// name and the script's merged output in m_error.
bool CupsSandbox::runScript(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_script, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("cups-sandbox.sh %1 failed: %2")
                      .arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool CupsSandbox::addDriverlessPrinter(const QString& queue, const QStringList& media)
{
    // Needs the scheduler up.
    if (!m_running)
        return false;
    // Every keyword is checked before anything is written, so a keyword without a size leaves no
    // simulator behind.
    for (const QString& keyword : media) {
        if (pwgSize(keyword).isEmpty()) {
            m_error = QStringLiteral("%1 names no size").arg(keyword);
            return false;
        }
    }
    const int port = freePort();
    if (port == 0) {
        m_error = QStringLiteral("no free port for the printer simulator");
        return false;
    }
    // Each driverless queue gets its own folder under ipp/, holding printer.conf and the
    // received-N folders.
    const QString folder = m_folder + QStringLiteral("/ipp/") + queue;
    QDir().mkpath(folder);
    QFile conf(folder + QStringLiteral("/printer.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(simulatorAttributes(media).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the simulator's attributes");
        return false;
    }
    conf.close();
    // The port and media are recorded before the start so that restartDriverlessPrinter can find
    // them; they stay recorded even when the start fails.
    m_printerPorts.insert(queue, port);
    m_printerMedia.insert(queue, media);
    return restartDriverlessPrinter(queue);
}

bool CupsSandbox::stopDriverlessPrinter(const QString& queue)
{
    // Only a queue added through addDriverlessPrinter can be stopped. Its port stays recorded, so
    // a restart reuses it.
    return m_printerPorts.contains(queue) &&
           runScript({QStringLiteral("printer-stop"), m_folder, queue});
}

bool CupsSandbox::restartDriverlessPrinter(const QString& queue)
{
    if (!m_printerPorts.contains(queue))
        return false;
    // Each start counts its jobs from 1 again: its documents go to a folder of their own.
    const int start = ++m_printerStarts[queue];
    const QString folder = m_folder + QStringLiteral("/ipp/") + queue;
    // The script gets the folder, the queue, the port, the attribute file and this start's receive
    // folder; after one restart, for example, that folder is received-2.
    return runScript({QStringLiteral("printer-start"), m_folder, queue,
                      QString::number(m_printerPorts.value(queue)),
                      folder + QStringLiteral("/printer.conf"),
                      folder + QStringLiteral("/received-%1").arg(start)});
}

QStringList CupsSandbox::received(const QString& queue) const
{
    QStringList all;
    // Walks received-1 up to the last start, so documents from earlier starts come first. Within a
    // start, documents sort by leading number, since each start counts from 1 again. A queue never
    // started yields an empty list.
    for (int start = 1; start <= m_printerStarts.value(queue); ++start) {
        QStringList paths;
        const QFileInfoList files =
            QDir(m_folder + QStringLiteral("/ipp/%1/received-%2").arg(queue).arg(start))
                .entryInfoList({QStringLiteral("*.pdf")}, QDir::Files);
        for (const QFileInfo& file : files)
            paths.append(file.absoluteFilePath());
        std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
            return spooledJobNumber(a) < spooledJobNumber(b);
        });
        all += paths;
    }
    return all;
}

QStringList CupsSandbox::waitForReceived(const QString& queue, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QStringList found = received(queue);
    // Polls every 50 ms, as waitForJobs does.
    while (found.size() < count && timer.elapsed() < timeoutMs) {
        QThread::msleep(50);
        found = received(queue);
    }
    return found;
}

bool CupsSandbox::awaitAllJobsEnded(const QString& queue, int timeoutMs)
{
    // Lists the queue repeatedly through waitFor. A listing error counts as not yet ended, and an
    // empty queue counts as all ended.
    return waitFor(
        [&queue] {
            const CupsQueue::JobList list = CupsQueue::jobs(queue);
            return list.error.isEmpty() &&
                   std::all_of(list.jobs.begin(), list.jobs.end(),
                               [](const CupsQueue::Job& job) { return job.ended(); });
        },
        timeoutMs);
}

CupsQueue::Job CupsSandbox::awaitJobEnd(const QString& queue, int jobId, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // `last` keeps the most recent sighting, so a job that drops out of the listing is still
    // returned as last seen.
    CupsQueue::Job last;
    while (true) {
        const CupsQueue::JobList list = CupsQueue::jobs(queue);
        if (const CupsQueue::Job* job = list.find(jobId))
            last = *job;
        // The time is checked after the listing, so at least one listing is made even when
        // timeoutMs is 0.
        if (last.ended() || timer.elapsed() >= timeoutMs)
            return last;
        QThread::msleep(50);
    }
}
