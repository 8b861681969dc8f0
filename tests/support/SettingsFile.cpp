/*
 * Builds the INI text a test hands the program at start and writes it to disk. The fixed keys
 * always go out, each optional flag only when set, and the [update] section only when scheduled
 * checks are turned off.
 */
#include "SettingsFile.h"

#include "SandboxProcess.h"
#include "app/Cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray SettingsFile::text(const SandboxProcess& service) const
{
    // An unset optional gives an empty string, so its key is left out; a set one gives, for
    // example, "includeAddress=1\r\n" or "includeAddress=0\r\n".
    const auto flag = [](const char* key, const std::optional<bool>& value) {
        return value ? QStringLiteral("%1=%2\r\n").arg(QLatin1String(key)).arg(*value ? 1 : 0)
                     : QString();
    };
    // The sandbox's one host fills both urlAPI and urlCDN, since %1 appears twice. The printer ID
    // goes through encryptIdentifier before it is written.
    QString text =
        QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\nprinterGUID=%3\r\n"
                       "printer=%4\r\ntemplateFile=%5\r\ntemplateDesc=%6\r\n")
            .arg(service.host(), service.caFile(), encryptIdentifier(printerId), printer,
                 templateFile, templateDesc);
    text += flag("includeAddress", includeAddress) + flag("includeReceipt", includeReceipt);
    text += QStringLiteral("pollAlways=1\r\npollInterval=%1\r\n").arg(pollInterval);
    if (!scheduledUpdateCheck)
        text += QStringLiteral("[update]\r\nupdateOn=0\r\n");
    return text.toUtf8();
}

bool SettingsFile::write(const QString& path, const SandboxProcess& service) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The chain stops at the first step that fails; QFile::write returns -1 on error, which the
    // ">= 0" test turns into false.
    return file.open(QIODevice::WriteOnly) && file.write(text(service)) >= 0 && file.flush();
}
