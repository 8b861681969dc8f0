/*
 * Checks how JobPrinter turns reply jobs into PDFs through a ticket template, using the PDF file
 * printer and a fixed clock so output names and logs are the same on every run. The fixture's
 * print() parses a JSON reply, loads it into JobTables and prints every job while a JobTablesUse
 * holds the tables open. printReplyJob() prints one job item on its own. The printer asks for each
 * template through fetch(), which records the name and copies the project's file into the
 * Templates folder. The tests look at the log, the file names, the PDF pages, the objects laid
 * out, and the errors raised when a template, a print dialog or the disk fails.
 */
#include "tickets/JobPrinter.h"

#include "FixedClock.h"
#include "PrintedDocument.h"
#include "RecordingScreen.h"
#include "ScriptedTransport.h"
#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/JsonValue.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "tickets/JobTables.h"
#include "tickets/PrinterJobs.h"
#include "tickets/PrinterList.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TicketsError.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace {

// Prefers the project's templates folder and otherwise uses the fixtures folder. A name found in
// neither still gives a fixtures path, which then does not exist, so fetch() copies nothing and
// the missing-template case can be reached.
QString sourceTemplate(const QString& name)
{
    const QString inProject = QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/") + name;
    if (QFile::exists(inProject))
        return inProject;
    return QStringLiteral(PRINTSERVER_FIXTURES "/printloop/") + name;
}

class JobPrinterTest : public ::testing::Test
{
protected:
    // The data folder is reset before the folders are created, so every test starts with empty
    // Templates and Output folders.
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
        ProgramSettings& s = appSetting();
        s.printer = pdfFilePrinterName();
        s.templateFile = u"standard.fr3"_qs;
        s.includeAddress = true;
        s.includeReceipt = false;
        // The printer reads this fixed time, so the time stamp in every PDF name is the same from
        // run to run.
        Clock::setCurrent(&clock);
    }
    // The clock is a fixture member, so it is unhooked here before the fixture and its clock are
    // destroyed.
    void TearDown() override { Clock::setCurrent(nullptr); }

    // The content host: copies the project's template into the Templates folder when missing.
    void fetch(const QString& name)
    {
        // The name is recorded before any copy, so a template that exists nowhere is still counted
        // as fetched.
        fetched.append(name);
        const QString target = templatesFolder() + u'/' + name;
        // A file already in Templates is left as it is, so a test can put its own template there
        // before printing.
        if (!QFile::exists(target) && QFile::exists(sourceTemplate(name)))
            QFile::copy(sourceTemplate(name), target);
    }

    void print(const QByteArray& reply)
    {
        // The use ends when print() returns or throws, so two print() calls in a row each get
        // freshly opened tables.
        const JobTablesUse use(tables);
        // Settings are read again on every call, so a setting a test changes before print()
        // applies to that print.
        ReplyLoader::loadPrintJobs(JsonValue::parse(QByteArrayView(reply)),
                                   ReplySettings::from(appSetting()), tables);
        printer.printJobs(tables);
    }

    // The pages and objects of the last job laid out.
    QStringList preparedPageNames() const
    {
        // Gives one entry per prepared page, so a page laid out once per ticket appears once for
        // each ticket.
        QStringList names;
        for (const PreparedPage& page : report.preparedPages())
            names.append(page.pageName);
        return names;
    }
    std::optional<PreparedObject> preparedObject(const QString& name) const
    {
        // Takes the first object whose name matches without regard to case, across all pages in
        // order. It returns nullopt when the template laid out no such object.
        for (const PreparedPage& page : report.preparedPages()) {
            for (const PreparedObject& object : page.objects) {
                if (object.object.name.compare(name, Qt::CaseInsensitive) == 0)
                    return object;
            }
        }
        return std::nullopt;
    }

    FixedClock clock;
    JobTables tables;
    Report report;
    QStringList fetched;
    // Members are built in declaration order, so report and fetched exist before the printer takes
    // the report or calls fetch().
    JobPrinter printer{report, [this](const QString& name) { fetch(name); }};
};

