// The Print History page with a journal of 10,000 rows (30 days of a busy box office): how long
// the page takes to load them, and how long one keystroke in the search field takes to filter
// them, each against a floor measured in the same run on the same rows (reading the query
// with a plain QSqlQuery; scanning the two searched columns with QString::contains).
#include "app/Settings.h"
#include "tickets/PrintJournal.h"
#include "ui/PrintHistoryPage.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// Used both to fill the journal and to build the floor's strings in BM_FilterPerKeystroke, so the
// page and the floor work on the same 10,000 rows; changing it changes both.
constexpr int kRows = 10000;
using Steady = std::chrono::steady_clock;

// Milliseconds elapsed since from, as a fraction, read from the monotonic clock so that a change
// to the wall clock cannot skew a measurement.
double msSince(Steady::time_point from)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
}

QTemporaryDir* g_home = nullptr;

// 10,000 printed bookings over the last 29 days, one in twenty reprinted, in one transaction.
void fillJournal()
{
    // One UTC instant for the whole fill, so row i lies exactly i steps before it, however long
    // the loop itself takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString key = PrintJournal::printerKey(QStringLiteral("BENCH-1"));
    {
        // Kept in its own block, so the journal object is destroyed before the "fill" connection
        // opens the same file.
        PrintJournal journal(PrintJournal::defaultPath()); // the tables
    }
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(PrintJournal::defaultPath());
        db.open();
        // All 10,500 inserts, 10,000 prints and 500 reprints, go into one transaction; otherwise
        // SQLite commits each statement on its own, which would make the fill far slower.
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO printed (printer_key, job_id, booking_reference, printed_at, state, "
            "printer, cleared_at, job_data) VALUES (?, ?, ?, ?, 'completed', 'capture', ?, ?)"));
        QSqlQuery reprint(db);
        reprint.prepare(QStringLiteral(
            "INSERT INTO reprints (printer_key, job_id, booking_reference, printed_at, printer, "
            "state) VALUES (?, ?, ?, ?, 'capture', 'completed')"));
        for (int i = 0; i < kRows; ++i) {
            // Rows step back evenly over 29 days, newest first. The product is taken before
            // dividing by kRows, so i = 9999 gives -9999 * 2,505,600 / 10,000 = -2,505,349 s, just
            // under 29 days ago.
            const QDateTime at = now.addSecs(-qint64(i) * 29 * 24 * 3600 / kRows);
            const QString time = at.toString(Qt::ISODateWithMs);
            // Base 36, padded to five digits and upper-cased: i = 10 gives R0000AX and i = 9999
            // gives R007PRX. Each reference is unique, as are the job ids 100000 to 109999.
            const QString reference =
                QStringLiteral("R%1X").arg(i, 5, 36, QLatin1Char('0')).toUpper();
            insert.addBindValue(key);
            insert.addBindValue(QString::number(100000 + i));
            insert.addBindValue(reference);
            insert.addBindValue(time);
            // The same text fills printed_at and cleared_at, in the order of the INSERT's
            // placeholders.
            insert.addBindValue(time);
            insert.addBindValue(QByteArray("{\"job_id\":\"") + QByteArray::number(100000 + i) +
                                "\"}");
            insert.exec();
            // Every twentieth row, 500 in all, also gets a reprint one minute after its print,
            // under the same job id and reference.
            if (i % 20 == 0) {
                reprint.addBindValue(key);
                reprint.addBindValue(QString::number(100000 + i));
                reprint.addBindValue(reference);
                reprint.addBindValue(at.addSecs(60).toString(Qt::ISODateWithMs));
                reprint.exec();
            }
        }
        db.commit();
    }
    // Called only after the block has ended and db is destroyed; Qt warns when a QSqlDatabase
    // still refers to a connection that is being removed.
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// Reading the page's query to its end, nothing more.
double plainReadMs()
{
    double ms = 0;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        db.setDatabaseName(PrintJournal::defaultPath());
        db.open();
        // The clock starts after the file is open, so the floor counts prepare, bind, execute and
        // fetch, but not opening the connection.
        const Steady::time_point start = Steady::now();
        QSqlQuery query(db);
        query.prepare(PrintJournal::historySql());
        // The same cutoff, kKeepDays days before now, fills both of the query's placeholders.
        const QString since = PrintJournal::sinceValue(
            QDateTime::currentDateTime().addDays(-PrintJournal::kKeepDays));
        query.addBindValue(since);
        query.addBindValue(since);
        query.exec();
        int rows = 0;
        while (query.next())
            rows += query.value(1).toString().size() > 0;
        ms = msSince(start);
        benchmark::DoNotOptimize(rows);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    return ms;
}

