#pragma once

#include <QString>

// The troubleshooting log Log/log.txt: one line per event, "yyyy-MM-dd HH:mm:ss: message",
// lines ended by CR LF, at most 1000 lines: the oldest lines go to make room for the new ones,
// also in a file grown past the cap by another program, and each line of a message with line
// breaks counts. The printer ID never appears in plain: every line shows it masked, all but its
// last three characters as '*'. A log deleted while running is created again; a log that cannot
// be written costs only its line (reported once on stderr), never the action that wrote it.
void writeDebugLog(const QString& sMsg);

// Appends the block of settings in force: version, OS, connection mode, hosts, IDs, printer,
// template, poll interval and the two print options.
void writeDebugLogSettings();

// The printer ID as the log shows it.
QString maskPrinterId(const QString& printerId);

inline constexpr int kDebugLogMaxLines = 1000;
