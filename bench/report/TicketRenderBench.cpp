// Tickets per second through the standard template, to PDF and to a 203-dpi raster, against a
// hand-written QPainter routine that draws the same ticket from the same rows (the floor).
// After the runs it prints the ratio engine / floor for both outputs; with
// --benchmark_repetitions=N the medians are compared.

#include "report/Report.h"
#include "report/ReportRenderer.h"
#include "report/barcode/BarcodePainter.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/QrImage.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextOption>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Tickets per iteration; SetItemsProcessed multiplies by it, so the reported rate is tickets per
// second.
constexpr int kTickets = 20; // one booking's worth per iteration
constexpr double kRasterDpi = 203;
// Report units per millimetre: 96 per inch over 25.4 mm, about 3.78.
constexpr double kMm = 96.0 / 25.4;

// 62 by 106 mm, used both for the PDF page and for the size of the raster image.
const QSizeF kPaperMm(62, 106);

QString templatePath()
{
    return QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/standard.fr3");
}

// The filled tables of one job of kTickets tickets, filters on, as the print step sees them.
struct FilledTables
{
    JobTables tables;
    // Declared after tables, so it is destroyed before them; it is created in the constructor
    // body, once tables already exists.
    std::unique_ptr<JobTablesUse> use;

    explicit FilledTables(bool qr)
    {
        use = std::make_unique<JobTablesUse>(tables);
        tables.cdsJob.append();
        tables.cdsJob.setText(QStringLiteral("job_id"), QStringLiteral("5"));
        tables.cdsJob.setBoolean(QStringLiteral("promoterDoBarcode"), true);
        // Only the 2D flag varies between jobs; the job always asks for a barcode.
        tables.cdsJob.setBoolean(QStringLiteral("promoterDoBarcode2D"), qr);
        tables.cdsJob.post();
        tables.cdsAddress.append();
        tables.cdsAddress.setText(QStringLiteral("job_id"), QStringLiteral("5"));
        tables.cdsAddress.post();
        for (int i = 0; i < kTickets; ++i) {
            // References repeat in tens, A12BCD/0 to A12BCD/9, so each one appears on two of the
            // 20 tickets; seat refs run from C1 to C20.
            const QString reference = QStringLiteral("A12BCD/%1").arg(i % 10);
            auto& t = tables.cdsTicket;
            t.append();
            t.setText(QStringLiteral("job_id"), QStringLiteral("5"));
            t.setText(QStringLiteral("transactionETicketRef"), reference);
            t.setText(QStringLiteral("eventTitle"),
                      QStringLiteral("The Winter Concert in the Great Hall"));
            t.setText(QStringLiteral("venueName"), QStringLiteral("Town Hall"));
            t.setText(QStringLiteral("venueAdd"),
                      QStringLiteral("Market Street, Springfield AB1 2CD"));
            t.setText(QStringLiteral("performanceDate"), QStringLiteral("Saturday 14 June 2025"));
            t.setText(QStringLiteral("performanceStartTime"), QStringLiteral("7:30 PM"));
            t.setText(QStringLiteral("seatingSectionDescription"), QStringLiteral("Stalls"));
            t.setText(QStringLiteral("seatingSeatBookedDescription"),
                      QStringLiteral("Adult, Stalls"));
            t.setText(QStringLiteral("seatingSeatBookedPrice"), QStringLiteral("£12.50"));
            t.setBoolean(QStringLiteral("priceCategoryShowPrice"), true);
            t.setText(QStringLiteral("seatingSeatBookedSeatRef"), QStringLiteral("C%1").arg(i + 1));
            // The QR picture is made only when asked for; every benchmark here passes false.
            if (qr)
                t.setPicture(QStringLiteral("QRCode"), makeQrImage(reference));
            t.post();
        }
        // Rewinds to the first row before the job filters are switched on.
        tables.first();
        tables.setJobFilters(true);
    }
};

