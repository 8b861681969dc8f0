#pragma once

#include <QString>

// Hands a Debian package to the desktop's package installer: the program xdg-open runs for
// the package's type. No shell is involved; the path goes to xdg-open as one argument.
// Returns false, having started nothing, when there is no display, the desktop names no
// program for packages or xdg-open cannot be started; true once xdg-open runs on its own with
// the package.
bool openWithPackageInstaller(const QString& packagePath);

class QProcess;

// As openWithPackageInstaller, but xdg-open runs as `process`, so the caller learns when the
// installer ends (on a desktop whose xdg-open waits for the handler, as the generic one does).
// Returns false, having started nothing, in the same cases, or when xdg-open did not start.
bool startPackageInstaller(QProcess& process, const QString& packagePath);

// The MIME type of a Debian package.
inline constexpr char kDebianPackageMimeType[] = "application/vnd.debian.binary-package";
