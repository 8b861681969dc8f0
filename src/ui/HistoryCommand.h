#pragma once

#include "platform/InstanceChannel.h"

#include <QByteArray>

class PrintCycle;

// "printServer --history [--since DAYS] [--json]": the print history of the data folder on
// standard output, as the Print History page shows it. Returns the exit status.
int runHistoryCommand(int argc, char** argv);

// "printServer --reprint <booking reference or job id>": prints a booking once more through the
// instance that prints on the data folder, or directly when none runs. Returns the exit status.
int runReprintCommand(int argc, char** argv);

// The printing instance's answer to a reprint request that came over its instance socket
// ("reprint <key>"), given to `reply` once the printer took the booking or refused it; false
// for any other message.
bool answerReprintRequest(PrintCycle& loop, const QByteArray& message, InstanceServer::Reply reply);
