#pragma once

// The real program started as a process of its own: a private home folder that holds its data
// folders (XDG_DATA_HOME) and its runtime folder (XDG_RUNTIME_DIR), the settings file written
// for the local service stand-in, the start with the environment a test chooses, and what the
// program left in its data folder read back.

#include "SettingsFile.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

class SandboxProcess;

// The settings of a box office of the demo scenario that prints `printerId`'s queue to the
// "PDF file" printer, polling every second, without a scheduled update check.
SettingsFile demoBoxOfficeSettings(const QString& printerId = QStringLiteral("RVPBOX001"));

class ProgramHome final
{
public:
    ProgramHome();
    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    bool isValid() const { return m_home.isValid(); }
    QString path() const { return m_home.path(); }
    // The program as built beside the tests.
    static QString program();

    // The data folder of the program, or of the named instance `instance`.
    QString dataFolder(const QString& instance = {}) const;
    // Writes the settings file of that data folder; whether that worked.
    bool writeSettings(const SettingsFile& settings, const SandboxProcess& service,
                       const QString& instance = {}) const;
    // The troubleshooting log, empty when there is none.
    QByteArray log(const QString& instance = {}) const;
    // The files the "PDF file" printer wrote that match `pattern`, by name.
    QStringList printedPdfs(const QString& instance = {},
                            const QString& pattern = QStringLiteral("*.pdf")) const;

    // This process's environment without a display of any kind, a platform chosen or a service
    // manager to talk to.
    static QProcessEnvironment withoutDisplay();
    // `base` with the data and runtime folders in this home.
    QProcessEnvironment environment(QProcessEnvironment base = withoutDisplay()) const;
    // Starts the program with `arguments`; a test expectation that it started.
    std::unique_ptr<QProcess>
    start(const QStringList& arguments, const QProcessEnvironment& environment,
          QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) const;
    std::unique_ptr<QProcess> start(const QStringList& arguments) const
    {
        return start(arguments, environment());
    }

    // Waits for the end of `process`: its exit status, -1 when it did not end in time, -2 when
    // it crashed.
    static int exitCode(QProcess& process, int timeoutMs = kTimeoutMs);
    // SIGTERM, as a service manager or a logout sends it; then as exitCode.
    static int terminate(QProcess& process, int timeoutMs = kTimeoutMs);

    static constexpr int kTimeoutMs = 60000;

private:
    QTemporaryDir m_home;
};

// One stand-in for all tests of a program, started before the first and stopped after the
// last; each test sets it back to its scenario (SandboxProcess::restore).
class SharedStandIn final : public ::testing::Environment
{
public:
    explicit SharedStandIn(QString scenario) : m_scenario(std::move(scenario)) {}
    void SetUp() override;
    void TearDown() override;
    static SandboxProcess& sandbox() { return *s_sandbox; }

    // The demo box office's scenario, as the demo plays it.
    static inline const QString kDemoScenario =
        QStringLiteral("../../tools/sandbox/scenarios/demo.json");

private:
    QString m_scenario;
    static inline std::unique_ptr<SandboxProcess> s_sandbox;
};
