/*
 * Tests the test-ticket helpers: the date and time formatters, the fixed one-job test rows, the
 * stored QR picture, and printing a test ticket end to end. The print fixture resets the data
 * folder and sets the program settings so that output lands as a PDF in the output folder. Its
 * JobPrinter fetch callback records each template name asked for and copies the template from the
 * source tree when it exists there. TestTicket shares the printer, tables and busy flag with the
 * fixture, so each test can check afterwards that the tables closed and the busy flag cleared.
 */
#include "tickets/TestTicket.h"

#include "PrintedDocument.h"
#include "RecordingScreen.h"
#include "ScriptedTransport.h"
#include "TestDataFolder.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "report/Report.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrinterList.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct TimeCase
{
    QDateTime now;
    const char* date;
    const char* time;
    const char* sundryTime;
};

class TestTicketTimes : public ::testing::TestWithParam<TimeCase>
{
};

// There are three formats: a long date with a zero-padded day, a time with an unpadded hour and a
// space before AM/PM, and a sundry time padded to two digits with no space. Midnight and noon both
// use 12: for example, 00:30 gives "12:30 AM" and "12:30AM".
TEST_P(TestTicketTimes, WriteDatesAndTwelveHourTimes)
{
    const TimeCase& c = GetParam();
    EXPECT_EQ(testTicketDate(c.now), QString::fromUtf8(c.date));
    EXPECT_EQ(testTicketTime(c.now), QString::fromUtf8(c.time));
    EXPECT_EQ(testTicketSundryTime(c.now), QString::fromUtf8(c.sundryTime));
}

INSTANTIATE_TEST_SUITE_P(
    Times, TestTicketTimes,
    ::testing::Values(TimeCase{QDateTime(QDate(2025, 6, 14), QTime(14, 5)), "Saturday 14 June 2025",
                               "2:05 PM", "02:05PM"},
                      TimeCase{QDateTime(QDate(2025, 6, 3), QTime(9, 5)), "Tuesday 03 June 2025",
                               "9:05 AM", "09:05AM"},
                      TimeCase{QDateTime(QDate(2025, 1, 1), QTime(0, 30)),
                               "Wednesday 01 January 2025", "12:30 AM", "12:30AM"},
                      TimeCase{QDateTime(QDate(2025, 1, 1), QTime(12, 0)),
                               "Wednesday 01 January 2025", "12:00 PM", "12:00PM"}));

TEST(TestTicketRows, HoldOneJobWithTheFixedTestData)
{
    JobTables tables;
    const JobTablesUse use(tables);
    // The event title and the venue name come from the arguments, the dates from the given moment,
    // and everything else is fixed.
    fillTestTicketRows(tables, u"Front desk"_qs, u"Standard"_qs,
                       QDateTime(QDate(2025, 6, 14), QTime(14, 5)));
    ASSERT_EQ(tables.cdsJob.rowCount(), 1);
    ASSERT_EQ(tables.cdsTicket.rowCount(), 1);
    ASSERT_EQ(tables.cdsSundry.rowCount(), 1);
    tables.first();
    // Filtering after first() limits the ticket and sundry tables to job 1's rows before they are
    // read.
    tables.setJobFilters(true);
    EXPECT_EQ(tables.cdsJob.text(u"job_id"_qs), u"1"_qs);
    EXPECT_TRUE(tables.cdsJob.boolean(u"promoterDoBarcode"_qs));
    EXPECT_FALSE(tables.cdsJob.boolean(u"promoterDoBarcode2D"_qs));
    EXPECT_FALSE(tables.cdsJob.boolean(u"includeAddress"_qs));
    EXPECT_EQ(tables.cdsJob.text(u"ticketTemplate"_qs), QString());
    const TicketTable& t = tables.cdsTicket;
    EXPECT_EQ(t.text(u"eventTitle"_qs), u"Front desk"_qs);
    EXPECT_EQ(t.text(u"venueName"_qs), u"Standard"_qs);
    EXPECT_EQ(t.text(u"venueAdd"_qs), u"Quillbay Vivivaz Ivavoz Odeve Dededi"_qs);
    EXPECT_EQ(t.text(u"performanceDate"_qs), u"Saturday 14 June 2025"_qs);
    EXPECT_EQ(t.text(u"performanceOpenTime"_qs), u"2:05 PM"_qs);
    EXPECT_EQ(t.text(u"performanceStartTime"_qs), u"2:05 PM"_qs);
    EXPECT_EQ(t.text(u"seatingSeatBookedPrice"_qs), QStringLiteral("\u00a30.00"));
    // Every character of the reference is separated by a single space: "X88XXX/1" becomes "X 8 8 X
    // X X / 1".
    EXPECT_EQ(t.text(u"transactionETicketRefWithSpaces"_qs), u"X 8 8 X X X / 1"_qs);
    EXPECT_FALSE(t.boolean(u"priceCategoryShowPrice"_qs));
    EXPECT_EQ(t.picture(u"QRCode"_qs).size(), QSize(92, 92));
    EXPECT_EQ(tables.cdsSundry.text(u"performanceDateTime"_qs),
              u"Saturday 14 June 2025 at 02:05PM"_qs);
    EXPECT_EQ(tables.cdsSundry.text(u"sundryDescription"_qs), u"1 x sundry option"_qs);
}

