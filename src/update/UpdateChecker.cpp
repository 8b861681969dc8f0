#include "update/UpdateChecker.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/VersionInfo.h"
#include "platform/PackageInstaller.h"
#include "service/ServiceClient.h"
#include "update/CompareVersions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace {

const QString kSection = QStringLiteral("printServer");
const QString kCurrentVersionKey = QStringLiteral("CurrentVersion");
const QString kPackageDigestKey = QStringLiteral("LinuxPackageSHA256");
const QString kVersionFileName = QStringLiteral("version.txt");

QString offerText()
{
    return QStringLiteral("A newer version of %1 is available.\n\nWould you like to download and "
                          "install the newer version of %1?")
        .arg(appTitle());
}

QString closePromptText()
{
    // On Linux the package installer replaces the program while it runs: it goes on printing
    // and starts again once the new version is in place.
    return QStringLiteral("The latest update is installed by this computer's package installer. "
                          "%1 goes on printing meanwhile and starts again once the new version "
                          "is in place.\n\nDo you want to install the latest update now?")
        .arg(appTitle());
}

QString upToDateText()
{
    return QStringLiteral("The latest version of %1 is currently installed.").arg(appTitle());
}

QString noConnectionText()
{
    return QStringLiteral("A connection could not be established with the Quillbay server.\n\n"
                          "Please check your internet connection before attempting to check "
                          "again for available Quillbay updates.");
}

QString noDigestText(const QString& version)
{
    return QStringLiteral("A newer version of %1 (%2) is available, but the Quillbay server "
                          "published no checksum for its package, so it cannot be installed "
                          "safely.\n\nPlease check again for updates later.")
        .arg(appTitle(), version);
}

QString digestMismatchText(const QString& version)
{
    return QStringLiteral("The downloaded package of %1 %2 does not match the checksum the "
                          "Quillbay server published for it. It was deleted and nothing was "
                          "installed.\n\nPlease check again for updates later.")
        .arg(appTitle(), version);
}

QString noInstallerText(const QString& path)
{
    return QStringLiteral("No program to install packages could be started on this computer, "
                          "so %1 keeps running.\n\nThe update has been downloaded to:\n%2\n\n"
                          "Install it with the package manager, then start %1 again.")
        .arg(appTitle(), path);
}

constexpr int kVersionQueryTimeoutMs = 10000;

// What a program file's --version says, when it is a version number at all.
QString versionFromOutput(const QByteArray& output)
{
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d+)*$"));
    const QString text = QString::fromLocal8Bit(output).trimmed();
    return number.match(text).hasMatch() ? text : QString();
}

void logUpdate(const QString& message)
{
    writeDebugLog(QStringLiteral("update check: ") + message);
}

bool isSha256Text(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

// The SHA-256 of a file in lower-case hex; empty when it cannot be read.
QString fileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Packages of earlier offers; an accepted offer always fetches its package afresh.
void removeStoredPackages()
{
    QDir folder(downloadFolder());
    const QStringList stored =
        folder.entryList({QStringLiteral("printserver_*_amd64.deb")}, QDir::Files | QDir::Hidden);
    for (const QString& name : stored)
        folder.remove(name); // a file that cannot be deleted is fetched over
}

} // namespace