// Job 12 asks for an address page and QR codes and has two tickets and a sundry item. Job 15 has
// no address page and one ticket that gets a plain barcode. The surname's doubled apostrophe is
// expected on the page as a single one.
const QByteArray kTwoJobs = R"({"job":[
  {"job_id":"12","includeAddress":"Y","promoterDoBarcode2D":"Y",
   "contactFirstname":"Ann","contactSurname":"O''Brien","contactAdd1":"1 High Street",
   "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0",
   "ticket":[{"transactionETicketRef":"A12BCD/1","eventTitle":"Hamlet","venueName":"Globe"},
             {"transactionETicketRef":"A12BCD/2","eventTitle":"Hamlet","venueName":"Globe"}],
   "sundry":[{"transactionETicketRef":"A12BCD/1","eventTitle":"Hamlet",
              "sundryDescription":"Programme"}]},
  {"job_id":"15","includeAddress":"N","promoterDoBarcode2D":"N",
   "priceCategoryShowPrice":"0","priceCategoryDoLineBreak":"0",
   "ticket":[{"transactionETicketRef":"B34EFG/12","eventTitle":"Macbeth","venueName":"Rose"}]}
]})";

// Each job fetches the template and logs found, prepare and print in job order. Each file is named
// by the clock's time stamp, the booking reference (the ticket reference up to its slash, e.g.
// A12BCD from A12BCD/1) and the job id.
TEST_F(JobPrinterTest, PrintsEveryJobThroughItsTemplateAsAPdfNamedByItsBooking)
{
    print(kTwoJobs);

    const QString templatePath = templatesFolder() + u"/standard.fr3"_qs;
    EXPECT_EQ(
        logMessages(),
        (QStringList{u"Ticket template found: "_qs + templatePath,
                     u"Ticket template prepare: A12BCD"_qs, u"Ticket template print: A12BCD"_qs,
                     u"Ticket template found: "_qs + templatePath,
                     u"Ticket template prepare: B34EFG"_qs, u"Ticket template print: B34EFG"_qs}));
    EXPECT_EQ(fetched, (QStringList{u"standard.fr3"_qs, u"standard.fr3"_qs}));

    const QStringList pdfs = pdfsIn(outputFolder());
    ASSERT_EQ(pdfs.size(), 2) << pdfs.join(u' ').toStdString();
    EXPECT_EQ(QFileInfo(pdfs[0]).fileName(), u"2026-12-13_101502_A12BCD_job12.pdf"_qs);
    EXPECT_EQ(QFileInfo(pdfs[1]).fileName(), u"2026-12-13_101502_B34EFG_job15.pdf"_qs);

    // Job 12: address page, two tickets with QR codes, the sundry page.
    const std::vector<PrintedPage> first = readPrintedDocument(pdfs[0]);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_TRUE(first[0].text.contains(u"O'Brien"_qs)) << first[0].text.toStdString();
    EXPECT_TRUE(first[0].text.contains(u"1 High Street"_qs)) << first[0].text.toStdString();
    EXPECT_TRUE(first[1].text.contains(u"Hamlet"_qs)) << first[1].text.toStdString();
    EXPECT_EQ(first[1].codes, QStringList{u"QR-Code:A12BCD/1"_qs});
    EXPECT_EQ(first[2].codes, QStringList{u"QR-Code:A12BCD/2"_qs});
    EXPECT_TRUE(first[3].text.contains(u"Programme"_qs)) << first[3].text.toStdString();

    // Job 15: no address page (the job says "N"), one ticket with its Code 39 barcode.
    const std::vector<PrintedPage> second = readPrintedDocument(pdfs[1]);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].text.contains(u"Macbeth"_qs)) << second[0].text.toStdString();
    EXPECT_EQ(second[0].codes, QStringList{u"CODE-39:B34EFG/12"_qs});
}

// Both prints happen at the same fixed time and give the same name, so the second file gets "-2"
// and the first file stays.
TEST_F(JobPrinterTest, APdfNeverReplacesAnEarlierOne)
{
    print(R"({"job":[{"job_id":"1","ticket":[{"transactionETicketRef":"A12BCD"}],
              "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"}]})");
    print(R"({"job":[{"job_id":"1","ticket":[{"transactionETicketRef":"A12BCD"}],
              "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"}]})");
    QStringList names;
    for (const QString& pdf : pdfsIn(outputFolder()))
        names.append(QFileInfo(pdf).fileName());
    EXPECT_EQ(names, (QStringList{u"2026-12-13_101502_A12BCD_job1-2.pdf"_qs,
                                  u"2026-12-13_101502_A12BCD_job1.pdf"_qs}));
    // After a crash the file of a job is found by its job id and the time in its name.
    EXPECT_TRUE(names.contains(
        QFileInfo(findPdfOutput(u"1"_qs, QDateTime(QDate(2026, 12, 13), QTime(10, 15, 2))))
            .fileName()));
    // findPdfOutput matches on the time in the name, so one second later it finds nothing for job
    // 1.
    EXPECT_TRUE(findPdfOutput(u"1"_qs, QDateTime(QDate(2026, 12, 13), QTime(10, 15, 3))).isEmpty());
    EXPECT_TRUE(findPdfOutput(u"11"_qs, QDateTime(QDate(2026, 12, 13), QTime(10, 0))).isEmpty());
}

