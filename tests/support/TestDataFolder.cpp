/*
 * Resets the shared settings, link state and data folder between tests, and reads the program's
 * log back as plain messages. The log is read as UTF-8 lines ending in CRLF, each starting with a
 * time stamp.
 */
#include "TestDataFolder.h"

#include "app/DebugLog.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

void resetDataFolder()
{
    QDir(dataFolder()).removeRecursively();
    appSetting() = ProgramSettings();
    appLinkState() = LinkState{};
}

void resetServiceSettings()
{
    ProgramSettings& setting = appSetting();
    // Defaults are restored first, so nothing an earlier test set is carried over before the fixed
    // values are applied.
    setting = ProgramSettings{};
    appLinkState() = LinkState{};
    setting.printServerGUID = QStringLiteral("7465-7374");
    setting.printerGUID = QStringLiteral("LINKED-1");
    appLinkState().internetConnection = true;
    setting.urlAPI = QStringLiteral("127.0.0.1:9");
    setting.urlCDN = QStringLiteral("127.0.0.1:9");
}

QStringList logMessages()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Matches a leading "YYYY-MM-DD hh:mm:ss: " only; the ^ anchor keeps similar text later in a
    // line intact.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: "));
    QStringList messages;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        // Splitting on CRLF leaves an empty last piece after the final line break; empty pieces
        // are skipped so they never count as messages.
        if (!line.isEmpty())
            messages.append(QString(line).remove(stamp));
    }
    return messages;
}

int logLinesEqual(const QString& message)
{
    // Counts whole messages, stamp removed, that are exactly equal; a message that only contains
    // the text does not count.
    return static_cast<int>(logMessages().count(message));
}

void clearLog()
{
    QFile::resize(logFilePath(), 0);
}

QString testScratchFolder()
{
    const QByteArray scratch = qgetenv("PRINTSERVER_TEST_SCRATCH");
    // An empty or unset PRINTSERVER_TEST_SCRATCH falls back to the system temp folder.
    const QString base = scratch.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(scratch);
    const QString folder =
        base + QStringLiteral("/service-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(folder);
    return folder;
}
