#include "platform/PackageInstaller.h"

#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int kQueryTimeoutMs = 10000;

// The desktop entry that opens packages, as xdg-open will find it; empty when none does.
QString defaultPackageHandler()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QString::fromLatin1(kDebianPackageMimeType)});
    if (!query.waitForStarted(kQueryTimeoutMs) || !query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        query.waitForFinished(kQueryTimeoutMs);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

// xdg-open hands files to the desktop's programs only where there is a display, and tries a
// web browser when nothing else takes a file; a package needs a real handler, so one must be
// named before anything is started.
bool installerAvailable(const QString& packagePath)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    return QFileInfo(packagePath).isFile() && !defaultPackageHandler().isEmpty();
}

} // namespace

bool startPackageInstaller(QProcess& process, const QString& packagePath)
{
    if (!installerAvailable(packagePath))
        return false;
    process.start(QStringLiteral("xdg-open"), {QFileInfo(packagePath).absoluteFilePath()});
    return process.waitForStarted(kQueryTimeoutMs);
}

bool openWithPackageInstaller(const QString& packagePath)
{
    if (!installerAvailable(packagePath))
        return false;
    // Started on its own: the installer outlives this program, which ends to be replaced.
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QFileInfo(packagePath).absoluteFilePath()});
}
