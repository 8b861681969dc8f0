#pragma once

#include <QByteArray>

// "printServer --history [--since DAYS] [--json]": the print history of the data folder on
// standard output, as the Print History page shows it. Returns the exit status.
int runHistoryCommand(int argc, char** argv);

// "printServer --reprint <booking reference or job id>": prints a booking once more through the
// instance that prints on the data folder, or directly when none runs. Returns the exit status.
int runReprintCommand(int argc, char** argv);
