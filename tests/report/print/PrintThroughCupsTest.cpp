#include "CupsSandbox.h"
#include "RecordingScreen.h"
#include "TestDataFolder.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "platform/CupsQueue.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrinterList.h"
#include "tickets/QrImage.h"
#include "tickets/TestTicket.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

// Tickets printed through the engine on a real CUPS queue, read back from the PDF that CUPS
// hands to the printer: its pages, paper size, text and codes.

namespace {

const QString kQueue = QStringLiteral("BoxOfficeTickets");

QString standardTemplate(const char* name = "standard.fr3")
{
    return QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/") + QLatin1String(name);
}

// The standard template on the capture queue with only its ticket page shown and the tables
// filtered to their job, as the program prints a booking without address or sundry page.
void showTicketPageOnly(Report& report, JobTables& tables)
{
    report.loadFromFile(standardTemplate());
    JobPrinter::bindDatasets(report, tables);
    report.printOptions().printer = kQueue;
    report.page(1).visible = false;
    report.page(3).visible = false;
    tables.setJobFilters(true);
}

QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct PdfPage
{
    QSizeF sizeMm;
    QString text;
    QStringList codes; // "SYMBOLOGY:data" as zbarimg reports them
};

// Everything a test checks about a printed document, page by page.
std::vector<PdfPage> readBack(const QString& pdf)
{
    std::vector<PdfPage> pages;
    const QString info =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("999"), pdf});
    static const QRegularExpression sizeLine(
        QStringLiteral("Page +(\\d+) size: +([\\d.]+) x ([\\d.]+) pts"));
    QRegularExpressionMatchIterator it = sizeLine.globalMatch(info);
    QTemporaryDir raster;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        PdfPage page;
        const QString number = m.captured(1);
        page.sizeMm =
            QSizeF(m.captured(2).toDouble() * 25.4 / 72, m.captured(3).toDouble() * 25.4 / 72);
        page.text =
            run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"),
                                              number, pdf, QStringLiteral("-")});
        const QString prefix = raster.filePath(QStringLiteral("page-") + number);
        run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-f"), number,
             QStringLiteral("-l"), number, QStringLiteral("-singlefile"), QStringLiteral("-png"),
             pdf, prefix});
        page.codes =
            run(QStringLiteral("zbarimg"),
                {QStringLiteral("-q"), QStringLiteral("--nodbus"), prefix + QStringLiteral(".png")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        pages.push_back(page);
    }
    return pages;
}

// Text as pdftotext gives it, ligatures spelt out and runs of white space made single spaces.
QString simplified(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).simplified();
}

// Without any white space: pdftotext cannot tell letter-spaced text from words.
QString squeezed(const QString& text)
{
    return simplified(text).remove(QLatin1Char(' '));
}

void expectTicketPaper(const PdfPage& page)
{
    EXPECT_NEAR(page.sizeMm.width(), 62, 0.3);
    EXPECT_NEAR(page.sizeMm.height(), 106, 0.3);
}

struct TicketRow
{
    QString reference;
    QString seat;
};