// Each of the six characters in "../" twice becomes "_", after the one "_" that separates it from
// the time stamp: 1 + 6 = 7 underscores before "etc", with no folder step left. With an empty
// reference the name is only the time stamp.
TEST(PdfOutputPath, KeepsTheReferenceFromSteeringThePath)
{
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 15, 2));
    EXPECT_EQ(pdfOutputPath(u"/out"_qs, when, u"../../etc"_qs),
              u"/out/2026-12-13_101502_______etc.pdf"_qs);
    EXPECT_EQ(pdfOutputPath(u"/out"_qs, when, QString()), u"/out/2026-12-13_101502.pdf"_qs);
}

// doBarcode and doBarcode2D are the job's flags. qrShown and barcodeShown say which object should
// be laid out. zoom is the barcode zoom expected, checked only when a barcode is shown.
struct CodesCase
{
    const char* name;
    const char* templateFile;
    const char* doBarcode;
    const char* doBarcode2D;
    const char* reference;
    bool qrShown;
    bool barcodeShown;
    double zoom;
};

class JobPrinterCodes : public JobPrinterTest, public ::testing::WithParamInterface<CodesCase>
{
};

// The job has two tickets and the case sets the first one's reference. The barcode found is the
// first match, so its zoom follows that reference and not "XYZ".
TEST_P(JobPrinterCodes, ShowTheCodeTheJobAsksForWithItsZoom)
{
    const CodesCase& c = GetParam();
    appSetting().templateFile = QString::fromUtf8(c.templateFile);
    print(QStringLiteral(R"({"job":[{"job_id":"7","promoterDoBarcode":"%1",
        "promoterDoBarcode2D":"%2","priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0",
        "ticket":[{"transactionETicketRef":"%3"},{"transactionETicketRef":"XYZ"}]}]})")
              .arg(QString::fromUtf8(c.doBarcode), QString::fromUtf8(c.doBarcode2D),
                   QString::fromUtf8(c.reference))
              .toUtf8());
    const auto qr = preparedObject(u"QRCode"_qs);
    const auto barcode = preparedObject(u"barcodeTransactionETicketRef"_qs);
    EXPECT_EQ(qr.has_value(), c.qrShown);
    ASSERT_EQ(barcode.has_value(), c.barcodeShown);
    if (barcode) {
        EXPECT_DOUBLE_EQ(barcode->object.zoom(), c.zoom);
    }
}

// Read from the cases: with doBarcode "N" neither code is shown even if the 2D flag is "Y". Empty
// flags give a barcode. With a 2D flag of "N", "A12BCD" (no slash) gets 1.5, the 9- and
// 10-character references get 1.15, and the 8-character "A12BCD/1" keeps 1.4. A template with no
// QR object falls back to the barcode.
INSTANTIATE_TEST_SUITE_P(
    Jobs, JobPrinterCodes,
    ::testing::Values(
        CodesCase{"NoCodes", "standard.fr3", "N", "Y", "A12BCD/1", false, false, 0},
        CodesCase{"QrCode", "standard.fr3", "Y", "Y", "A12BCD/1", true, false, 0},
        CodesCase{"MissingFlagMeansBarcode", "standard.fr3", "", "", "A12BCD", false, true, 1.5},
        CodesCase{"ReferenceWithoutSlash", "standard.fr3", "Y", "N", "A12BCD", false, true, 1.5},
        CodesCase{"NineCharacters", "standard.fr3", "Y", "N", "A12BCD/12", false, true, 1.15},
        CodesCase{"TenCharacters", "standard.fr3", "Y", "N", "A12BCD/123", false, true, 1.15},
        CodesCase{"EightCharactersKeepTheTemplatesZoom", "standard.fr3", "Y", "N", "A12BCD/1",
                  false, true, 1.4},
        CodesCase{"QrWantedButTheTemplateHasNone", "standard-no-qrcode.fr3", "Y", "Y", "A12BCD/12",
                  false, true, 1.15}),
    [](const auto& info) { return std::string(info.param.name); });

