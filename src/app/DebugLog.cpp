#include "app/DebugLog.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "app/VersionInfo.h"
#include "platform/FileLock.h"
#include "platform/OsInfo.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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

namespace {

const QRegularExpression& lineBreak()
{
    static const QRegularExpression pattern(QStringLiteral("\r\n|\r|\n"));
    return pattern;
}

// What this process knows of the log after its own last write. While the file keeps the size
// and time it left it with, nobody else wrote to it, and a line is appended without reading it.
struct KnownLog
{
    QString path;
    qint64 size = -1;
    QDateTime modified;
    qsizetype lines = 0;
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
};

KnownLog& knownLog()
{
    static KnownLog known;
    return known;
}

// The log as it is on disk: its encoding (named by a byte-order mark, UTF-8 without one), its
// lines, and whether its last line is ended.
struct LogContent
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    bool byteOrderMark = false;
    QStringList lines;
    bool ended = true;
};

std::optional<LogContent> readLog(const QString& path)
{
    LogContent content;
    QFile file(path);
    if (!file.exists())
        return content;
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (const std::optional<QStringConverter::Encoding> bom =
            QStringConverter::encodingForData(bytes)) {
        content.encoding = *bom;
        content.byteOrderMark = true;
    }
    QString text = QStringDecoder(content.encoding).decode(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (!text.isEmpty()) {
        content.ended = text.endsWith(u'\n') || text.endsWith(u'\r');
        content.lines = text.split(lineBreak());
        if (content.lines.constLast().isEmpty())
            content.lines.removeLast();
    }
    return content;
}

QByteArray encodeLines(const QStringList& lines, QStringConverter::Encoding encoding,
                       bool byteOrderMark)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return QStringEncoder(encoding, byteOrderMark ? QStringConverter::Flag::WriteBom
                                                  : QStringConverter::Flag::Default)
        .encode(text);
}

void remember(const QString& path, qsizetype lines, QStringConverter::Encoding encoding)
{
    const QFileInfo info(path);
    knownLog() = KnownLog{path, info.size(), info.lastModified(), lines, encoding};
}

// Appends `bytes` to the log at `path`, which then holds `lines` lines; a failed write is
// reported once and makes the next line read the file afresh.
void appendToLog(const QString& path, const QByteArray& bytes, qsizetype lines,
                 QStringConverter::Encoding encoding)
{
    QFile file(path);
    // A log made here holds booking references: for this user only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size()) {
        knownLog() = KnownLog{};
        reportFailure(path);
        return;
    }
    file.close();
    remember(path, lines, encoding);
    failureReported() = false;
}

} // namespace

void writeDebugLog(const QString& sMsg)
{
    const QString path = logFilePath();
    // Another instance of the program (configuration mode) may write the same log: the
    // instances take turns through a lock on the Log folder.
    const FileLock lock(logFolder());

    const QString stamp = Clock::current().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A message with line breaks becomes several lines of the file, and each counts.
    QStringList added = (stamp + QStringLiteral(": ") + masked(sMsg)).split(lineBreak());
    if (added.size() > kDebugLogMaxLines)
        added.erase(added.begin(), added.end() - kDebugLogMaxLines);

    // A line is appended on its own; only when the file would pass kDebugLogTrimAt lines is it
    // rewritten, cut back to kDebugLogMaxLines. So each poll writes a line's bytes, not the log.
    KnownLog& known = knownLog();
    const QFileInfo info(path);
    const bool unchanged = known.path == path && info.exists() && info.size() == known.size &&
                           info.lastModified() == known.modified;
    if (unchanged && known.lines + added.size() <= kDebugLogTrimAt) {
        appendToLog(path, encodeLines(added, known.encoding, false), known.lines + added.size(),
                    known.encoding);
        return;
    }

    // Unknown to this process, written by another one, or due for its trim: read it whole.
    std::optional<LogContent> content = readLog(path);
    if (!content) {
        knownLog() = KnownLog{};
        reportFailure(path);
        return;
    }
    if (content->lines.size() + added.size() <= kDebugLogTrimAt) {
        // A last line left open by another program is ended first, so the new one starts a line.
        QByteArray bytes =
            content->ended ? QByteArray() : encodeLines({QString()}, content->encoding, false);
        // Only a new file gets a byte-order mark from here, and UTF-8 needs none.
        bytes += encodeLines(added, content->encoding, false);
        appendToLog(path, bytes, content->lines.size() + added.size(), content->encoding);
        return;
    }

    // The trim: the oldest lines go, leaving kDebugLogMaxLines with the new ones. Written beside
    // it and renamed into place: a process ended in the middle of a write (logging out ends the
    // tray instance) leaves the previous log, never an empty one.
    QStringList& lines = content->lines;
    const qsizetype room = kDebugLogMaxLines - added.size();
    if (lines.size() > room)
        lines.erase(lines.begin(), lines.end() - room);
    lines.append(added);
    const QByteArray encoded = encodeLines(lines, content->encoding, content->byteOrderMark);
    QSaveFile save(path);
    save.setDirectWriteFallback(false);
    if (!save.open(QIODevice::WriteOnly) || save.write(encoded) != encoded.size() ||
        !save.commit()) {
        knownLog() = KnownLog{};
        reportFailure(path);
        return;
    }
    remember(path, lines.size(), content->encoding);
    failureReported() = false;
}

void writeDebugLogSettings()
{
    const ProgramSettings& s = appSetting();
    const auto truth = [](bool value) {
        return value ? QStringLiteral("-1") : QStringLiteral("0");
    };
    writeDebugLog(QStringLiteral("--"));
    writeDebugLog(appTitle() + QStringLiteral(" (Version: ") + getVersionInfo(vtFileVersion) +
                  QLatin1Char(')'));
    writeDebugLog(QStringLiteral("OS: ") + osDescription());
    writeDebugLog(s.internetConnectionWebPost
                      ? QStringLiteral("Internet connection: System mode")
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