// The page and the floor are both timed in every iteration, so machine load during the run falls
// on both. The ratio is taken from summed times, not as a mean of per-iteration ratios.
void BM_LoadTenThousandRows(benchmark::State& state)
{
    PrintHistoryPage page;
    page.resize(900, 600);
    page.show();
    // Lets the first show and layout finish before timing starts, so the first iteration does not
    // carry them.
    QApplication::processEvents();
    double pageMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        const Steady::time_point start = Steady::now();
        page.refresh();
        // Pending events, including the paint of the new rows, are handled inside the timed span.
        QApplication::processEvents(); // painted
        pageMs += msSince(start);
        floorMs += plainReadMs();
    }
    const double n = double(state.iterations());
    // Reports how many rows the page actually holds, for comparison with kRows.
    state.counters["rows"] = page.totalRows();
    state.counters["load_ms"] = pageMs / n;
    state.counters["plain_read_ms"] = floorMs / n;
    state.counters["ratio_to_floor"] = pageMs / floorMs;
    std::printf("history page load: %d rows in %.1f ms (plain read %.1f ms, ratio %.1f)\n",
                page.totalRows(), pageMs / n, floorMs / n, pageMs / floorMs);
}
BENCHMARK(BM_LoadTenThousandRows)->Iterations(5)->Unit(benchmark::kMillisecond);

// Each iteration times ten keystrokes, five letters and then five backspaces, each one together
// with the events it triggers; the floor is one plain scan per iteration.
void BM_FilterPerKeystroke(benchmark::State& state)
{
    PrintHistoryPage page;
    page.resize(900, 600);
    page.show();
    page.refresh();
    QApplication::processEvents();
    // What a person types: a booking reference, one key at a time, then erased again.
    const QString typed = QStringLiteral("r0a1x");
    double worstMs = 0;
    double totalMs = 0;
    int keys = 0;
    double floorMs = 0;
    for (auto _ : state) {
        page.edtHistorySearch->setFocus();
        for (const QChar c : typed) {
            const Steady::time_point start = Steady::now();
            // Sends the letter to the search field; timing stops only after processEvents has
            // handled whatever the keystroke set off.
            QTest::keyClick(page.edtHistorySearch, c.toLatin1());
            QApplication::processEvents();
            const double ms = msSince(start);
            worstMs = std::max(worstMs, ms);
            totalMs += ms;
            ++keys;
        }
        for (int i = 0; i < typed.size(); ++i) {
            const Steady::time_point start = Steady::now();
            QTest::keyClick(page.edtHistorySearch, Qt::Key_Backspace);
            QApplication::processEvents();
            const double ms = msSince(start);
            worstMs = std::max(worstMs, ms);
            totalMs += ms;
            ++keys;
        }
        // The floor: one scan of the two searched columns as plain strings.
        QStringList references;
        QStringList ids;
        // Built before start is taken, so the floor times the scan alone and not the string
        // building; the strings match the journal's references and job ids row for row.
        for (int row = 0; row < kRows; ++row) {
            references.append(QStringLiteral("R%1X").arg(row, 5, 36, QLatin1Char('0')).toUpper());
            ids.append(QString::number(100000 + row));
        }
        const Steady::time_point start = Steady::now();
        int hits = 0;
        // A row counts once if either column contains the whole typed text, ignoring case; only
        // the full five-character text is searched.
        for (int row = 0; row < kRows; ++row)
            hits += references[row].contains(typed, Qt::CaseInsensitive) ||
                    ids[row].contains(typed, Qt::CaseInsensitive);
        floorMs += msSince(start);
        benchmark::DoNotOptimize(hits);
    }
    // Mean over every key of every iteration: 3 iterations of 10 keys give keys = 30.
    const double perKey = totalMs / keys;
    const double floor = floorMs / double(state.iterations());
    state.counters["per_key_ms"] = perKey;
    state.counters["worst_key_ms"] = worstMs;
    state.counters["plain_scan_ms"] = floor;
    // Compares the average time of one keystroke with one full scan.
    state.counters["ratio_to_floor"] = perKey / floor;
    std::printf("history filter: %.1f ms per keystroke, worst %.1f ms, over %d rows (plain scan "
                "%.2f ms, ratio %.0f)\n",
                perKey, worstMs, page.totalRows(), floor, perKey / floor);
}
BENCHMARK(BM_FilterPerKeystroke)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is constructed, so the page can be shown without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    g_home = &home;
    // QStandardPaths on Linux reads XDG_DATA_HOME, so setting it here, before any path is asked
    // for, keeps the benchmark's files in the temporary directory.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    createDataFolders();
    // The journal is filled once, before any benchmark runs; both benchmarks only read it.
    fillJournal();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