// The engine object as the print step leaves it before PrepareReport: the ticket page only,
// the Code 39 shown.
std::unique_ptr<Report> loadedReport(JobTables& tables)
{
    // Hides page 1, and page 3 when there are more than three pages, leaving the ticket page; the
    // template must contain a QRCode object, because the result of that lookup is used at once.
    auto report = std::make_unique<Report>();
    report->loadFromFile(templatePath());
    JobPrinter::bindDatasets(*report, tables);
    report->page(1).visible = false;
    if (report->pageCount() > 3)
        report->page(3).visible = false;
    report->findObject(QStringLiteral("QRCode"))->visible = false;
    return report;
}

void startPdf(QPdfWriter& writer)
{
    // ExactMatch keeps the custom 62 x 106 mm size instead of letting QPageSize snap to a nearby
    // standard size; zero margins put the painter's origin at the paper's corner.
    writer.setPageSize(
        QPageSize(kPaperMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
}

// ---- The floor: the same ticket drawn directly, positions as in the template -------------

struct Turned
{
    const char* field;
    QRectF reading; // along the ticket, across from its top; report units
    const char* family;
    // The font size is given in pixels, so it scales with the painter just as the positions do.
    int pixels;
    bool bold;
    Qt::Alignment align;
    bool wrap;
};

// The ticket band's objects, in the reading frame of the turned text.
const Turned kTicketTexts[] = {
    {"venueName", {0, 2, 300, 18}, "Arial", 12, true, Qt::AlignHCenter, false},
    {"transactionETicketRefWithSpaces",
     {0, 20, 300, 20},
     "Verdana",
     13,
     true,
     Qt::AlignHCenter,
     false},
    {"eventTitle",
     {0, 40, 300, 40},
     "Impact",
     15,
     false,
     Qt::AlignHCenter | Qt::AlignVCenter,
     true},
    {"venueAdd", {4, 80, 296, 18}, "Arial", 12, true, Qt::AlignLeft, false},
    {"performanceDateTimeDesc", {4, 98, 296, 18}, "Arial", 12, true, Qt::AlignLeft, false},
    {"seatingSeatBookedDescPrice", {4, 116, 172, 34}, "Arial", 12, true, Qt::AlignLeft, true},
    {"seatingSeatBookedSeatRefDescRet",
     {180, 116, 120, 40},
     "Arial",
     16,
     true,
     Qt::AlignRight,
     true},
};

// Draws one ticket with plain QPainter calls at fixed positions. The fonts are built once in the
// constructor, in kTicketTexts order, so draw looks them up by the same index i.
class FloorTicket
{
public:
    explicit FloorTicket(const QImage& logo) : m_logo(logo)
    {
        for (const Turned& t : kTicketTexts) {
            QFont font(QString::fromLatin1(t.family));
            font.setPixelSize(t.pixels);
            font.setBold(t.bold);
            m_fonts.push_back(font);
        }
        m_caption = QFont(QStringLiteral("Arial"));
        m_caption.setPixelSize(8);
        m_caption.setItalic(true);
    }

    // Draws the current ticket row; the painter is in report units at the paper's corner.
    void draw(QPainter& p, const ReportDataset& ticket) const
    {
        // 101 mm, about 381.7 units: the band length along which the turned frames are measured.
        const double bandHeight = 101 * kMm;
        p.save();
        p.translate(0, 1 * kMm); // top margin, no left margin
        for (size_t i = 0; i < std::size(kTicketTexts); ++i) {
            const Turned& t = kTicketTexts[i];
            p.save();
            // Reading frame: along the ticket upwards, across it to the right.
            p.translate(t.reading.top(), bandHeight - t.reading.left());
            p.rotate(-90);
            p.setFont(m_fonts[i]);
            QTextOption option(t.align);
            option.setWrapMode(t.wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
            // The text box is inset by 2 units across and 1 unit down, and shrunk by the same
            // amounts on the far sides.
            p.drawText(QRectF(2, 1, t.reading.width() - 4, t.reading.height() - 2),
                       ticket.value(QString::fromLatin1(t.field)).toString(), option);
            p.restore();
        }
        BarcodeSpec barcodeSpec;
        barcodeSpec.text = ticket.value(QStringLiteral("transactionETicketRef")).toString();
        barcodeSpec.zoom = 1.4;
        barcodeSpec.wideBarRatio = 3;
        barcodeSpec.rotation = 270;
        barcodeSpec.showText = false;
        // Built anew for each ticket, because its text is that row's reference.
        const BarcodePainter barcode(barcodeSpec);
        const QSizeF size = barcode.naturalSize(QSizeF(52, 0));
        // Placed at x = 160, 245.5 units above the far end of the band.
        barcode.paint(p, QRectF(QPointF(160, bandHeight - 245.5), size));

        p.save();
        p.translate(148, bandHeight - 300);
        p.rotate(-90);
        p.setFont(m_caption);
        p.drawText(QRectF(0, 0, 80, 14), Qt::AlignHCenter, QStringLiteral("p o w e r e d   b y"));
        p.restore();
        // The template's logo, drawn into a box of 50 by 76 units.
        p.drawImage(QRectF(164, bandHeight - 378, 50, 76), m_logo);
        // Matches the save made before the top-margin shift, so the caller's painter is left as it
        // was.
        p.restore();
    }

private:
    std::vector<QFont> m_fonts;
    QFont m_caption;
    QImage m_logo;
};

void ensureApp()
{
    static int argc = 1;
    static char name[] = "report-bench";
    // Static so that the argument storage outlives the application; the application is built once
    // and serves every benchmark.
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// ---- Benchmarks ---------------------------------------------------------------------------

void BM_EnginePdf(benchmark::State& state)
{
    ensureApp();
    FilledTables filled(false);
    const auto report = loadedReport(filled.tables);
    for (auto _ : state) {
        // Layout runs in every iteration, so the PDF time includes it.
        report->prepareReport();
        QBuffer buffer;
        // Writes to an in-memory buffer, so the time does not include disk writes.
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        startPdf(writer);
        QPainter painter(&writer);
        bool first = true;
        for (const PreparedPage& page : report->preparedPages()) {
            // A new page goes before every page except the first, so the PDF has exactly one page
            // per prepared page.
            if (!first)
                writer.newPage();
            first = false;
            renderPage(painter, page, writer.resolution());
        }
        painter.end();
        benchmark::DoNotOptimize(buffer.size());
    }
    state.SetItemsProcessed(state.iterations() * kTickets);
}

void BM_FloorPdf(benchmark::State& state)
{
    ensureApp();
    FilledTables filled(false);
    // The logo comes from the engine's own template, so both sides draw the same image; it is
    // copied into FloorTicket before the temporary report is destroyed at the end of the
    // statement.
    const FloorTicket floor(
        loadedReport(filled.tables)->findObject(QStringLiteral("picLogo"))->picture);
    ReportDataset& ticket = *filled.tables.dataset(QStringLiteral("ticket"));
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        startPdf(writer);
        QPainter painter(&writer);
        // Maps report units, 96 per inch, onto the writer's resolution, which is the same value
        // renderPage is given.
        painter.scale(writer.resolution() / 96.0, writer.resolution() / 96.0);
        bool first = true;
        // Walks the filtered ticket rows directly; no layout step runs, and that is the work the
        // floor leaves out.
        for (ticket.first(); !ticket.eof(); ticket.next()) {
            if (!first)
                writer.newPage();
            first = false;
            floor.draw(painter, ticket);
        }
        painter.end();
        benchmark::DoNotOptimize(buffer.size());
    }
    state.SetItemsProcessed(state.iterations() * kTickets);
}

QImage blankTicketImage()
{
    // 62 / 25.4 x 203 = 495.5, rounded to 496 pixels, and 106 / 25.4 x 203 = 847.2, rounded to 847
    // pixels.
    const QSize size(qRound(kPaperMm.width() / 25.4 * kRasterDpi),
                     qRound(kPaperMm.height() / 25.4 * kRasterDpi));
    QImage image(size, QImage::Format_RGB32);
    // Filled white because a newly constructed QImage has undefined contents.
    image.fill(Qt::white);
    return image;
}

void BM_EngineRaster(benchmark::State& state)
{
    ensureApp();
    FilledTables filled(false);
    const auto report = loadedReport(filled.tables);
    for (auto _ : state) {
        report->prepareReport();
        // One image per prepared page, drawn at 203 dpi.
        for (const PreparedPage& page : report->preparedPages()) {
            QImage image = renderPageImage(page, kRasterDpi);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.SetItemsProcessed(state.iterations() * kTickets);
}

void BM_FloorRaster(benchmark::State& state)
{
    ensureApp();
    FilledTables filled(false);
    const FloorTicket floor(
        loadedReport(filled.tables)->findObject(QStringLiteral("picLogo"))->picture);
    ReportDataset& ticket = *filled.tables.dataset(QStringLiteral("ticket"));
    for (auto _ : state) {
        for (ticket.first(); !ticket.eof(); ticket.next()) {
            // A fresh image per ticket, matching the engine's one image per page.
            QImage image = blankTicketImage();
            QPainter painter(&image);
            // Converts report units to 203-dpi pixels, about 2.11 pixels per unit.
            painter.scale(kRasterDpi / 96.0, kRasterDpi / 96.0);
            floor.draw(painter, ticket);
            painter.end();
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.SetItemsProcessed(state.iterations() * kTickets);
}

// The layout alone, without drawing: how the engine's time divides.
void BM_EngineLayoutOnly(benchmark::State& state)
{
    ensureApp();
    FilledTables filled(false);
    const auto report = loadedReport(filled.tables);
    for (auto _ : state) {
        // Only prepareReport runs here; its time divided by BM_EngineRaster's gives the layout
        // share that summarise prints.
        report->prepareReport();
        benchmark::DoNotOptimize(report->preparedPages().data());
    }
    state.SetItemsProcessed(state.iterations() * kTickets);
}

// Each benchmark repeats its iterations until at least one second has been spent, rather than
// running a fixed count.
BENCHMARK(BM_EnginePdf)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FloorPdf)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineRaster)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FloorRaster)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineLayoutOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints the usual table, then tickets per second and engine / floor for each output. Both
// are taken from CPU time, which other load on the machine disturbs least.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Failed runs and runs with no iterations are skipped, so no time is ever divided by
            // zero.
            if (run.error_occurred || run.iterations <= 0)
                continue;
            // With --benchmark_repetitions the median stands for the benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // A later run with the same function name replaces an earlier one, so the time kept is
            // the last one reported; mean and spread aggregates are left out.
            if (run.run_type == Run::RT_Iteration || median)
                m_seconds[run.run_name.function_name] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void summarise() const
    {
        std::printf("\n");
        // Tickets per second come from CPU seconds per iteration: 0.05 s for 20 tickets gives 400.
        for (const auto& [name, seconds] : m_seconds) {
            // The layout-only benchmark produces no output, so it gets no rate.
            if (name.find("Layout") == std::string::npos)
                std::printf("%-16s %8.1f tickets/s\n", name.c_str(), kTickets / seconds);
        }
        for (const char* output : {"Pdf", "Raster"}) {
            const auto engine = m_seconds.find(std::string("BM_Engine") + output);
            const auto floor = m_seconds.find(std::string("BM_Floor") + output);
            // Printed only when both sides ran, which is not the case when a --benchmark_filter
            // keeps just one of them; a value above 1 means the engine is slower than the floor.
            if (engine != m_seconds.end() && floor != m_seconds.end())
                std::printf("engine / floor (%s): %.2f\n", output, engine->second / floor->second);
        }
        const auto layout = m_seconds.find("BM_EngineLayoutOnly");
        const auto raster = m_seconds.find("BM_EngineRaster");
        // Raster iterations also run the layout, so the layout time is a part of theirs: 0.01 s
        // out of 0.04 s prints 25 %.
        if (layout != m_seconds.end() && raster != m_seconds.end())
            std::printf("layout share of the engine's raster time: %.0f %%\n",
                        100 * layout->second / raster->second);
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // Must be set before ensureApp builds the QGuiApplication, which happens inside the first
    // benchmark.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // The reporter collects the times as the runs are reported, and summarise reads them once all
    // runs have finished.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summarise();
    benchmark::Shutdown();
    return 0;
}