// One job with the given tickets and no sundry items, as a poll would load it.
void fillJob(JobTables& tables, int jobId, const std::vector<TicketRow>& tickets, bool qr)
{
    const QString id = QString::number(jobId);
    tables.cdsJob.append();
    tables.cdsJob.setText(QStringLiteral("job_id"), id);
    tables.cdsJob.setText(QStringLiteral("ticketTemplate"), QStringLiteral("standard.fr3"));
    tables.cdsJob.setBoolean(QStringLiteral("promoterDoBarcode"), true);
    tables.cdsJob.setBoolean(QStringLiteral("promoterDoBarcode2D"), qr);
    tables.cdsJob.post();
    tables.cdsAddress.append();
    tables.cdsAddress.setText(QStringLiteral("job_id"), id);
    tables.cdsAddress.post();
    for (const TicketRow& t : tickets) {
        tables.cdsTicket.append();
        tables.cdsTicket.setText(QStringLiteral("job_id"), id);
        tables.cdsTicket.setText(QStringLiteral("transactionETicketRef"), t.reference);
        tables.cdsTicket.setText(QStringLiteral("eventTitle"),
                                 QStringLiteral("The Winter Concert"));
        tables.cdsTicket.setText(QStringLiteral("venueName"), QStringLiteral("Town Hall"));
        tables.cdsTicket.setText(QStringLiteral("venueAdd"),
                                 QStringLiteral("Market Street, Springfield"));
        tables.cdsTicket.setText(QStringLiteral("performanceDate"),
                                 QStringLiteral("Saturday 14 June 2025"));
        tables.cdsTicket.setText(QStringLiteral("performanceStartTime"), QStringLiteral("7:30 PM"));
        tables.cdsTicket.setText(QStringLiteral("seatingSectionDescription"),
                                 QStringLiteral("Stalls"));
        tables.cdsTicket.setText(QStringLiteral("seatingSeatBookedDescription"),
                                 QStringLiteral("Adult"));
        tables.cdsTicket.setText(QStringLiteral("seatingSeatBookedSeatRef"), t.seat);
        if (qr)
            tables.cdsTicket.setPicture(QStringLiteral("QRCode"), makeQrImage(t.reference));
        tables.cdsTicket.post();
    }
}

class PrintThroughCups : public testing::Test
{
protected:
    // One scheduler for every suite of this program: the CUPS library reads CUPS_SERVER once.
    static void SetUpTestSuite()
    {
        if (!s_cups)
            s_cups = std::make_unique<CupsSandbox>(QStringList{kQueue});
    }

    void SetUp() override
    {
        // Only a developer's unprivileged run may go without; as root a scheduler that does not
        // start is a failure.
        if (!s_cups->isRunning() && geteuid() != 0)
            GTEST_SKIP() << s_cups->errorString().toStdString();
        ASSERT_TRUE(s_cups->isRunning()) << s_cups->errorString().toStdString();
        m_jobsBefore = static_cast<int>(s_cups->jobs(kQueue).size());
    }

    // The one document the test's print produced.
    QString awaitDocument()
    {
        const QStringList jobs = s_cups->waitForJobs(kQueue, m_jobsBefore + 1);
        if (jobs.size() != m_jobsBefore + 1)
            return QString();
        return jobs.last();
    }

public:
    static void dropCups() { s_cups.reset(); }

protected:
    static std::unique_ptr<CupsSandbox> s_cups;
    int m_jobsBefore = 0;
};

std::unique_ptr<CupsSandbox> PrintThroughCups::s_cups;

// Ends the scheduler after the last suite, while the application still runs.
class CupsEnvironment : public testing::Environment
{
public:
    void TearDown() override { PrintThroughCups::dropCups(); }
};
testing::Environment* const kCupsEnvironment =
    testing::AddGlobalTestEnvironment(new CupsEnvironment);

// The test ticket through the standard template: one ticket page with the QR picture, the
// address and sundry pages hidden.
TEST_F(PrintThroughCups, TestTicketArrivesAsOneTicketPage)
{
    JobTables tables;
    JobTablesUse use(tables);
    fillTestTicketRows(tables, QStringLiteral("Box Office Printer"),
                       QStringLiteral("Standard Ticket"),
                       QDateTime(QDate(2025, 6, 14), QTime(14, 5)));
    tables.first();

    Report report;
    showTicketPageOnly(report, tables);
    report.findObject(QStringLiteral("QRCode"))->visible = true;
    report.findObject(QStringLiteral("barcodeTransactionETicketRef"))->visible = false;
    report.prepareReport();
    report.print();

    const QString pdf = awaitDocument();
    ASSERT_FALSE(pdf.isEmpty()) << "no job arrived on the queue";
    const std::vector<PdfPage> pages = readBack(pdf);
    ASSERT_EQ(pages.size(), 1u);
    expectTicketPaper(pages[0]);
    const QString text = simplified(pages[0].text);
    // The reference with spaces, set letter by letter.
    EXPECT_TRUE(squeezed(text).contains(QLatin1String("X88XXX/1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Box Office Printer"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Standard Ticket"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Saturday 14 June 2025 at 2:05 PM")))
        << text.toStdString();
    EXPECT_TRUE(squeezed(text).contains(QLatin1String("poweredby"))) << text.toStdString();
    // The stored QR picture is read back; no Code 39 is printed beside it.
    ASSERT_EQ(pages[0].codes.size(), 1) << pages[0].codes.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(pages[0].codes[0].startsWith(QLatin1String("QR-Code:")));
}