TEST(TestTicketPicture, IsTheStored92PixelOneBitQrCode)
{
    const QImage picture = testTicketQrPicture();
    EXPECT_EQ(picture.size(), QSize(92, 92));
    EXPECT_EQ(picture.depth(), 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"qr.png"_qs);
    ASSERT_TRUE(picture.save(path));
    // The picture is saved as a PNG and read back by zbarimg. It prints the symbol type before the
    // data, so this checks that the stored code holds "X88XXX/1".
    EXPECT_EQ(runTool(u"zbarimg"_qs, {u"-q"_qs, u"--nodbus"_qs, path}).trimmed(),
              u"QR-Code:X88XXX/1"_qs);
}

class TestTicketPrint : public ::testing::Test
{
protected:
    // Each test starts from a fresh data folder, prints to the PDF file printer, and uses
    // "standard.fr3" unless the test changes the template.
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
        ProgramSettings& s = appSetting();
        s.printer = pdfFilePrinterName();
        s.templateFile = u"standard.fr3"_qs;
    }

    // A name is recorded even when no such template exists in the source tree. In that case
    // nothing is copied, which is how "gone.fr3" stays missing.
    void fetch(const QString& name)
    {
        fetched.append(name);
        const QString source = QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/") + name;
        if (QFile::exists(source))
            QFile::copy(source, templatesFolder() + u'/' + name);
    }

    JobTables tables;
    Report report;
    PrintBusy busy;
    QStringList fetched;
    // Members are built in declaration order, so the report exists before the printer, and the
    // printer, tables and busy flag exist before testTicket uses them.
    JobPrinter printer{report, [this](const QString& name) { fetch(name); }};
    TestTicket testTicket{printer, tables, busy};
    RecordingScreen screen;
};

