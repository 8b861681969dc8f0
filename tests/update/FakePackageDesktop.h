#pragma once

#include "EnvironmentValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUuid>
#include <memory>
#include <vector>

// A desktop of the test's own whose handler for Debian packages is a script that writes down
// the arguments it was given, found the way xdg-open finds handlers (mimeapps.list and a
// desktop entry). No system handler is visible; a display is named but never used.
class FakePackageDesktop
{
public:
    explicit FakePackageDesktop(bool withHandler = true)
    {
        const QByteArray scratch = qgetenv("PRINTSERVER_TEST_SCRATCH");
        m_folder = (scratch.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(scratch)) +
                   QStringLiteral("/desktop-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(m_folder + QStringLiteral("/config"));
        QDir().mkpath(m_folder + QStringLiteral("/data/applications"));
        QDir().mkpath(m_folder + QStringLiteral("/none"));
        write(QStringLiteral("/installer.sh"),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + openedFile().toUtf8() +
                  ".new\"\n"
                  "mv \"" +
                  openedFile().toUtf8() + ".new\" \"" + openedFile().toUtf8() + "\"\n");
        QFile::setPermissions(m_folder + QStringLiteral("/installer.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (withHandler) {
            write(QStringLiteral("/data/applications/test-installer.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Test package installer\nExec=" +
                      m_folder.toUtf8() +
                      "/installer.sh %f\nMimeType=application/vnd.debian.binary-package;\n");
            write(QStringLiteral("/config/mimeapps.list"),
                  "[Default Applications]\n"
                  "application/vnd.debian.binary-package=test-installer.desktop\n");
        }
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "DISPLAY",
                                 "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            m_saved.push_back(std::make_unique<EnvironmentValue>(name, nullptr));
        }
        qputenv("XDG_CONFIG_HOME", (m_folder + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (m_folder + QStringLiteral("/none")).toUtf8());
        // The handler's entry; the program's own data folder stays where it was.
        qputenv("XDG_DATA_DIRS", (m_folder + QStringLiteral("/data")).toUtf8());
        qputenv("DISPLAY", ":97");
    }

    FakePackageDesktop(const FakePackageDesktop&) = delete;
    FakePackageDesktop& operator=(const FakePackageDesktop&) = delete;

    QString folder() const { return m_folder; }
    QString openedFile() const { return m_folder + QStringLiteral("/opened.txt"); }

    // The arguments the handler was started with, one per line; empty when it was not
    // started within the time.
    QString waitForOpened(int timeoutMs = 20000) const
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            QFile file(openedFile());
            if (file.open(QIODevice::ReadOnly))
                return QString::fromUtf8(file.readAll());
            // The installer is asked for and started from the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return {};
    }

private:
    void write(const QString& name, const QByteArray& text) const
    {
        QFile file(m_folder + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
    }

    QString m_folder;
    // The desktop's variables as they were, put back when the desktop goes.
    std::vector<std::unique_ptr<EnvironmentValue>> m_saved;
};