// A booking of three tickets with one-dimensional codes: one page per ticket, each carrying
// its own reference in Code 39.
TEST_F(PrintThroughCups, EachTicketOnItsOwnPageWithItsBarcode)
{
    JobTables tables;
    JobTablesUse use(tables);
    fillJob(tables, 7,
            {{QStringLiteral("A12BCD/1"), QStringLiteral("C12")},
             {QStringLiteral("A12BCD/2"), QStringLiteral("C13")},
             {QStringLiteral("A12BCD/3"), QStringLiteral("C14")}},
            false);
    tables.first();

    Report report;
    showTicketPageOnly(report, tables);
    report.findObject(QStringLiteral("QRCode"))->visible = false;
    report.prepareReport();
    report.print();

    const QString pdf = awaitDocument();
    ASSERT_FALSE(pdf.isEmpty()) << "no job arrived on the queue";
    const std::vector<PdfPage> pages = readBack(pdf);
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expectTicketPaper(pages[i]);
        const QString reference = QStringLiteral("A12BCD/%1").arg(i + 1);
        EXPECT_EQ(pages[i].codes, QStringList{QStringLiteral("CODE-39:") + reference});
        const QString text = simplified(pages[i].text);
        EXPECT_TRUE(text.contains(QStringLiteral("Stalls C%1").arg(12 + i))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("The Winter Concert"))) << text.toStdString();
    }
}

// The same job with QR codes: the picture bound to the ticket's QR column is what prints.
TEST_F(PrintThroughCups, QrPictureFromTheTicketRow)
{
    JobTables tables;
    JobTablesUse use(tables);
    fillJob(tables, 9, {{QStringLiteral("Q77RST/1"), QStringLiteral("D1")}}, true);
    tables.first();

    Report report;
    showTicketPageOnly(report, tables);
    report.findObject(QStringLiteral("barcodeTransactionETicketRef"))->visible = false;
    report.prepareReport();
    report.print();

    const QString pdf = awaitDocument();
    ASSERT_FALSE(pdf.isEmpty()) << "no job arrived on the queue";
    const std::vector<PdfPage> pages = readBack(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].codes, QStringList{QStringLiteral("QR-Code:Q77RST/1")});
}

// Copies asked for by the template reach the printer, and the job carries the whole ticket
// each time.
TEST_F(PrintThroughCups, CopiesReachThePrinter)
{
    JobTables tables;
    JobTablesUse use(tables);
    fillJob(tables, 3, {{QStringLiteral("K11LMN/1"), QStringLiteral("A1")}}, false);
    tables.first();

    Report report;
    showTicketPageOnly(report, tables);
    report.printOptions().copies = 2;
    report.findObject(QStringLiteral("QRCode"))->visible = false;
    report.prepareReport();
    report.print();

    const QString pdf = awaitDocument();
    ASSERT_FALSE(pdf.isEmpty()) << "no job arrived on the queue";
    const std::vector<PdfPage> pages = readBack(pdf);
    ASSERT_FALSE(pages.empty());
    const int copiesAsked = s_cups->jobInfo(pdf).value(QStringLiteral("copies")).toInt();
    // Qt either asks CUPS for the copies or puts them into the document itself.
    EXPECT_EQ(copiesAsked * static_cast<int>(pages.size()), 2);
    for (const PdfPage& page : pages)
        EXPECT_EQ(page.codes, QStringList{QStringLiteral("CODE-39:K11LMN/1")});
}

