#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>

// The data folder and its four subfolders. The paths are built afresh at every call from
// $XDG_DATA_HOME (default ~/.local/share), always with "/" separators.
QString dataFolder(); // <XDG_DATA_HOME>/Quillbay/PrintServer, or PrintServer@NAME
QString settingsFolder();
QString downloadFolder();
QString logFolder();
QString templatesFolder();
QString settingsFilePath(); // Settings/userSettings.ini
QString logFilePath();      // Log/log.txt

// A named instance ("--instance NAME"): one print server of several on this computer, each
// with a data folder of its own beside the default one, <XDG_DATA_HOME>/Quillbay/PrintServer@NAME,
// and so with its own settings, journal, log, printing lock and runtime folder. Empty (the
// default) for the unnamed instance, whose data folder stays where it always was.
QString instanceName();
// Chooses the instance for the rest of the process; NAME must pass isValidInstanceName.
void setInstanceName(const QString& name);
// 1 to 32 ASCII letters, digits, "-" and "_": safe in a path and as a systemd instance.
bool isValidInstanceName(const QString& name);
inline constexpr int kMaxInstanceNameLength = 32;
// "--instance", NAME for a named instance, nothing for the default one: what a program started
// again must be given to run on the same data folder.
QStringList instanceArguments();

// Creates the four subfolders and an empty log file where missing, each for this user only, and
// narrows what an earlier version left open in the data folder (narrowDataFolderAccess). Throws
// AppError when a folder or the log file cannot be created: the program must not run without
// them.
void createDataFolders();
// Creates a folder and every missing parent; never reports an error.
void forceDirectory(const QString& path);

// Fills appSetting() from the settings file, every absent or unreadable value taking its
// default. Throws AppError "'<text>' is not a valid time" for a poll time that does not parse;
// the record is then left exactly as it was.
void loadSettings();
// Writes the stored, writable fields of appSetting() one key at a time. Throws AppError
// "Unable to write to <path>" at the first key that cannot be written.
void saveSettings();

// The print server ID: stringToHex of the computer name's code units 3 and 4, "-", then of
// code units 1 and 2, the name padded with "A" to four code units.
QString computePrintServerGUID();
QString computePrintServerGUID(const QString& computerName);
// Each UTF-16 code unit as upper-case hexadecimal of at least two digits, no separators.
QString stringToHex(const QString& text);

// Text forms of the settings file, shared with whoever reads or writes those values.
std::optional<QTime> parseTimeOfDay(const QString& text); // H:mm, H:mm:ss or the locale's forms
QString formatTimeOfDay(const QTime& time);               // HH:mm:ss
std::optional<QDate>
parseSettingsDate(const QString& text);        // yyyy-MM-dd or the locale's short form
QString formatSettingsDate(const QDate& date); // yyyy-MM-dd
// Decimal, or hexadecimal after "0x"/"0X"; nullopt for anything else.
std::optional<qint32> parseIniInteger(const QString& text);

// The value updateLastCheck has when it was never stored: the day before 1899-12-30.
QDate neverCheckedDate();
// Default hosts of the service when the settings file names none.
extern const QString kDefaultUrlAPI;
extern const QString kDefaultUrlCDN;