// job is a JSON fragment spliced into the job object. referenceLine is what the log shows after
// "Ticket template prepare: ", which is empty for a job without tickets.
struct PagesCase
{
    const char* name;
    bool includeReceipt; // the setting
    QByteArray job;      // the job's own keys
    const char* templateFile;
    QStringList pages;
    QString referenceLine;
};

class JobPrinterPages : public JobPrinterTest, public ::testing::WithParamInterface<PagesCase>
{
};

// Runs of equal page names are collapsed, so a ticket page repeated for each ticket counts once.
// The receipt memo is expected only when the setting is on and the address page was laid out.
TEST_P(JobPrinterPages, ShowThePagesTheJobHasContentFor)
{
    const PagesCase& c = GetParam();
    appSetting().includeReceipt = c.includeReceipt;
    appSetting().templateFile = QString::fromUtf8(c.templateFile);
    // The prefix ends after a key-value pair with its trailing comma, so each fragment must start
    // with a key and must not end with a comma.
    print(QByteArray(R"({"job":[{"job_id":"3","priceCategoryShowPrice":"1",
                        "priceCategoryDoLineBreak":"0",)") +
          c.job + "}]}");
    QStringList distinct;
    for (const QString& name : preparedPageNames()) {
        if (distinct.isEmpty() || distinct.last() != name)
            distinct.append(name);
    }
    EXPECT_EQ(distinct, c.pages);
    EXPECT_TRUE(logMessages().contains(u"Ticket template prepare: "_qs + c.referenceLine));
    EXPECT_EQ(preparedObject(u"mmoReceipt"_qs).has_value(),
              c.includeReceipt && c.pages.contains(u"pageAddress"_qs));
}

const char kTicket[] = R"("ticket":[{"transactionETicketRef":"A12BCD/1","eventTitle":"Hamlet"}])";
const char kSundry[] = R"("sundry":[{"sundryDescription":"Programme"}])";

// From the cases: an address page needs includeAddress "Y" and some contact data, and the receipt
// setting brings the first page even with "N". A job without tickets logs an empty reference. The
// two-page template has no page for sundry items.
INSTANTIATE_TEST_SUITE_P(
    Jobs, JobPrinterPages,
    ::testing::Values(
        PagesCase{"AddressWithContact",
                  false,
                  R"("includeAddress":"Y","contactSurname":"Smith",
                     "ticket":[{"transactionETicketRef":"A12BCD/1"}])",
                  "standard.fr3",
                  {u"pageAddress"_qs, u"pageTicket"_qs},
                  u"A12BCD"_qs},
        PagesCase{"AddressWithoutContact",
                  false,
                  R"("includeAddress":"Y","ticket":[{"transactionETicketRef":"A12BCD/1"}])",
                  "standard.fr3",
                  {u"pageTicket"_qs},
                  u"A12BCD"_qs},
        PagesCase{"ReceiptAlwaysShowsTheFirstPage",
                  true,
                  R"("includeAddress":"N","ticket":[{"transactionETicketRef":"A12BCD/1"}])",
                  "standard.fr3",
                  {u"pageAddress"_qs, u"pageTicket"_qs},
                  u"A12BCD"_qs},
        PagesCase{"NoTickets",
                  false,
                  R"("includeAddress":"N",)" + QByteArray(kSundry),
                  "standard.fr3",
                  {u"pageSundry"_qs},
                  QString()},
        PagesCase{"TicketsAndSundry",
                  false,
                  R"("includeAddress":"N",)" + QByteArray(kTicket) + "," + kSundry,
                  "standard.fr3",
                  {u"pageTicket"_qs, u"pageSundry"_qs},
                  u"A12BCD"_qs},
        PagesCase{"TwoPageTemplateIgnoresSundry",
                  false,
                  R"("includeAddress":"N",)" + QByteArray(kTicket) + "," + kSundry,
                  "standard-two-pages.fr3",
                  {u"pageTicket"_qs},
                  u"A12BCD"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

// The second job has neither contact data nor tickets, so no file is written for it. Its print is
// still logged and the run goes on. The prepared pages are those of that last, empty job.
TEST_F(JobPrinterTest, TwoJobsDecideTheirAddressPageEachForItself)
{
    print(R"({"job":[
        {"job_id":"1","includeAddress":"Y","contactFirstname":"Ann"},
        {"job_id":"2","includeAddress":"Y"}]})");
    // The first job prints its address page; the second has nothing to show, so nothing is
    // printed for it and the run goes on.
    const QStringList pdfs = pdfsIn(outputFolder());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_EQ(QFileInfo(pdfs[0]).fileName(), u"2026-12-13_101502_job1.pdf"_qs);
    EXPECT_EQ(pdfPageCount(pdfs[0]), 1);
    EXPECT_TRUE(readPrintedDocument(pdfs[0])[0].text.contains(u"Ann"_qs));
    EXPECT_EQ(preparedPageNames(), QStringList());
    EXPECT_EQ(logMessages().filter(u"Ticket template print: "_qs).size(), 2);
}

