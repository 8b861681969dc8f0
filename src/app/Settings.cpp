/*
 * Finds the program's per-user data folders and reads and writes the settings file through one
 * table of stored settings. dataFolder builds the base path from XDG_DATA_HOME and the instance
 * name chosen with setInstanceName. Every other folder and file path is built from dataFolder, so
 * the instance must be chosen before any path is used. loadSettings walks the table and converts
 * each key's text with readInto into a copy of the settings record; saveSettings walks the same
 * table back through textOf and skips read-only rows. The parse and format helpers for times,
 * dates and integers define the file's text forms that readInto and textOf rely on.
 */
#include "app/Settings.h"

#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/LinkState.h"
#include "app/PrivateFiles.h"
#include "app/ProgramSettings.h"
#include "platform/HostName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <variant>

const QString kDefaultUrlAPI = QStringLiteral("api.quillbay.com");
const QString kDefaultUrlCDN = QStringLiteral("cdn.quillbay.com");

namespace {

const QString kSettings = QStringLiteral("settings");
const QString kUpdate = QStringLiteral("update");

using Field =
    std::variant<QString ProgramSettings::*, bool ProgramSettings::*, qint32 ProgramSettings::*,
                 QTime ProgramSettings::*, QDate ProgramSettings::*>;

// Decides in readInto and textOf how a row's text is converted; Identifier rows are stored
// encrypted.
enum class Form
{
    Text,
    Identifier,
    Boolean,
    Integer,
    Time,
    Date
};

// Every stored setting, once: loading walks the table in order, saving walks its writable
// rows in the same order. Defaults are given in the text form of the file.
struct StoredSetting
{
    // A reference to one of the section names above, which live for the whole program, so the
    // table never holds a dangling section.
    const QString& section;
    QString key;
    Form form;
    Field field;
    QString defaultText;
    // Read-only rows are loaded but never written back by saveSettings.
    bool readOnly;
};

const std::vector<StoredSetting>& storedSettings()
{
    // Built on the first call and kept. The identifierKey row must stay before printerGUID,
    // because readInto decrypts with the key already read.
    static const std::vector<StoredSetting> table = {
        {kSettings, QStringLiteral("urlAPI"), Form::Text, &ProgramSettings::urlAPI, kDefaultUrlAPI,
         true},
        {kSettings, QStringLiteral("urlCDN"), Form::Text, &ProgramSettings::urlCDN, kDefaultUrlCDN,
         true},
        {kSettings, QStringLiteral("identifierKey"), Form::Text, &ProgramSettings::identifierKey,
         kDefaultIdentifierKey, true},
        {kSettings, QStringLiteral("caFile"), Form::Text, &ProgramSettings::caFile, QString(),
         true},
        {kSettings, QStringLiteral("printerGUID"), Form::Identifier, &ProgramSettings::printerGUID,
         QString(), false},
        {kSettings, QStringLiteral("QuillbayHQ"), Form::Boolean, &ProgramSettings::QuillbayHQ,
         QStringLiteral("0"), true},
        {kSettings, QStringLiteral("printer"), Form::Text, &ProgramSettings::printer, QString(),
         false},
        {kSettings, QStringLiteral("templateDesc"), Form::Text, &ProgramSettings::templateDesc,
         QString(), false},
        {kSettings, QStringLiteral("templateFile"), Form::Text, &ProgramSettings::templateFile,
         QString(), false},
        {kSettings, QStringLiteral("includeAddress"), Form::Boolean,
         &ProgramSettings::includeAddress, QStringLiteral("1"), false},
        {kSettings, QStringLiteral("includeReceipt"), Form::Boolean,
         &ProgramSettings::includeReceipt, QStringLiteral("0"), false},
        {kSettings, QStringLiteral("pollAlways"), Form::Boolean, &ProgramSettings::pollAlways,
         QStringLiteral("1"), false},
        {kSettings, QStringLiteral("pollFrom"), Form::Time, &ProgramSettings::pollFrom,
         QStringLiteral("00:00"), false},
        {kSettings, QStringLiteral("pollTo"), Form::Time, &ProgramSettings::pollTo,
         QStringLiteral("23:59"), false},
        {kSettings, QStringLiteral("pollInterval"), Form::Integer, &ProgramSettings::pollInterval,
         QStringLiteral("10"), false},
        {kUpdate, QStringLiteral("updateLastCheck"), Form::Date, &ProgramSettings::updateLastCheck,
         QStringLiteral("1899-12-29"), false},
        {kUpdate, QStringLiteral("updateOn"), Form::Boolean, &ProgramSettings::updateOn,
         QStringLiteral("1"), false},
        {kUpdate, QStringLiteral("updateEvery"), Form::Boolean, &ProgramSettings::updateEvery,
         QStringLiteral("0"), false},
        {kUpdate, QStringLiteral("updateEveryNo"), Form::Integer, &ProgramSettings::updateEveryNo,
         QStringLiteral("7"), false},
        {kSettings, QStringLiteral("internetConnectionWebPost"), Form::Boolean,
         &ProgramSettings::internetConnectionWebPost, QStringLiteral("0"), false},
        {kSettings, QStringLiteral("keepJobDataDays"), Form::Integer,
         &ProgramSettings::keepJobDataDays, QStringLiteral("7"), false},
    };
    return table;
}

QTime timeOrThrow(const QString& text)
{
    if (const std::optional<QTime> time = parseTimeOfDay(text))
        return *time;
    // Unlike the other forms, a time has no fallback: an unparsable time stops the whole load.
    throw AppError(QStringLiteral("'%1' is not a valid time").arg(text));
}

void readInto(ProgramSettings& record, const StoredSetting& s, const QString& text)
{
    // A null text counts as absent and takes the row's default; an empty but non-null text is
    // converted as it stands.
    const bool present = !text.isNull();
    const QString value = present ? text : s.defaultText;
    switch (s.form) {
    case Form::Text:
        record.*std::get<QString ProgramSettings::*>(s.field) = value;
        break;
    case Form::Identifier:
        // identifierKey comes earlier in the table, so the key read from this file applies.
        record.*std::get<QString ProgramSettings::*>(s.field) = decryptText(
            value, record.identifierKey.isEmpty() ? kDefaultIdentifierKey : record.identifierKey);
        break;
    case Form::Boolean:
        // Unparsable text falls back to the default's value. Any nonzero integer is true, so "2"
        // or "0x10" gives true, and "abc" with default "1" also gives true.
        record.*std::get<bool ProgramSettings::*>(s.field) =
            parseIniInteger(value).value_or(*parseIniInteger(s.defaultText)) != 0;
        break;
    case Form::Integer:
        record.*std::get<qint32 ProgramSettings::*>(s.field) =
            parseIniInteger(value).value_or(*parseIniInteger(s.defaultText));
        break;
    case Form::Time:
        record.*std::get<QTime ProgramSettings::*>(s.field) = timeOrThrow(value);
        break;
    case Form::Date:
        // An unreadable date falls back to the row's default text.
        record.*std::get<QDate ProgramSettings::*>(s.field) =
            parseSettingsDate(value).value_or(*parseSettingsDate(s.defaultText));
        break;
    }
}

QString textOf(const ProgramSettings& record, const StoredSetting& s)
{
    switch (s.form) {
    case Form::Text:
        return record.*std::get<QString ProgramSettings::*>(s.field);
    case Form::Identifier:
        return encryptIdentifier(record.*std::get<QString ProgramSettings::*>(s.field));
    case Form::Boolean:
        return record.*std::get<bool ProgramSettings::*>(s.field) ? QStringLiteral("1")
                                                                  : QStringLiteral("0");
    case Form::Integer:
        return QString::number(record.*std::get<qint32 ProgramSettings::*>(s.field));
    case Form::Time: {
        // A record never loaded holds no time; its default keeps the file loadable.
        const QTime time = record.*std::get<QTime ProgramSettings::*>(s.field);
        return formatTimeOfDay(time.isValid() ? time : *parseTimeOfDay(s.defaultText));
    }
    case Form::Date: {
        const QDate date = record.*std::get<QDate ProgramSettings::*>(s.field);
        // An invalid date is written as neverCheckedDate, which parses back to the same value.
        return formatSettingsDate(date.isValid() ? date : neverCheckedDate());
    }
    }
    // Reached only for a form value outside the enum, since every case returns.
    return QString();
}

QString& chosenInstance()
{
    // Function-local, so it is initialised on first use; it stays empty until setInstanceName
    // chooses a named instance.
    static QString name;
    return name;
}

QString subfolder(const QString& name)
{
    return dataFolder() + QLatin1Char('/') + name;
}

} // namespace