// A printer CUPS does not know is an error that names it; nothing is printed anywhere.
TEST_F(PrintThroughCups, UnknownPrinterIsAnErrorNamingIt)
{
    JobTables tables;
    JobTablesUse use(tables);
    fillJob(tables, 4, {{QStringLiteral("Z99ZZZ/1"), QStringLiteral("B2")}}, false);
    tables.first();

    Report report;
    report.loadFromFile(standardTemplate());
    JobPrinter::bindDatasets(report, tables);
    report.printOptions().printer = QStringLiteral("No Such Printer");
    tables.setJobFilters(true);
    report.prepareReport();
    const CupsQueue::JobList before = CupsQueue::jobs(QString());
    ASSERT_TRUE(before.error.isEmpty()) << before.error.toStdString();
    try {
        report.print();
        FAIL() << "printing on an unknown printer succeeded";
    } catch (const ReportError& error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("No Such Printer")))
            << error.message().toStdString();
    }
    // Nothing reaches a printer but through a CUPS job: none was made on any queue.
    EXPECT_EQ(CupsQueue::jobs(QString()).jobs.size(), before.jobs.size());
    EXPECT_EQ(s_cups->jobs(kQueue).size(), m_jobsBefore);
}

// Driverless printers (the IPP Everywhere simulator behind a queue made with -m everywhere):
// each ticket goes on paper the printer lists, the job completes at the printer, and what the
// printer received still carries readable codes.
class PrintDriverless : public PrintThroughCups
{
protected:
    // Prints one booking of one ticket through the program's print step on `queue`.
    PrintedJob printBooking(const QString& queue, int jobId, const QString& reference, bool qr)
    {
        JobTables tables;
        JobTablesUse use(tables);
        fillJob(tables, jobId, {{reference, QStringLiteral("C1")}}, qr);
        tables.first();
        Report report;
        showTicketPageOnly(report, tables);
        report
            .findObject(qr ? QStringLiteral("barcodeTransactionETicketRef")
                           : QStringLiteral("QRCode"))
            ->visible = false;
        report.prepareReport();
        return printPreparedReport(
            report, queue, reference,
            QStringLiteral("printServer job %1 %2").arg(jobId).arg(reference));
    }

    static CupsQueue::Job awaitEnd(const QString& queue, int jobId)
    {
        return CupsSandbox::awaitJobEnd(queue, jobId, 120000);
    }

    bool addPrinter(const QString& queue, const QStringList& media)
    {
        if (s_cups->printerMedia(queue) == media)
            return true;
        return s_cups->addDriverlessPrinter(queue, media);
    }
};

struct DriverlessCase
{
    const char* name;
    QStringList media; // as the printer lists them
    QString chosen;    // as the queue CUPS made for it names the size
    QSizeF paperMm;
    bool scaled;
    bool qr;
};

class PrintDriverlessMedia : public PrintDriverless,
                             public testing::WithParamInterface<DriverlessCase>
{
};

