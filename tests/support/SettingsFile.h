#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class SandboxProcess;

// The settings file a test starts the program with: both hosts and the CA bundle on the local
// service stand-in, and the options in which tests differ. Keys left unset are not written, so
// the program's own default holds.
struct SettingsFile
{
    QString printer = QStringLiteral("capture");
    QString printerId = QStringLiteral("BOX-E2E-01"); // written encrypted, as the program does
    QString templateFile = QStringLiteral("standard.fr3");
    QString templateDesc = QStringLiteral("Standard");
    std::optional<bool> includeAddress;
    std::optional<bool> includeReceipt;
    int pollInterval = 3600;
    // Off writes updateOn=0: a scheduled check asks the content host a few seconds after the
    // start, which a test that counts what is asked must not see.
    bool scheduledUpdateCheck = true;

    QByteArray text(const SandboxProcess& service) const;
    // Writes the text to `path`, making its folder; whether that worked.
    bool write(const QString& path, const SandboxProcess& service) const;
};