QString dataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored as well as an empty one, so the folder never depends on
    // the working directory.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    QString folder = QDir::cleanPath(base) + QStringLiteral("/Quillbay/PrintServer");
    // Beside the default folder, not inside it: an instance's files never mix with another's,
    // and removing an instance is removing one folder.
    if (!chosenInstance().isEmpty())
        folder += QLatin1Char('@') + chosenInstance();
    return folder;
}

QString instanceName()
{
    return chosenInstance();
}

void setInstanceName(const QString& name)
{
    // Checked only in debug builds; release builds store any name.
    Q_ASSERT(name.isEmpty() || isValidInstanceName(name));
    chosenInstance() = name;
}

bool isValidInstanceName(const QString& name)
{
    // Example: "shop-2" passes, while "", a 33-character name or "a.b" fails. Only ASCII letters,
    // digits, '-' and '_' count, so "é" fails.
    if (name.isEmpty() || name.size() > kMaxInstanceNameLength)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

QStringList instanceArguments()
{
    if (chosenInstance().isEmpty())
        return {};
    return {QStringLiteral("--instance"), chosenInstance()};
}

QString settingsFolder()
{
    return subfolder(QStringLiteral("Settings"));
}

QString downloadFolder()
{
    return subfolder(QStringLiteral("Download"));
}

QString logFolder()
{
    return subfolder(QStringLiteral("Log"));
}

QString templatesFolder()
{
    return subfolder(QStringLiteral("Templates"));
}

QString settingsFilePath()
{
    return settingsFolder() + QStringLiteral("/userSettings.ini");
}

QString logFilePath()
{
    return logFolder() + QStringLiteral("/log.txt");
}

void forceDirectory(const QString& path)
{
    if (path.isEmpty())
        return;
    // mkpath also creates missing parents; its result is ignored, and an empty path is skipped
    // before calling it.
    QDir().mkpath(path);
}

void createDataFolders()
{
    // The folders hold ticket data, booking references and the printer ID: this user's only.
    const auto ensureFolder = [](const QString& folder) {
        // A failed makePrivateFolder becomes an AppError naming the folder, which reaches the
        // caller.
        if (!makePrivateFolder(folder))
            throw AppError(QStringLiteral("Unable to create folder %1").arg(folder));
    };
    ensureFolder(dataFolder());
    ensureFolder(settingsFolder());
    ensureFolder(downloadFolder());
    ensureFolder(logFolder());
    const QString log = logFilePath();
    if (!QFileInfo::exists(log)) {
        // NewOnly: an instance starting at the same moment may have created it already.
        QFile file(log);
        // A failed open is an error only if the file still does not exist, so losing the race to
        // another process that created it is accepted.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            !QFileInfo::exists(log))
            throw AppError(QStringLiteral("Unable to create file %1").arg(log));
    }
    // Templates is created after the log file, so a failure here still leaves the log in place.
    ensureFolder(templatesFolder());
    // What an earlier version made open to every local user.
    narrowDataFolderAccess(dataFolder());
}

void loadSettings()
{
    const IniFile ini(settingsFilePath());
    // Loaded into a copy so a value that stops the load leaves the record as it was.
    ProgramSettings record = appSetting();
    // The print server ID is always recomputed from the host name, never read from the file.
    record.printServerGUID = computePrintServerGUID();
    for (const StoredSetting& s : storedSettings())
        readInto(record, s, ini.readString(s.section, s.key));
    // Reached only when every row converted; a thrown AppError skips this and leaves appSetting()
    // unchanged.
    appSetting() = record;
    // A fresh load resets the link state: not linked to a printer, and internet assumed available.
    appLinkState().printerLinked = false;
    appLinkState().internetConnection = true;
}

void saveSettings()
{
    IniFile ini(settingsFilePath());
    const ProgramSettings& record = appSetting();
    for (const StoredSetting& s : storedSettings()) {
        // Rows are written one key at a time in table order; read-only rows keep whatever the file
        // already holds.
        if (!s.readOnly)
            ini.writeString(s.section, s.key, textOf(record, s));
    }
}

QString stringToHex(const QString& text)
{
    QString hex;
    // Example: "PC" gives "5043"; a code unit above 0xFF gives more digits, so U+4E2D gives
    // "4E2D".
    for (const QChar c : text)
        hex += QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    return hex;
}

QString computePrintServerGUID(const QString& computerName)
{
    QString name = computerName;
    // Padding makes both halves exist for short names. Example: "PC" becomes "PCAA", giving
    // "4141-5043".
    while (name.size() < 4)
        name += QLatin1Char('A');
    return stringToHex(name.mid(2, 2)) + QLatin1Char('-') + stringToHex(name.left(2));
}

QString computePrintServerGUID()
{
    return computePrintServerGUID(hostName());
}

std::optional<QTime> parseTimeOfDay(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (m.hasMatch()) {
        // Missing seconds default to 0, so "7:5" gives 07:05:00.
        const QTime time(m.captured(1).toInt(), m.captured(2).toInt(),
                         m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
        if (time.isValid())
            return time;
        // A text in the numeric form but out of range, such as "25:00", is rejected without trying
        // the locale forms.
        return std::nullopt;
    }
    // The default locale's short and then long time formats are tried on the trimmed text.
    const QLocale locale;
    for (const QLocale::FormatType format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QTime time = locale.toTime(text.trimmed(), format);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

QString formatTimeOfDay(const QTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

std::optional<QDate> parseSettingsDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The ISO form is tried first, so dates written by formatSettingsDate read back whatever the
    // locale.
    QDate date = QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        date = QLocale().toDate(trimmed, QLocale::ShortFormat);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString formatSettingsDate(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<qint32> parseIniInteger(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // "0x" alone is not taken as hexadecimal; it then fails the decimal pattern and gives nullopt.
    if (t.size() > 2 && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]{1,8}$"));
        // Example: "0xFFFFFFFF" gives -1 and "0x7FFFFFFF" gives 2147483647.
        const QString digits = t.mid(2);
        if (!hexDigits.match(digits).hasMatch())
            return std::nullopt;
        // Eight digits wrap into the negative range, as 32-bit hexadecimal does.
        return static_cast<qint32>(digits.toUInt(&ok, 16));
    }
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(t).hasMatch())
        return std::nullopt;
    // The pattern admits any number of digits, so toInt's ok flag rejects values outside qint32,
    // such as "3000000000".
    const qint32 value = t.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QDate neverCheckedDate()
{
    return QDate(1899, 12, 29);
}
