/*
 * Thin test wrappers over the CUPS command-line tools and CupsQueue. cupsCommand runs one tool and
 * reports success, and runCups turns that into a gtest expectation. The other helpers build on
 * these two to list a queue's jobs, find the newest job id, and hold or release jobs.
 */
#include "CupsCommands.h"

#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

bool cupsCommand(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (error)
        *error = QString::fromLocal8Bit(process.readAllStandardError());
    // Success needs both a normal exit (not a crash) and exit status 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void runCups(const QString& program, const QStringList& arguments)
{
    QString error;
    EXPECT_TRUE(cupsCommand(program, arguments, &error))
        << program.toStdString() << " " << arguments.join(u' ').toStdString() << ": "
        << error.toStdString();
}

std::vector<CupsQueue::Job> cupsJobs(const QString& queue)
{
    std::vector<CupsQueue::Job> jobs = CupsQueue::jobs(queue).jobs;
    // Sorting by id puts the oldest first, since CUPS numbers jobs upward.
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return jobs;
}

int newestCupsJob()
{
    int newest = 0;
    // An empty queue name asks for the jobs of every queue; with no jobs the result stays 0.
    for (const CupsQueue::Job& atCups : CupsQueue::jobs(QString()).jobs)
        newest = std::max(newest, atCups.id);
    return newest;
}

void holdNewJobs(const QString& queue, bool hold)
{
    // This sets the queue's default job-hold-until, so it governs jobs submitted after the change.
    runCups(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), queue, QStringLiteral("-o"),
             QStringLiteral("job-hold-until-default=") +
                 (hold ? QStringLiteral("indefinite") : QStringLiteral("no-hold"))});
}

void releaseCupsJob(int cupsJob)
{
    runCups(QStringLiteral("lp"), {QStringLiteral("-i"), QString::number(cupsJob),
                                   QStringLiteral("-H"), QStringLiteral("resume")});
}
