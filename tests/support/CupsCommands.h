#pragma once

#include "platform/CupsQueue.h"

#include <QString>
#include <QStringList>
#include <vector>

// The CUPS command-line tools run against the private scheduler (CUPS_SERVER points at it).

// Runs a CUPS command; whether it ended with status 0, its error output in *error.
bool cupsCommand(const QString& program, const QStringList& arguments, QString* error = nullptr);
// As cupsCommand, as a test expectation.
void runCups(const QString& program, const QStringList& arguments);
// The jobs of `queue` as CUPS lists them, ended ones included, oldest first.
std::vector<CupsQueue::Job> cupsJobs(const QString& queue);
// The newest CUPS job id so far, on any queue (0 when there is none).
int newestCupsJob();
// Has jobs on `queue` wait at the printer until released (job-hold-until), or not.
void holdNewJobs(const QString& queue, bool hold);
// Lets a held CUPS job go on.
void releaseCupsJob(int cupsJob);
