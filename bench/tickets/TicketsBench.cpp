// Loading a poll reply into the job tables and reading every calculated column of every row
// through the job filters, as printing does. Each benchmark reports time per row; the 20-job
// and 2,000-job runs side by side show whether the cost per row grows with the reply. The
// floor copies every text of the same reply once, the least any loader must do.
#include "ReplyFixture.h"
#include "app/JsonValue.h"
#include "tickets/JobTables.h"
#include "tickets/ReplyLoader.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

using bench::kTicketsPerJob;
constexpr int kSundriesPerJob = 1;
// A job row and an address row per job besides its tickets and sundry items.
constexpr int kRowsPerJob = 2 + kTicketsPerJob + kSundriesPerJob;

JsonValue makeReply(int jobs, bool qrCodes)
{
    return JsonValue::parse(QByteArrayView(bench::replyOf(jobs, 1, qrCodes)));
}

ReplySettings settings()
{
    ReplySettings s;
    s.templateFile = QStringLiteral("standard.fr3");
    s.includeAddress = true;
    return s;
}

void perRow(benchmark::State& state, int jobs, int rowsPerJob)
{
    state.SetItemsProcessed(state.iterations() * jobs * rowsPerJob);
    state.counters["per_row"] =
        benchmark::Counter(double(state.iterations()) * jobs * rowsPerJob,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void loadReply(benchmark::State& state, bool qrCodes)
{
    const int jobs = int(state.range(0));
    const JsonValue reply = makeReply(jobs, qrCodes);
    JobTables tables;
    for (auto _ : state) {
        JobTablesUse use(tables);
        ReplyLoader::loadPrintJobs(reply, settings(), tables);
        benchmark::DoNotOptimize(tables.cdsTicket.rowCount());
    }
    perRow(state, jobs, kRowsPerJob);
}

void BM_LoadReply(benchmark::State& state)
{
    loadReply(state, false);
}

void BM_LoadReplyWithQrCodes(benchmark::State& state)
{
    loadReply(state, true);
}

// Reads every calculated column of every row the filters yield, job by job, as printing does.
void BM_ReadCalculatedThroughJobFilters(benchmark::State& state)
{
    const int jobs = int(state.range(0));
    const JsonValue reply = makeReply(jobs, false);
    JobTables tables;
    JobTablesUse use(tables);
    ReplyLoader::loadPrintJobs(reply, settings(), tables);

    std::vector<std::pair<RowStore*, QStringList>> calculated;
    for (RowStore* table :
         {static_cast<RowStore*>(&tables.cdsAddress), static_cast<RowStore*>(&tables.cdsTicket),
          static_cast<RowStore*>(&tables.cdsSundry)}) {
        QStringList names;
        for (const ColumnDef& column : table->columns()) {
            if (column.kind == ColumnKind::Calculated) {
                names.append(column.name);
            }
        }
        calculated.emplace_back(table, names);
    }

    qsizetype characters = 0;
    for (auto _ : state) {
        tables.first();
        while (!tables.cdsJob.eof()) {
            tables.setJobFilters(true);
            for (auto& [table, names] : calculated) {
                for (table->first(); !table->eof(); table->next()) {
                    for (const QString& name : names) {
                        characters += table->value(name).toString().size();
                    }
                }
            }
            tables.cdsJob.next();
            tables.setJobFilters(false);
        }
    }
    benchmark::DoNotOptimize(characters);
    // Rows read: the address, ticket and sundry rows.
    perRow(state, jobs, kRowsPerJob - 1);
}

// The floor: every text of the reply copied once.
void BM_FloorCopyReplyTexts(benchmark::State& state)
{
    const int jobs = int(state.range(0));
    const JsonValue reply = makeReply(jobs, false);
    std::vector<QString> texts;
    for (auto _ : state) {
        texts.clear();
        for (const JsonValue& job : reply.member(QStringLiteral("job"))->items()) {
            for (const auto& [key, value] : job.members()) {
                texts.push_back(value.text());
                for (const JsonValue& item : value.items()) {
                    for (const auto& [itemKey, itemValue] : item.members()) {
                        texts.push_back(itemValue.text());
                    }
                }
            }
        }
        benchmark::DoNotOptimize(texts.data());
    }
    perRow(state, jobs, kRowsPerJob);
}

} // namespace

BENCHMARK(BM_FloorCopyReplyTexts)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadReply)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadReplyWithQrCodes)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCalculatedThroughJobFilters)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