UpdateChecker::UpdateChecker(ServiceClient& client, Screen& screen, QObject* parent)
    : QObject(parent), m_client(client), m_screen(screen), m_scheduleTimer(new QTimer(this)),
      m_startInstaller(&startPackageInstaller)
{
    // Taken now: once a package has replaced the program file, this process's own file is
    // the deleted old one, and its path no longer names the program.
    if (QCoreApplication::instance())
        m_programFile = QCoreApplication::applicationFilePath();
    m_scheduleTimer->setObjectName(QStringLiteral("tmrUpdateCheck"));
    m_scheduleTimer->setSingleShot(true);
    m_scheduleTimer->setInterval(kScheduledCheckDelayMs);
    connect(m_scheduleTimer, &QTimer::timeout, this,
            [this] { runUnattended(&m_screen, [this] { runScheduledCheck(); }); });
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::setLinkCheck(std::function<void()> linkCheck)
{
    m_linkCheck = std::move(linkCheck);
}

void UpdateChecker::setSaveSettings(std::function<void()> save)
{
    m_saveSettings = std::move(save);
}

void UpdateChecker::setRestartProgram(std::function<void()> restartProgram)
{
    m_restartProgram = std::move(restartProgram);
}

void UpdateChecker::setInstallerStart(InstallerStart start)
{
    m_startInstaller = std::move(start);
}

void UpdateChecker::setProgramFile(const QString& program)
{
    m_programFile = program;
}

void UpdateChecker::reportProblem(const QString& logText, const QString& boxText)
{
    logUpdate(logText);
    // Nobody may be at an unattended machine when a scheduled check runs: the log only.
    if (m_askedByUser)
        m_screen.tell(appTitle(), boxText, MessageIcon::Warning);
}

QString UpdateChecker::versionFileUrl()
{
    return ServiceClient::contentUrl(QStringLiteral("/printServer/download/") + kVersionFileName);
}

QString UpdateChecker::versionFilePath()
{
    return downloadFolder() + QLatin1Char('/') + kVersionFileName;
}

QString UpdateChecker::packageFileName(const QString& version)
{
    return QStringLiteral("printserver_") + version + QStringLiteral("_amd64.deb");
}

QString UpdateChecker::packagePath(const QString& version)
{
    return downloadFolder() + QLatin1Char('/') + packageFileName(version);
}

void UpdateChecker::armScheduledCheck()
{
    m_scheduleTimer->start();
}

void UpdateChecker::runScheduledCheck()
{
    m_scheduleTimer->stop();
    if (m_installing)
        return; // the update is being installed already
    if (m_checking) {
        // A check the user started is still open (its box waits for an answer): try again
        // after the same delay rather than run a second check inside it.
        m_scheduleTimer->start();
        return;
    }
    checkForUpdates(false);
}

bool UpdateChecker::checkOnRequest()
{
    if (m_checking || m_installing || m_calledOff)
        return false;
    checkForUpdates(true);
    return true;
}

void UpdateChecker::callOff()
{
    m_calledOff = true;
    m_scheduleTimer->stop();
}

void UpdateChecker::checkForUpdates(bool prompted)
{
    if (m_calledOff)
        return;
    m_checking = true;
    m_askedByUser = prompted;
    m_screen.setBusy(true);
    continueCheck([this] {
        logUpdate(m_askedByUser ? QStringLiteral("started by the user")
                                : QStringLiteral("scheduled"));
        // Nothing waits for the content host: the check goes on when the file has arrived.
        m_client.downloadToFileAsync(
            versionFileUrl(), downloadFolder(), kVersionFileName, this,
            [this](const ServiceClient::AsyncDownload& result) {
                continueCheck([this, result] { versionFileArrived(result); });
            },
            [this](qint64, qint64) { return !m_calledOff; });
    });
}

void UpdateChecker::continueCheck(const std::function<void()>& step)
{
    if (m_calledOff) {
        // The program is ending: the check stops where it is, and says nothing.
        logUpdate(QStringLiteral("called off, as the program is ending"));
        endCheck(false);
        return;
    }
    bool serviceFailed = false;
    // Only a check somebody asked for may answer with a box; a scheduled one gives notices.
    const auto guarded = [&] {
        try {
            step();
        } catch (const ServiceError& error) {
            if (m_askedByUser)
                throw; // shown to whoever pressed the button
            // Nobody asked for this check: nothing is shown, and the date stays, so the next
            // start checks again.
            logUpdate(error.message());
            serviceFailed = true;
        }
    };
    const bool ran =
        m_askedByUser ? runGuarded(&m_screen, guarded) : runUnattended(&m_screen, guarded);
    if (!ran || serviceFailed)
        endCheck(false);
}

void UpdateChecker::endCheck(bool completed)
{
    if (!m_checking)
        return;
    m_checking = false;
    m_screen.setBusy(false);
    // A scheduled check that went through records its date, so the schedule counts from it,
    // and checks the link.
    if (completed && !m_askedByUser) {
        runUnattended(&m_screen, [this] {
            appSetting().updateLastCheck = Clock::current().now().date();
            if (m_saveSettings)
                m_saveSettings();
            else
                saveSettings();
            if (m_linkCheck)
                m_linkCheck();
        });
    }
    emit checkEnded();
}

void UpdateChecker::versionFileArrived(const ServiceClient::AsyncDownload& result)
{
    // Application mode: the file could not be fetched (a ServiceError).
    if (result.error)
        std::rethrow_exception(result.error);
    if (result.outcome != DownloadOutcome::Stored) {
        logUpdate(QStringLiteral("the version file could not be fetched from ") + versionFileUrl());
        if (result.outcome == DownloadOutcome::ConnectError && m_askedByUser)
            m_screen.tell(appTitle(), noConnectionText(), MessageIcon::Warning);
        // The version file of an earlier check, when there is one, is read as if it were new.
    }
    if (QFileInfo(versionFilePath()).isFile())
        processVersionFile();
    else
        endCheck(true);
}

void UpdateChecker::processVersionFile()
{
    const QString running = getVersionInfo(vtFileVersion);
    const IniFile versionFile(versionFilePath());
    const QString offered = versionFile.readString(kSection, kCurrentVersionKey, running);
    if (!compareVersions(offered, running)) {
        logUpdate(QStringLiteral("version %1 is the latest").arg(running));
        if (m_askedByUser)
            m_screen.tell(appTitle(), upToDateText(), MessageIcon::Information);
        endCheck(true);
        return;
    }
    logUpdate(QStringLiteral("version %1 is available (running %2)").arg(offered, running));

    // Downloaded code is never handed on unchecked: without a digest there is nothing to offer.
    const QString digest = versionFile.readString(kSection, kPackageDigestKey).trimmed();
    if (!isSha256Text(digest)) {
        reportProblem(QStringLiteral("the version file has no valid %1; nothing to install")
                          .arg(kPackageDigestKey),
                      noDigestText(offered));
        endCheck(true);
        return;
    }
    // The check stays in progress until the answer comes; the program goes on meanwhile.
    m_screen.askThen(
        appTitle(), offerText(),
        [self = QPointer<UpdateChecker>(this), offered, digest = digest.toLower()](bool yes) {
            if (!self)
                return;
            self->continueCheck([&] {
                if (!yes || self->m_calledOff) {
                    logUpdate(QStringLiteral("version %1 declined").arg(offered));
                    self->endCheck(true);
                    return;
                }
                self->downloadPackage(offered, digest);
            });
        });
}

void UpdateChecker::downloadPackage(const QString& version, const QString& digest)
{
    removeStoredPackages();
    // The version is made of digits and dots only (compareVersions said it is newer), so it is
    // safe in a path and a file name.
    const QString name = packageFileName(version);
    const QString url = ServiceClient::contentUrl(QStringLiteral("/printServer/download/") +
                                                  version + QLatin1Char('/') + name);
    logUpdate(QStringLiteral("downloading ") + url);

    m_screen.beginProgress(QStringLiteral("Downloading %1 %2 ...").arg(appTitle(), version), name);
    auto cancelled = std::make_shared<bool>(false);
    m_client.downloadToFileAsync(
        url, downloadFolder(), name, this,
        [this, version, digest, cancelled](const ServiceClient::AsyncDownload& result) {
            m_screen.endProgress();
            continueCheck([&] { packageArrived(version, digest, result, *cancelled); });
        },
        [this, cancelled](qint64 received, qint64 total) {
            *cancelled = *cancelled || !m_screen.showProgress(received, total);
            return !*cancelled && !m_calledOff;
        });
}

void UpdateChecker::packageArrived(const QString& version, const QString& digest,
                                   const ServiceClient::AsyncDownload& result, bool cancelled)
{
    const QString name = packageFileName(version);
    const QString path = packagePath(version);
    DownloadOutcome outcome = result.outcome;
    if (result.error) {
        if (!cancelled)
            std::rethrow_exception(result.error); // application mode: the download failed
        outcome = DownloadOutcome::Cancelled;
    }
    switch (outcome) {
    case DownloadOutcome::Stored:
        break;
    case DownloadOutcome::Cancelled:
        logUpdate(QStringLiteral("the download of %1 was cancelled").arg(name));
        endCheck(true);
        return;
    case DownloadOutcome::ConnectError:
        if (m_askedByUser)
            m_screen.tell(appTitle(), noConnectionText(), MessageIcon::Warning);
        [[fallthrough]];
    default:
        logUpdate(QStringLiteral("%1 could not be downloaded").arg(name));
        endCheck(true);
        return;
    }

    const QString actual = fileSha256(path);
    if (actual != digest) {
        QFile::remove(path);
        reportProblem(
            QStringLiteral("%1 has SHA-256 %2, the version file publishes %3; the package "
                           "was deleted")
                .arg(name, actual.isEmpty() ? QStringLiteral("(unreadable)") : actual, digest),
            digestMismatchText(version));
        endCheck(true);
        return;
    }
    logUpdate(QStringLiteral("%1 stored and verified").arg(path));
    runSetup(path);
    endCheck(true);
}

void UpdateChecker::runSetup(const QString& packagePath)
{
    m_screen.askThen(appTitle(), closePromptText(),
                     [self = QPointer<UpdateChecker>(this), packagePath](bool yes) {
                         if (!self)
                             return;
                         if (!yes || self->m_calledOff) {
                             logUpdate(QStringLiteral("installation postponed; the package "
                                                      "stays in ") +
                                       packagePath);
                             return;
                         }
                         // Guarded as the check was: the answer comes from the event loop.
                         runGuarded(&self->m_screen, [&] { self->startSetup(packagePath); });
                     });
}

void UpdateChecker::startSetup(const QString& packagePath)
{
    delete m_installer;
    m_installer = new QProcess(this);
    // The installer's output is of no use here and must not fill a pipe.
    m_installer->setStandardOutputFile(QProcess::nullDevice());
    m_installer->setStandardErrorFile(QProcess::nullDevice());
    if (!m_startInstaller) {
        installerStarted(packagePath, false);
        return;
    }
    // Counted as installing while the desktop is asked for its installer: no check starts.
    m_installing = true;
    const QPointer<QProcess> installer = m_installer;
    m_startInstaller(*m_installer, packagePath, [this, installer, packagePath](bool started) {
        // A later setup replaced this one meanwhile: it answers for itself.
        if (!installer || installer != m_installer)
            return;
        runGuarded(&m_screen, [&] { installerStarted(packagePath, started); });
    });
}

void UpdateChecker::installerStarted(const QString& packagePath, bool started)
{
    if (!started || m_installer->state() == QProcess::NotRunning) {
        m_installing = false;
        m_installer->deleteLater();
        m_installer = nullptr;
        // Without an installer the box office keeps its print server as it is.
        logUpdate(QStringLiteral("no package installer could be started; the package is in ") +
                  packagePath);
        m_screen.tell(appTitle(), noInstallerText(packagePath), MessageIcon::Warning);
        return;
    }
    // The installer runs beside the program, which keeps printing until it ends.
    logUpdate(QStringLiteral("package handed to the package installer; printing goes on until "
                             "it ends"));
    connect(m_installer, &QProcess::finished, this,
            [this, packagePath](int exitCode, QProcess::ExitStatus status) {
                installerEnded(packagePath, status == QProcess::NormalExit
                                                ? QStringLiteral("exit status %1").arg(exitCode)
                                                : QStringLiteral("crashed"));
            });
    connect(m_installer, &QProcess::errorOccurred, this,
            [this, packagePath](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    installerEnded(packagePath, QStringLiteral("failed to start"));
            });
}

void UpdateChecker::installerEnded(const QString& packagePath, const QString& how)
{
    if (!m_installer)
        return; // already handled (a failed start also reports an error)
    m_installer->deleteLater();
    m_installer = nullptr;
    // Still counted as installing until the installed version is known: no check starts
    // meanwhile, but printing goes on while the program file answers.
    queryInstalledVersion([this, packagePath, how](const QString& installed) {
        installedVersionKnown(packagePath, how, installed);
    });
}

void UpdateChecker::queryInstalledVersion(const std::function<void(const QString&)>& done)
{
    if (m_programFile.isEmpty()) {
        done({});
        return;
    }
    auto* query = new QProcess(this);
    query->setStandardErrorFile(QProcess::nullDevice());
    auto* limit = new QTimer(query);
    limit->setSingleShot(true);
    // A program file that does not answer is killed; its version is then unknown.
    connect(limit, &QTimer::timeout, query, [query] { query->kill(); });
    const auto answered = std::make_shared<bool>(false);
    const auto answer = [query, done, answered](const QString& version) {
        if (*answered)
            return;
        *answered = true;
        query->deleteLater();
        done(version);
    };
    connect(query, &QProcess::finished, this,
            [query, answer](int exitCode, QProcess::ExitStatus status) {
                answer(status == QProcess::NormalExit && exitCode == 0
                           ? versionFromOutput(query->readAllStandardOutput())
                           : QString());
            });
    connect(query, &QProcess::errorOccurred, this, [answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            answer({});
    });
    limit->start(kVersionQueryTimeoutMs);
    query->start(m_programFile, {QStringLiteral("--version")});
}

void UpdateChecker::installedVersionKnown(const QString& packagePath, const QString& how,
                                          const QString& installed)
{
    m_installing = false;
    const QString running = getVersionInfo(vtFileVersion);
    if (installed.isEmpty() || installed == running) {
        // Declined, failed or not yet done: the program that runs is the one installed.
        logUpdate(QStringLiteral("the package installer ended (%1); version %2 is still "
                                 "installed and keeps running; the package is in %3")
                      .arg(how, running, packagePath));
        // Many desktops' xdg-open returns as soon as it has handed the package on, before the
        // user has installed it: the program file is watched for it from here on.
        watchProgramFile();
        return;
    }
    logUpdate(QStringLiteral("the package installer ended (%1); version %2 is installed; the "
                             "program starts again")
                  .arg(how, installed));
    restartProgram();
}

void UpdateChecker::restartProgram()
{
    delete m_programWatch;
    m_programWatch = nullptr;
    // Once the running handler has returned.
    if (m_restartProgram)
        QTimer::singleShot(0, this, m_restartProgram);
}

void UpdateChecker::watchProgramFile()
{
    if (m_programFile.isEmpty() || m_programWatch)
        return;
    m_programWatch = new QFileSystemWatcher(this);
    // A package replaces the program file by renaming a new one over it: its folder changes.
    m_programWatch->addPath(QFileInfo(m_programFile).absolutePath());
    auto* settle = new QTimer(m_programWatch);
    settle->setSingleShot(true);
    // The package manager writes several files; the version is asked once they are in place.
    settle->setInterval(kProgramSettleMs);
    connect(m_programWatch, &QFileSystemWatcher::directoryChanged, settle,
            qOverload<>(&QTimer::start));
    connect(settle, &QTimer::timeout, this, [this] {
        if (m_installing)
            return; // an installer of this program's own is running; its end decides
        queryInstalledVersion([this](const QString& installed) {
            if (!m_programWatch || installed.isEmpty() ||
                installed == getVersionInfo(vtFileVersion))
                return;
            logUpdate(QStringLiteral("version %1 was installed; the program starts again")
                          .arg(installed));
            restartProgram();
        });
    });
}