// Three checks show the failure stops the whole run: the error carries the full path, it is logged
// once, and only one fetch happened, so job 15 was never reached.
TEST_F(JobPrinterTest, AMissingTemplateStopsThePrintingWithAnError)
{
    appSetting().templateFile = u"nowhere.fr3"_qs;
    try {
        print(kTwoJobs);
        FAIL() << "printed without a template";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(),
                  u"Ticket template not found: "_qs + templatesFolder() + u"/nowhere.fr3"_qs);
    }
    EXPECT_EQ(logMessages(), QStringList{u"Ticket template not found: "_qs + templatesFolder() +
                                         u"/nowhere.fr3"_qs});
    EXPECT_EQ(fetched, QStringList{u"nowhere.fr3"_qs}); // the second job is not tried
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());
}

// The template loads but has a single report page, which the report layer refuses before any file
// is written.
TEST_F(JobPrinterTest, ATemplateWithOneReportPageIsAnError)
{
    appSetting().templateFile = u"one-page.fr3"_qs;
    EXPECT_THROW(print(kTwoJobs), ReportError);
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());
}

// An empty job list prints and logs nothing. A job's own "ticketTemplate" is checked for being a
// plain file name before fetch() is called, so nothing is fetched and only the refusal is logged.
TEST_F(JobPrinterTest, ATemplateNameWithAPathIsRefusedBeforeAnythingIsFetched)
{
    print(R"({"job":[]})");
    EXPECT_THROW(print(R"({"job":[{"job_id":"1","ticketTemplate":"../evil.fr3"}]})"), AppError);
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_EQ(logMessages(),
              QStringList{u"Ticket template refused (not a plain file name): ../evil.fr3"_qs});
}

// The file is copied into Templates first, so fetch() finds it in place and leaves it. A space
// does not make the name refused.
TEST_F(JobPrinterTest, ATemplateNameWithASpaceIsAPlainFileName)
{
    const QString name = u"box office.fr3"_qs;
    ASSERT_TRUE(QFile::copy(sourceTemplate(u"standard.fr3"_qs), templatesFolder() + u'/' + name));
    appSetting().templateFile = name;
    print(kTwoJobs);
    EXPECT_EQ(fetched, (QStringList{name, name}));
    EXPECT_EQ(pdfsIn(outputFolder()).size(), 2);
    EXPECT_TRUE(logMessages().filter(u"refused"_qs).isEmpty());
}

// The printer is a named printer rather than the PDF file printer, and this template asks for a
// print dialog. The handler returns false, which means cancelled. The dialog is shown once, the
// job raises TicketsError, and the tables are closed again.
TEST_F(JobPrinterTest, ACancelledPrintDialogIsNotAPrintedJob)
{
    appSetting().templateFile = u"asks-dialog.fr3"_qs;
    appSetting().printer = u"ticket-printer"_qs;
    int asked = 0;
    report.setPrintDialogHandler([&asked](QPrinter&) {
        ++asked;
        return false;
    });
    const JsonValue reply = JsonValue::parse(QByteArrayView(kTwoJobs));
    try {
        // printReplyJob takes the tables, one job item of the parsed reply and an index: here job
        // 15, the second item.
        printer.printReplyJob(tables, reply.member(u"job"_qs)->items()[1], 1);
        FAIL() << "a cancelled dialog counted as printed";
    } catch (const TicketsError& e) {
        EXPECT_EQ(e.message(), u"printing was cancelled in the print dialog"_qs);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(tables.isOpen());
}

// The error names the band and the data it is bound to, so the template can be fixed. No blank PDF
// is written.
TEST_F(JobPrinterTest, ABandBoundToDataTheProgramDoesNotHaveIsNotPrintedBlank)
{
    appSetting().templateFile = u"unbound-band.fr3"_qs;
    const JsonValue reply = JsonValue::parse(QByteArrayView(kTwoJobs));
    try {
        printer.printReplyJob(tables, reply.member(u"job"_qs)->items()[1], 1);
        FAIL() << "printed a band without its data";
    } catch (const TicketsError& e) {
        EXPECT_TRUE(e.message().contains(u"mdTicket (orders)"_qs)) << e.message().toStdString();
    }
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());
}

