#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTimer;
class Screen;
class ServiceClient;

// Looks on the content host for a newer version of the program, once shortly after start when
// the schedule says so (tmrUpdateCheck) or when the user presses "Check for Updates". A newer
// version is offered; its Debian package is downloaded with a progress window, checked against
// the SHA-256 the version file publishes, and handed to the desktop's package installer, after
// which the program ends. A package that cannot be checked is never handed on.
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
    // Ends the program the normal way; called once the running handler has returned.
    void setEndProgram(std::function<void()> endProgram);
    // Hands a verified package to the desktop's installer; true when one took it. The default
    // is openWithPackageInstaller.
    void setPackageOpener(std::function<bool(const QString& packagePath)> opener);

    // The scheduled check's timer: single-shot, kScheduledCheckDelayMs, stopped until armed.
    QTimer* scheduleTimer() const { return m_scheduleTimer; }
    // Start step ArmUpdateCheck (the start sequence runs it only when a check is due).
    void armScheduledCheck();

    // The tick of the timer tmrUpdateCheck (tmrUpdateCheckTimer): the check without the
    // up-to-date and no-connection messages, then the date of the last check recorded and the
    // link checked.
    void runScheduledCheck();
    // "Check for Updates" (btnCheckForUpdatesClick): the check with every message.
    void checkOnRequest();

    // Whether the running (or last) check was started by the button.
    bool boolUpdatePrompt() const { return m_boolUpdatePrompt; }
    bool isChecking() const { return m_checking; }

    // "https://" + urlCDN + "/printServer/download/version.txt" and where it is kept.
    static QString versionFileUrl();
    static QString versionFilePath();
    // printserver_<version>_amd64.deb, the package of a version, and where it is kept.
    static QString packageFileName(const QString& version);
    static QString packagePath(const QString& version);

private:
    void checkForUpdates(bool prompted);
    void processVersionFile();
    // The package of the offered version, downloaded and verified; empty when there is none.
    QString downloadPackage(const QString& version, const QString& digest);
    void runSetup(const QString& packagePath);

    ServiceClient& m_client;
    Screen& m_screen;
    QTimer* m_scheduleTimer;
    std::function<void()> m_linkCheck;
    std::function<void()> m_endProgram;
    std::function<bool(const QString&)> m_openPackage;
    bool m_boolUpdatePrompt = false;
    bool m_checking = false;
};
