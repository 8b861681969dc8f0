#pragma once

#include "service/ServiceClient.h"

#include <QObject>
#include <QString>
#include <functional>

class QFileSystemWatcher;
class QProcess;
class QTimer;
class Screen;

// Looks on the content host for a newer version of the program, once shortly after start when
// the schedule says so (tmrUpdateCheck) or when the user presses "Check for Updates". A newer
// version is offered; its Debian package is downloaded with a progress window, checked against
// the SHA-256 the version file publishes, and handed to the desktop's package installer, which
// runs as a child while the program goes on printing. When the installer ends with a new
// version installed, the program starts again (the new version); otherwise it keeps running,
// and starts again once a new version takes the program file's place.
// A package that cannot be checked is never handed on. A scheduled check reports its problems
// to the log only; a check started by the button also shows them.
class UpdateChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateChecker)

public:
    static constexpr int kScheduledCheckDelayMs = 5000;

    UpdateChecker(ServiceClient& client, Screen& screen, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The link check run after a scheduled check.
    void setLinkCheck(std::function<void()> linkCheck);
    // Ends the program and starts it again; called once the running handler has returned.
    void setRestartProgram(std::function<void()> restartProgram);
    // How the date of the last check is saved (saveSettings until one is given).
    void setSaveSettings(std::function<void()> save);
    // Starts the installer of a verified package as `process`, without waiting; `done` gets
    // true once one runs. The default is startPackageInstaller.
    using InstallerStart = std::function<void(QProcess& process, const QString& packagePath,
                                              std::function<void(bool started)> done)>;
    void setInstallerStart(InstallerStart start);
    // The program file asked for the version installed once the installer has ended
    // (--version, without waiting for it); the default is the file this process was started
    // from.
    void setProgramFile(const QString& program);

    // The scheduled check's timer: single-shot, kScheduledCheckDelayMs, stopped until armed.
    QTimer* scheduleTimer() const { return m_scheduleTimer; }
    // Start step ArmUpdateCheck (the start sequence runs it only when a check is due).
    void armScheduledCheck();

    // The tick of the timer tmrUpdateCheck (tmrUpdateCheckTimer): the check without the
    // up-to-date and no-connection messages, then the date of the last check recorded and the
    // link checked.
    void runScheduledCheck();
    // "Check for Updates" (btnCheckForUpdatesClick): the check with every message; false when
    // none started (one is running, an update is being installed, the program is ending).
    bool checkOnRequest();
    // The program is ending: no check starts any more, and the one running stops at its next
    // step (a download in progress is cancelled), saying nothing.
    void callOff();

    // Whether the running (or last) check was started by the button.
    bool askedByUser() const { return m_askedByUser; }
    bool isChecking() const { return m_checking; }
    // Whether a package installer this checker started is still running.
    bool isInstalling() const { return m_installing; }

    // How long the program file's folder must stay unchanged before its version is asked.
    static constexpr int kProgramSettleMs = 2000;

    // "https://" + urlCDN + "/printServer/download/version.txt" and where it is kept.
    static QString versionFileUrl();
    static QString versionFilePath();
    // printserver_<version>_amd64.deb, the package of a version, and where it is kept.
    static QString packageFileName(const QString& version);
    static QString packagePath(const QString& version);

signals:
    // A check ended, however it ended.
    void checkEnded();

private:
    // A check runs in steps, each when the content host has answered; nothing waits for it.
    void checkForUpdates(bool prompted);
    // Runs a step of the check. An error ends the check: a scheduled check's service failure
    // is logged only, anything else goes to the general error handler.
    void continueCheck(const std::function<void()>& step);
    // `completed`: the check went through (a scheduled one then records its date).
    void endCheck(bool completed);
    void versionFileArrived(const ServiceClient::AsyncDownload& result);
    void processVersionFile();
    // Fetches the package of the offered version with a progress window, then packageArrived
    // verifies it and hands it on.
    void downloadPackage(const QString& version, const QString& digest);
    void packageArrived(const QString& version, const QString& digest,
                        const ServiceClient::AsyncDownload& result, bool cancelled);
    // Asks whether to install now; on Yes, startSetup hands the package to the installer.
    void runSetup(const QString& packagePath);
    void startSetup(const QString& packagePath);
    // The desktop's installer started, or none could be.
    void installerStarted(const QString& packagePath, bool started);
    void installerEnded(const QString& packagePath, const QString& how);
    // Asks the program file for its version and hands it to `done`: empty when it cannot be
    // told (not started, failed, no answer within 10 seconds, not a version number).
    void queryInstalledVersion(const std::function<void(const QString&)>& done);
    void installedVersionKnown(const QString& packagePath, const QString& how,
                               const QString& installed);
    // Watches the program file's folder after an installer ended with nothing installed: a
    // version installed later (the desktop's installer outlives xdg-open) restarts the program.
    void watchProgramFile();
    void restartProgram();
    // A problem of the check: always logged, shown only to whoever started it by the button.
    void reportProblem(const QString& logText, const QString& boxText);

    ServiceClient& m_client;
    Screen& m_screen;
    QTimer* m_scheduleTimer;
    std::function<void()> m_linkCheck;
    std::function<void()> m_restartProgram;
    std::function<void()> m_saveSettings;
    InstallerStart m_startInstaller;
    QString m_programFile;
    QProcess* m_installer = nullptr;
    QFileSystemWatcher* m_programWatch = nullptr;
    bool m_askedByUser = false;
    bool m_checking = false;
    bool m_calledOff = false;
    bool m_installing = false;
};
