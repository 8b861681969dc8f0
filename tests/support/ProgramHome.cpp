/*
 * Gives each test a private temporary home for the built program: its data folder lies under
 * XDG_DATA_HOME and its runtime folder is the home itself, and both reach the program only through
 * environment(). A test writes settings into the data folder before start(), then, after exitCode
 * or terminate, reads the log and the printed PDFs back from the same paths. SharedStandIn creates
 * one SandboxProcess at environment setup and destroys it at teardown.
 */
#include "ProgramHome.h"

#include "SandboxProcess.h"

#include <QDir>
#include <QFile>
#include <signal.h>

SettingsFile demoBoxOfficeSettings(const QString& printerId)
{
    SettingsFile settings;
    settings.printerId = printerId;
    settings.printer = QStringLiteral("PDF file");
    settings.templateDesc = QStringLiteral("Standard ticket");
    settings.pollInterval = 1;
    settings.scheduledUpdateCheck = false;
    return settings;
}

ProgramHome::ProgramHome()
{
    // The program keeps its data private: a home open to others would say nothing of it.
    QFile::setPermissions(m_home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString ProgramHome::program()
{
    return QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer");
}

QString ProgramHome::dataFolder(const QString& instance) const
{
    // A named instance gets its own folder with an "@" suffix; for example, instance "B" gives
    // <home>/data/Quillbay/PrintServer@B, and an empty name gives the plain folder.
    return m_home.path() + QStringLiteral("/data/Quillbay/PrintServer") +
           (instance.isEmpty() ? QString() : QStringLiteral("@") + instance);
}

bool ProgramHome::writeSettings(const SettingsFile& settings, const SandboxProcess& service,
                                const QString& instance) const
{
    return settings.write(dataFolder(instance) + QStringLiteral("/Settings/userSettings.ini"),
                          service);
}

QByteArray ProgramHome::log(const QString& instance) const
{
    QFile file(dataFolder(instance) + QStringLiteral("/Log/log.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ProgramHome::printedPdfs(const QString& instance, const QString& pattern) const
{
    return QDir(dataFolder(instance) + QStringLiteral("/Output"))
        .entryList({pattern}, QDir::Files, QDir::Name);
}

QProcessEnvironment ProgramHome::withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                             "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        env.remove(QString::fromLatin1(name));
    return env;
}

QProcessEnvironment ProgramHome::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
    return base;
}

std::unique_ptr<QProcess> ProgramHome::start(const QStringList& arguments,
                                             const QProcessEnvironment& environment,
                                             QProcess::ProcessChannelMode channels) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    process->start(program(), arguments);
    EXPECT_TRUE(process->waitForStarted(kTimeoutMs)) << process->errorString().toStdString();
    return process;
}

int ProgramHome::exitCode(QProcess& process, int timeoutMs)
{
    // A process that has already ended is not waited for; one still running after timeoutMs gives
    // -1 and is left running.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

int ProgramHome::terminate(QProcess& process, int timeoutMs)
{
    // The signal goes to the pid QProcess reports; a process that has already ended gets no
    // signal, and only its exit code is read.
    if (process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    return exitCode(process, timeoutMs);
}

void SharedStandIn::SetUp()
{
    // Each SetUp replaces the shared sandbox, so sandbox() can be dereferenced only between SetUp
    // and TearDown.
    s_sandbox = std::make_unique<SandboxProcess>(m_scenario);
}

void SharedStandIn::TearDown()
{
    s_sandbox.reset();
}