// The booking reference is taken from job 15's ticket, and spooledAs is the path of the one PDF
// written.
TEST_F(JobPrinterTest, OneReplyJobPrintsAloneAndSaysHowThePrinterTookIt)
{
    const JsonValue reply = JsonValue::parse(QByteArrayView(kTwoJobs));
    const JobPrinter::Printed printed =
        printer.printReplyJob(tables, reply.member(u"job"_qs)->items()[1], 1);
    EXPECT_EQ(printed.bookingReference, u"B34EFG"_qs);
    const QStringList pdfs = pdfsIn(outputFolder());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_EQ(printed.spooledAs, pdfs[0]);
    EXPECT_FALSE(tables.isOpen());
}

// For file output the job record carries the PDF printer's name, CUPS job id 0 and no media. Its
// file is the spooled path.
TEST_F(JobPrinterTest, APrintedPdfIsWholeAndNamesItsJobForTheJournal)
{
    const JsonValue reply = JsonValue::parse(QByteArrayView(kTwoJobs));
    const JobPrinter::Printed printed =
        printer.printReplyJob(tables, reply.member(u"job"_qs)->items()[0], 0);
    EXPECT_EQ(printed.job.printer, pdfFilePrinterName());
    EXPECT_EQ(printed.job.cupsJobId, 0);
    EXPECT_EQ(printed.job.file, printed.spooledAs);
    EXPECT_TRUE(printed.job.media.isEmpty());
    // Only the finished file is in the folder: no temporary name is left.
    EXPECT_EQ(QDir(outputFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(printed.job.file).fileName()});
    EXPECT_EQ(readPrintedDocument(printed.job.file).size(), 4u);
}

// The Output folder on a file system too small for a ticket: the write fails part way, the job
// does not count as printed, and no file, whole or cut short, is left behind.
TEST_F(JobPrinterTest, APdfCutShortByAFullDiskIsNotPrintedAndLeavesNothing)
{
    // Mounting needs root, so other users skip. A failed mount also skips, before any Unmount is
    // created.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QString folder = outputFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto mount = [](const QStringList& arguments) {
        QProcess process;
        process.start(u"mount"_qs, arguments);
        // Waits at most 10000 ms for the process and counts only a zero exit code as mounted.
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    if (!mount({u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, u"size=16k"_qs, u"tmpfs"_qs, folder}))
        GTEST_SKIP() << "this machine cannot mount a tmpfs";
    // The destructor unmounts the folder on every way out of the test, including the FAIL path and
    // failed assertions.
    struct Unmount
    {
        QString folder;
        ~Unmount() { QProcess::execute(u"umount"_qs, {folder}); }
    } unmount{folder};

    const JsonValue reply = JsonValue::parse(QByteArrayView(kTwoJobs));
    try {
        printer.printReplyJob(tables, reply.member(u"job"_qs)->items()[0], 0);
        FAIL() << "a PDF that did not fit on the disk counted as printed";
    } catch (const TicketsError& error) {
        EXPECT_TRUE(error.message().contains(u"could not be written"_qs))
            << error.message().toStdString();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(tables.isOpen());
}

// writeNewFile returns the path it wrote. A taken name gets "-2" before the extension, the first
// file keeps "first", and exactly two files remain.
TEST(WriteNewFile, NeverReplacesAFileOfThatName)
{
    const QString folder = dataFolder() + u"/write-new"_qs;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + u"/ticket.pdf"_qs;
    EXPECT_EQ(writeNewFile(path, "first"), path);
    EXPECT_EQ(writeNewFile(path, "second"), folder + u"/ticket-2.pdf"_qs);
    QFile first(path);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("first"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
