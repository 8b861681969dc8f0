#include "app/DebugLog.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/Settings.h"
#include "app/TSetting.h"
#include "app/VersionInfo.h"
#include "platform/FileLock.h"
#include "platform/OsInfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Every printer ID in force during this run, so a line about an ID replaced by Apply Changes
// is masked as well.
QStringList& printerIdsSeen()
{
    static QStringList ids;
    return ids;
}

QString masked(QString message)
{
    QStringList& ids = printerIdsSeen();
    const QString& current = appSetting().printerGUID;
    if (!current.isEmpty() && !ids.contains(current)) {
        ids.append(current);
        std::sort(ids.begin(), ids.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
    }
    for (const QString& id : std::as_const(ids))
        message.replace(id, maskPrinterId(id));
    return message;
}

bool& failureReported()
{
    static bool reported = false;
    return reported;
}

void reportFailure(const QString& path)
{
    if (failureReported())
        return;
    failureReported() = true;
    std::fprintf(stderr, "printServer: unable to write the log %s\n", qPrintable(path));
}

} // namespace

QString maskPrinterId(const QString& printerId)
{
    const qsizetype hidden = std::max<qsizetype>(0, printerId.size() - 3);
    return QString(hidden, QLatin1Char('*')) + printerId.mid(hidden);
}

void writeDebugLog(const QString& sMsg)
{
    const QString path = logFilePath();
    // Another instance of the program (configuration mode) may write the same log: the
    // instances take turns through a lock on the Log folder.
    const FileLock lock(logFolder());

    QByteArray bytes;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            reportFailure(path);
            return;
        }
        bytes = file.readAll();
        file.close();
    }
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    bool byteOrderMark = false;
    if (const std::optional<QStringConverter::Encoding> bom =
            QStringConverter::encodingForData(bytes)) {
        encoding = *bom;
        byteOrderMark = true;
    }
    QString text = QStringDecoder(encoding).decode(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines;
    if (!text.isEmpty()) {
        lines = text.split(lineBreak);
        if (lines.constLast().isEmpty())
            lines.removeLast();
    }

    const QString stamp = Clock::current().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A message with line breaks becomes several lines of the file, and each counts.
    QStringList added = (stamp + QStringLiteral(": ") + masked(sMsg)).split(lineBreak);
    if (added.size() > kDebugLogMaxLines)
        added.erase(added.begin(), added.end() - kDebugLogMaxLines);
    // The oldest lines make room, also in a file that another program has grown past the cap,
    // so the log never holds more than kDebugLogMaxLines lines.
    const qsizetype room = kDebugLogMaxLines - added.size();
    if (lines.size() > room)
        lines.erase(lines.begin(), lines.end() - room);
    lines.append(added);

    const QString out = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    const QByteArray encoded =
        QStringEncoder(encoding, byteOrderMark ? QStringConverter::Flag::WriteBom
                                               : QStringConverter::Flag::Default)
            .encode(out);

    // Written beside it and renamed into place: a process ended in the middle of a write
    // (logging out ends the tray instance) leaves the previous log, never an empty one.
    QSaveFile save(path);
    save.setDirectWriteFallback(false);
    if (!save.open(QIODevice::WriteOnly) || save.write(encoded) != encoded.size() ||
        !save.commit()) {
        reportFailure(path);
        return;
    }
    failureReported() = false;
}

void writeDebugLogSettings()
{
    const TSetting& s = appSetting();
    const auto truth = [](bool value) {
        return value ? QStringLiteral("-1") : QStringLiteral("0");
    };
    writeDebugLog(QStringLiteral("--"));
    writeDebugLog(appTitle() + QStringLiteral(" (Version: ") + getVersionInfo(vtFileVersion) +
                  QLatin1Char(')'));
    writeDebugLog(QStringLiteral("OS: ") + osDescription());
    writeDebugLog(s.internetConnectionWebPost
                      ? QStringLiteral("Internet connection: Windows mode")
                      : QStringLiteral("Internet connection: Application mode"));
    writeDebugLog(QStringLiteral("URL API: ") + s.urlAPI);
    writeDebugLog(QStringLiteral("URL CDN: ") + s.urlCDN);
    writeDebugLog(QStringLiteral("Print Server ID: ") + s.printServerGUID);
    writeDebugLog(QStringLiteral("Printer ID: ") + s.printerGUID);
    writeDebugLog(QStringLiteral("Ticket Printer: ") + s.printer);
    writeDebugLog(QStringLiteral("Ticket Template: ") + s.templateDesc);
    writeDebugLog(QStringLiteral("Ticket Template Filename: ") + s.templateFile);
    writeDebugLog(QStringLiteral("Poll Interval: ") + QString::number(s.pollInterval));
    writeDebugLog(QStringLiteral("Print Name and Address: ") + truth(s.includeAddress));
    writeDebugLog(QStringLiteral("Print Receipt: ") + truth(s.includeReceipt));
}
