// Bytes written to storage by the troubleshooting log per idle poll, with the log at its longest.
// An idle poll logs two lines; the floor is those lines' own bytes, which an append writes and
// nothing can write less. Counted by the kernel (/proc/self/io "wchar": every byte this process
// handed to write()), so a whole-file rewrite shows in full whatever the file system caches.
#include "app/DebugLog.h"
#include "app/Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

const QString kPollLine = QStringLiteral(
    "polling server print queue: polling (print server id: 0123456789ABCDEF, printer id: "
    "******001)");
const QString kIdleLine = QStringLiteral("polling server print queue: no print jobs");

// Bytes this process has passed to write() so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The log filled to its longest with lines of a poll's length.
void fillLog()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray line = "2024-01-01 00:00:00: " + kPollLine.toUtf8() + "\r\n";
    for (int i = 0; i < kDebugLogMaxLines; ++i)
        file.write(line);
}

void BM_IdlePoll(benchmark::State& state)
{
    fillLog();
    qint64 polls = 0;
    const qint64 before = bytesWritten();
    for (auto _ : state) {
        writeDebugLog(kPollLine);
        writeDebugLog(kIdleLine);
        ++polls;
    }
    const qint64 written = bytesWritten() - before;
    const double floor = double(2 * qsizetype(sizeof("2024-01-01 00:00:00: ") - 1) +
                                kPollLine.toUtf8().size() + kIdleLine.toUtf8().size() + 4);
    const double perPoll = double(written) / double(polls);
    state.counters["bytes_per_poll"] = perPoll;
    state.counters["floor_bytes"] = floor;
    state.counters["ratio_to_floor"] = perPoll / floor;
    std::printf("log bytes written per idle poll at the longest log: %.0f (floor %.0f, "
                "ratio %.1f)\n",
                perPoll, floor, perPoll / floor);
}
// Enough polls for several trims, so their rewrites are counted at their share.
BENCHMARK(BM_IdlePoll)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    createDataFolders();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
