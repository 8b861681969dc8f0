#pragma once

#include <QString>
#include <functional>

class QProcess;

// Hands a Debian package to the desktop's package installer: the program xdg-open runs for the
// package's type, started as `process` so that the caller learns when the installer ends (on a
// desktop whose xdg-open waits for the handler, as the generic one does). No shell is
// involved; the path goes to xdg-open as one argument. Nothing here waits: the desktop is asked
// which program opens packages (xdg-mime) in the background, and `done` gets true once xdg-open
// runs, or false, having started nothing, where there is no display, no package file, no
// program named for packages, or xdg-open could not be started.
void startPackageInstaller(QProcess& process, const QString& packagePath,
                           std::function<void(bool started)> done);

// The MIME type of a Debian package.
inline constexpr char kDebianPackageMimeType[] = "application/vnd.debian.binary-package";
