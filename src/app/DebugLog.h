#pragma once

#include <QString>

// The troubleshooting log Log/log.txt: one line per event, "yyyy-MM-dd HH:mm:ss: message",
// lines ended by CR LF. Each line is appended to the file; when the file would pass 1100 lines
// (also one grown by another program) the oldest lines go in one rewrite that leaves 1000, and
// each line of a message with line breaks counts. A file with a byte-order mark keeps its
// encoding; one without is UTF-8. The printer ID never appears in plain: every line shows it
// masked, all but its last three characters as '*'. A log deleted while running is created again; a
// log that cannot be written costs only its line (reported once on stderr), never the action that
// wrote it.
void writeDebugLog(const QString& sMsg);

// Appends the block of settings in force: version, OS, connection mode (named as the
// Troubleshooting page names it), hosts, IDs, printer, template, poll interval and the two
// print options.
void writeDebugLogSettings();

// The printer ID as the log shows it.
QString maskPrinterId(const QString& printerId);

// The lines a trim leaves, and the most the file holds before the next trim.
inline constexpr int kDebugLogMaxLines = 1000;
inline constexpr int kDebugLogTrimAt = 1100;