TEST_P(PrintDriverlessMedia, TheTicketCompletesOnListedPaperWithReadableCodes)
{
    const DriverlessCase& c = GetParam();
    const QString queue = QString::fromLatin1(c.name).toLower();
    ASSERT_TRUE(addPrinter(queue, c.media)) << s_cups->errorString().toStdString();
    const QString reference = c.qr ? QStringLiteral("Q77RST/1") : QStringLiteral("B34EFG/12");
    const int before = static_cast<int>(s_cups->received(queue).size());

    const PrintedJob printed = printBooking(queue, 21, reference, c.qr);
    ASSERT_GT(printed.cupsJobId, 0);
    EXPECT_EQ(printed.printer, queue);
    EXPECT_TRUE(printed.media.startsWith(c.chosen + u' ')) << printed.media.toStdString();
    EXPECT_EQ(printed.mediaMismatch, c.scaled);
    EXPECT_EQ(printed.media.contains(QLatin1String("scaled to fit")), c.scaled)
        << printed.media.toStdString();

    const CupsQueue::Job job = awaitEnd(queue, printed.cupsJobId);
    EXPECT_EQ(job.stage, CupsQueue::Job::Stage::Completed)
        << job.reasons.toStdString() << ' ' << job.message.toStdString();
    const QStringList received = s_cups->waitForReceived(queue, before + 1);
    ASSERT_EQ(received.size(), before + 1);
    const std::vector<PdfPage> pages = readBack(received.last());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].sizeMm.width(), c.paperMm.width(), 0.5);
    EXPECT_NEAR(pages[0].sizeMm.height(), c.paperMm.height(), 0.5);
    EXPECT_EQ(
        pages[0].codes,
        QStringList{(c.qr ? QStringLiteral("QR-Code:") : QStringLiteral("CODE-39:")) + reference});
}

