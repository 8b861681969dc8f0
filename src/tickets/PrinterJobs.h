#pragma once

#include "platform/CupsQueue.h"

#include <QDateTime>
#include <QString>

// What the printers did with the jobs sent to them, as the print journal needs it to follow
// each job to its end and, after a crash, to learn whether a job reached the printer.

// The jobs CUPS knows of on `queue` (every queue when empty), ended ones included.
CupsQueue::JobList printerJobs(const QString& queue);
// Cancels a CUPS job; false with the reason in *error when it could not.
bool cancelPrinterJob(int cupsJobId, QString* error);
// The PDF file the virtual printer "PDF file" wrote for `jobId` at or after `since` (the file
// name's time), the newest of them; empty when there is none.
QString findPdfOutput(const QString& jobId, const QDateTime& since);