TEST_F(TestTicketPrint, PrintsTheTicketPageWithThePickedTextsAndTheStoredQrCode)
{
    testTicket.printAndReport(screen, u"Unapplied printer"_qs, u"Gold"_qs);
    EXPECT_EQ(screen.told, QStringList{u"A test ticket was sent to the printer."_qs});
    EXPECT_EQ(screen.icons, QList<MessageIcon>{MessageIcon::Information});

    const QString path = templatesFolder() + u"/standard.fr3"_qs;
    // A successful print logs this exact sequence, from filling the rows through the template
    // steps to the closing "done" line.
    EXPECT_EQ(logMessages(),
              (QStringList{u"Printing test ticket"_qs, u"Starting database"_qs,
                           u"Populating database"_qs, u"Processing print job"_qs,
                           u"Ticket template found: "_qs + path, u"Starting print job"_qs,
                           u"Ticket template prepare"_qs, u"Ticket template print"_qs,
                           u"Finishing print job"_qs, u"Printing test ticket: done"_qs}));
    EXPECT_EQ(fetched, QStringList{u"standard.fr3"_qs});
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(busy.isBusy());

    // The picked printer shows on the ticket; the print goes to the printer of the settings.
    const QStringList pdfs = pdfsIn(outputFolder());
    ASSERT_EQ(pdfs.size(), 1);
    const std::vector<PrintedPage> pages = readPrintedDocument(pdfs[0]);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].text.contains(u"Unapplied printer"_qs)) << pages[0].text.toStdString();
    EXPECT_TRUE(pages[0].text.contains(u"Gold"_qs)) << pages[0].text.toStdString();
    EXPECT_EQ(pages[0].codes, QStringList{u"QR-Code:X88XXX/1"_qs});
}

TEST_F(TestTicketPrint, ATemplateWithoutQrCodeKeepsItsBarcode)
{
    // This template has no QR image, so the ticket reference prints as a CODE-39 barcode of the
    // same reference.
    appSetting().templateFile = u"standard-no-qrcode.fr3"_qs;
    ASSERT_TRUE(testTicket.printTestTicket(u"Front desk"_qs, u"Plain"_qs));
    const QStringList pdfs = pdfsIn(outputFolder());
    ASSERT_EQ(pdfs.size(), 1);
    const std::vector<PrintedPage> pages = readPrintedDocument(pdfs[0]);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].codes, QStringList{u"CODE-39:X88XXX/1"_qs});
}

TEST_F(TestTicketPrint, AMissingTemplateIsLoggedAndTheAttemptFails)
{
    appSetting().templateFile = u"gone.fr3"_qs;
    testTicket.printAndReport(screen, u"Front desk"_qs, u"Gone"_qs);
    // The box and the log both give the reason, which names the template.
    const QString reason = testTicket.lastError();
    EXPECT_TRUE(reason.contains(u"gone.fr3"_qs)) << reason.toStdString();
    EXPECT_EQ(screen.told,
              QStringList{u"There was a problem sending a test ticket to the printer.\n\n"
                          u"Reason: "_qs +
                          reason});
    EXPECT_EQ(screen.icons, QList<MessageIcon>{MessageIcon::Error});
    // The log stops at "not found" and then gives the failure with the same reason the box shows;
    // no PDF is written.
    EXPECT_EQ(logMessages(),
              (QStringList{u"Printing test ticket"_qs, u"Starting database"_qs,
                           u"Populating database"_qs, u"Processing print job"_qs,
                           u"Ticket template not found: "_qs + templatesFolder() + u"/gone.fr3"_qs,
                           u"Test ticket failed: "_qs + reason}));
    EXPECT_FALSE(tables.isOpen());
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());
}

TEST_F(TestTicketPrint, IsRefusedWhileACyclePrints)
{
    {
        // The hold marks a print cycle as running for this block. During it the test ticket is
        // refused with nothing logged or printed, and once the block ends a print succeeds.
        const PrintBusy::Hold cycle(busy);
        testTicket.printAndReport(screen, u"Front desk"_qs, u"Standard"_qs);
    }
    ASSERT_EQ(screen.told.size(), 1);
    EXPECT_TRUE(screen.told[0].startsWith(u"Tickets are being printed"_qs));
    EXPECT_TRUE(logMessages().isEmpty());
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());
    EXPECT_FALSE(tables.isOpen());

    ASSERT_TRUE(testTicket.printTestTicket(u"Front desk"_qs, u"Standard"_qs));
    EXPECT_EQ(pdfsIn(outputFolder()).size(), 1);
}

} // namespace
