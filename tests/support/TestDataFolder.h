#pragma once

// The data folder and settings a test starts from, and its troubleshooting log read back. The
// test runner gives every test program a data folder of its own (XDG_DATA_HOME), so these only
// have to clear what earlier tests of the same program left.

#include <QString>
#include <QStringList>

// Removes the data folder with everything in it and puts the default settings in force.
void resetDataFolder();

// The default settings with this computer's and the printer's IDs set, the program online and
// both hosts on a port where nothing answers.
void resetServiceSettings();

// The log's messages without their time stamps, oldest first; empty when there is no log.
QStringList logMessages();
// How many of the log's messages equal `message`.
int logLinesEqual(const QString& message);
// Empties the log.
void clearLog();

// A new scratch folder for one test program, removed by the test runner.
QString testScratchFolder();