INSTANTIATE_TEST_SUITE_P(
    Printers, PrintDriverlessMedia,
    testing::Values(DriverlessCase{"Index",
                                   {u"na_index-4x6_4x6in"_qs, u"iso_a4_210x297mm"_qs},
                                   u"na_index-4x6_4x6in"_qs,
                                   {101.6, 152.4},
                                   true,
                                   true},
                    DriverlessCase{"IndexBarcode",
                                   {u"na_index-4x6_4x6in"_qs, u"iso_a4_210x297mm"_qs},
                                   u"na_index-4x6_4x6in"_qs,
                                   {101.6, 152.4},
                                   true,
                                   false},
                    // A size outside the PWG table: the queue lists it as a custom size
                    // of its own, which is the page's.
                    DriverlessCase{"Tickets",
                                   {u"om_ticket_62x106mm"_qs, u"na_index-4x6_4x6in"_qs},
                                   u"custom_62x106mm_62x106mm"_qs,
                                   {62, 106},
                                   false,
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Whoever sets up a printer tries it with the test ticket: the message and the log name the
// paper chosen and that the ticket was scaled onto it.
TEST_F(PrintDriverless, TheTestTicketAndTheLogNameThePaperChosen)
{
    const QString queue = QStringLiteral("trial");
    ASSERT_TRUE(addPrinter(queue, {u"na_index-4x6_4x6in"_qs}))
        << s_cups->errorString().toStdString();
    resetDataFolder();
    createDataFolders();
    appSetting().printer = queue;
    appSetting().templateFile = QStringLiteral("standard.fr3");
    const int before = static_cast<int>(s_cups->received(queue).size());

    JobTables tables;
    Report report;
    PrintBusy busy;
    JobPrinter printer{report, [](const QString& name) {
                           QFile::copy(standardTemplate(), templatesFolder() + u'/' + name);
                       }};
    TestTicket testTicket{printer, tables, busy};
    RecordingScreen screen;
    testTicket.printAndReport(screen, QStringLiteral("Box Office Printer"),
                              QStringLiteral("Standard Ticket"));

    const QString paper = QStringLiteral("na_index-4x6_4x6in (101.6 x 152.4 mm) for the "
                                         "template's 62 x 106 mm page, scaled to fit (144 %)");
    EXPECT_EQ(
        screen.told,
        QStringList{u"A test ticket was sent to the printer.\n\nIt prints on "_qs + paper + u'.'});
    EXPECT_EQ(logLinesEqual(u"Ticket printer trial: printing on media "_qs + paper), 1)
        << logMessages().join(u'\n').toStdString();
    const PrintedJob& printed = testTicket.lastPrinted();
    ASSERT_GT(printed.cupsJobId, 0);
    EXPECT_TRUE(printed.mediaMismatch);
    EXPECT_EQ(awaitEnd(queue, printed.cupsJobId).stage, CupsQueue::Job::Stage::Completed);
    const QStringList received = s_cups->waitForReceived(queue, before + 1);
    ASSERT_EQ(received.size(), before + 1);
    const std::vector<PdfPage> pages = readBack(received.last());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].sizeMm.width(), 101.6, 0.5);
    EXPECT_EQ(pages[0].codes, QStringList{QStringLiteral("QR-Code:X88XXX/1")});
}

// A raw queue lists no media: it is asked for none and gets the template's page as it is.
TEST_F(PrintDriverless, ARawQueueGetsThePageAsItIs)
{
    const PrintedJob printed = printBooking(kQueue, 22, QStringLiteral("R22RAW/1"), true);
    ASSERT_GT(printed.cupsJobId, 0);
    EXPECT_TRUE(printed.media.isEmpty()) << printed.media.toStdString();
    const QString pdf = awaitDocument();
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_FALSE(s_cups->jobInfo(pdf).value(QStringLiteral("options")).contains(u"media="_qs));
    const std::vector<PdfPage> pages = readBack(pdf);
    ASSERT_EQ(pages.size(), 1u);
    expectTicketPaper(pages[0]);
    EXPECT_EQ(pages[0].codes, QStringList{QStringLiteral("QR-Code:R22RAW/1")});
}

// The printer is switched off after the first booking and on again later: every booking
// reaches it once, its codes readable.
TEST_F(PrintDriverless, APrinterThatGoesAwayAndComesBackGetsEachBookingOnce)
{
    const QString queue = QStringLiteral("away");
    ASSERT_TRUE(addPrinter(queue, {u"na_index-4x6_4x6in"_qs}))
        << s_cups->errorString().toStdString();
    const QStringList references{u"W1AAAA/1"_qs, u"W2BBBB/1"_qs, u"W3CCCC/1"_qs};
    std::vector<int> jobs;
    jobs.push_back(printBooking(queue, 41, references[0], true).cupsJobId);
    EXPECT_EQ(awaitEnd(queue, jobs[0]).stage, CupsQueue::Job::Stage::Completed);
    ASSERT_TRUE(s_cups->stopDriverlessPrinter(queue));
    jobs.push_back(printBooking(queue, 42, references[1], true).cupsJobId);
    jobs.push_back(printBooking(queue, 43, references[2], false).cupsJobId);
    QThread::msleep(1500);
    {
        const CupsQueue::JobList list = CupsQueue::jobs(queue);
        ASSERT_TRUE(list.error.isEmpty()) << list.error.toStdString();
        ASSERT_NE(list.find(jobs[1]), nullptr);
        EXPECT_FALSE(list.find(jobs[1])->ended());
    }
    ASSERT_TRUE(s_cups->restartDriverlessPrinter(queue)) << s_cups->errorString().toStdString();
    for (int job : jobs) {
        ASSERT_GT(job, 0);
        EXPECT_EQ(awaitEnd(queue, job).stage, CupsQueue::Job::Stage::Completed);
    }

    const QStringList received = s_cups->waitForReceived(queue, 3);
    ASSERT_EQ(received.size(), 3) << received.join(u' ').toStdString();
    QStringList codes;
    for (const QString& document : received) {
        const std::vector<PdfPage> pages = readBack(document);
        ASSERT_EQ(pages.size(), 1u) << document.toStdString();
        codes += pages[0].codes;
    }
    EXPECT_EQ(codes, (QStringList{u"QR-Code:W1AAAA/1"_qs, u"QR-Code:W2BBBB/1"_qs,
                                  u"CODE-39:W3CCCC/1"_qs}));
}

} // namespace
