// How layout time grows with the number of objects in one band: one ticket whose band holds
// N memos in a grid, each stretching to its text so that the objects below it move. After
// the runs it prints the time per object for each N and the growth exponent between the
// smallest and the largest N (1 is linear, 2 quadratic).

#include "report/Report.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>

namespace {

// Builds a report whose one band holds the given number of memos, 40 to a row, 19 units apart
// across and 10 units down; memo 85 sits at Left 95, Top 20. Each memo is 9 high but stretches to
// its text, so a memo that grows moves the ones beneath it.
QByteArray bandOf(int objects)
{
    QString memos;
    // About 140 characters per memo are reserved up front, so appending does not keep
    // reallocating.
    memos.reserve(objects * 140);
    constexpr int kColumns = 40;
    for (int i = 0; i < objects; ++i)
        memos += QStringLiteral("<TfrxMemoView Name=\"m%1\" Left=\"%2\" Top=\"%3\" Width=\"18\" "
                                "Height=\"9\" StretchMode=\"smActualHeight\" Text=\"x\"/>")
                     .arg(i)
                     .arg(i % kColumns * 19)
                     .arg(i / kColumns * 10);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
                          "<TfrxReport Version=\"6.4.1\"><TfrxDataPage Name=\"Data\"/>"
                          "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" "
                          "EndlessHeight=\"True\"><TfrxMasterData Name=\"mdTicket\" "
                          "Height=\"20\" Top=\"10\" Width=\"760\" RowCount=\"1\">%1"
                          "</TfrxMasterData></TfrxReportPage></TfrxReport>")
        .arg(memos)
        .toUtf8();
}

void ensureApp()
{
    // Static because QGuiApplication keeps referring to argc and argv for its whole life; the
    // application is built on the first call and reused by every size.
    static int argc = 1;
    static char name[] = "layout-bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

void BM_LayoutObjectsPerBand(benchmark::State& state)
{
    ensureApp();
    const int objects = static_cast<int>(state.range(0));
    Report report;
    // Discards the engine's log lines, so logging does not enter the measured times.
    report.setLogSink([](const QString&) {});
    // A throw from loading or from layout skips this size with the error's text instead of ending
    // the program; the counters below are then not set.
    try {
        report.loadFromData(bandOf(objects), QStringLiteral("growth.fr3"));
        for (auto _ : state) {
            report.prepareReport();
            benchmark::DoNotOptimize(report.preparedPages().data());
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    state.SetItemsProcessed(state.iterations() * objects);
    // Gives Complexity() the N it fits the measured times against.
    state.SetComplexityN(objects);
}

BENCHMARK(BM_LayoutObjectsPerBand)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(99000) // the ticket that once took 141 s
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

class GrowthReporter : public benchmark::ConsoleReporter
{
public:
    // Keeps one CPU time per iteration for each N, taken only from plain runs, so failed runs and
    // the BigO and RMS rows from Complexity stay out; a later run with the same N replaces an
    // earlier one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                m_seconds[run.complexity_n] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    void summarise() const
    {
        // With fewer than two sizes there is nothing to compare.
        if (m_seconds.size() < 2)
            return;
        std::printf("\nobjects per band   layout ms   us per object\n");
        for (const auto& [n, seconds] : m_seconds)
            std::printf("%16lld %11.1f %15.2f\n", static_cast<long long>(n), seconds * 1e3,
                        seconds * 1e6 / static_cast<double>(n));
        const auto& [n0, t0] = *m_seconds.begin();
        const auto& [n1, t1] = *m_seconds.rbegin();
        // The exponent k in t ~ N^k, taken from the two end points: from 1,000 to 99,000 objects,
        // a time 99 times longer gives 1 and a time 9,801 times longer gives 2.
        std::printf("growth exponent %lld -> %lld objects: %.2f (1 = linear, 2 = quadratic)\n",
                    static_cast<long long>(n0), static_cast<long long>(n1),
                    std::log(t1 / t0) / std::log(static_cast<double>(n1) / n0));
    }

private:
    // Ordered by N, so begin and rbegin give the smallest and the largest size.
    std::map<std::int64_t, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summarise();
    benchmark::Shutdown();
    return 0;
}
