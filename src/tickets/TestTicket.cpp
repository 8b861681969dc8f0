/*
 * Prints a test ticket: the job tables get one made-up row per table, the chosen template is
 * loaded, and the report goes out through the job printer. PrintBusy refuses the run while tickets
 * are being printed, and a Hold is kept for the whole attempt. printTestTicket stores the error
 * text and the printed job, and printAndReport turns them into a message for staff. The date and
 * time helpers format the clock's current value the way the test rows show it.
 */
#include "tickets/TestTicket.h"

#include "app/AppError.h"
#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/PrintServerError.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrinterList.h"

#include <QFileInfo>
#include <QLocale>
#include <exception>

// Outside any namespace, as the resource system requires.
static void initTicketResources()
{
    // This registers the compiled tickets resource so the :/tickets path can be opened.
    Q_INIT_RESOURCE(tickets);
}

namespace {

QString twelveHour(const QDateTime& now, bool twoDigits, const QString& gap)
{
    // Hours 0 and 12 both show as 12; for example, 13:05 gives 1 and 00:30 gives 12.
    const int hour = now.time().hour() % 12 == 0 ? 12 : now.time().hour() % 12;
    const QString minutes = QStringLiteral("%1").arg(now.time().minute(), 2, 10, QLatin1Char('0'));
    const QString hours =
        twoDigits ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
    const QString half = now.time().hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    // For example, 9:07 in the morning gives "9:07 AM" with one digit and a space gap, or
    // "09:07AM" with two digits and no gap.
    return hours + u':' + minutes + gap + half;
}

} // namespace

QImage testTicketQrPicture()
{
    // The static initialiser runs the resource registration only once, on the first call.
    static const bool registered = (initTicketResources(), true);
    Q_UNUSED(registered);
    return QImage(QStringLiteral(":/tickets/testTicketQR.png"));
}

QString testTicketDate(const QDateTime& now)
{
    // The default QLocale is used, so day and month names follow the system language.
    return QLocale().toString(now.date(), QStringLiteral("dddd dd MMMM yyyy"));
}

QString testTicketTime(const QDateTime& now)
{
    return twelveHour(now, false, QStringLiteral(" "));
}

QString testTicketSundryTime(const QDateTime& now)
{
    return twelveHour(now, true, QString());
}

// All rows share job_id 1 so the job filters show each table's test row under the one job. A
// column name missing from a table makes setText throw TicketsError, which fails the test.
void fillTestTicketRows(JobTables& tables, const QString& printerText, const QString& templateText,
                        const QDateTime& now)
{
    const QString jobId = QStringLiteral("1");
    const QString reference = QStringLiteral("X88XXX/1");
    const QString date = testTicketDate(now);
    const QString time = testTicketTime(now);

    JobTable& job = tables.cdsJob;
    job.append();
    job.setText(u"job_id"_qs, jobId);
    job.setBoolean(u"includeAddress"_qs, false);
    job.setBoolean(u"includeReceipt"_qs, false);
    job.setBoolean(u"promoterDoBarcode"_qs, true);
    job.setBoolean(u"promoterDoBarcode2D"_qs, false);
    job.post();

    AddressTable& address = tables.cdsAddress;
    address.append();
    address.setText(u"job_id"_qs, jobId);
    // These address columns are set to empty text explicitly rather than left unset.
    for (const QString& column : {u"patron_id"_qs, u"contactTitle"_qs, u"contactFirstname"_qs,
                                  u"contactSurname"_qs, u"contactAdd1"_qs, u"contactAdd2"_qs,
                                  u"contactAdd3"_qs, u"contactAdd4"_qs, u"contactPostcode"_qs})
        address.setText(column, QString());
    address.post();

    TicketTable& ticket = tables.cdsTicket;
    ticket.append();
    ticket.setText(u"job_id"_qs, jobId);
    const std::pair<QString, QString> ticketTexts[] = {
        {u"transactionETicketRef"_qs, reference},
        {u"eventTitle"_qs, printerText},
        {u"venueName"_qs, templateText},
        {u"venueAdd"_qs, appTitle()},
        {u"performanceDate"_qs, date},
        {u"performanceOpenTime"_qs, time},
        {u"performanceStartTime"_qs, time},
        {u"performanceEndDate"_qs, QString()},
        {u"performanceEndTime"_qs, QString()},
        {u"seatingSectionDescription"_qs, u"TEST"_qs},
        {u"seatingSeatBookedDescription"_qs, u"Test Ticket"_qs},
        {u"seatingSeatBookedPrice"_qs, QStringLiteral("\u00a30.00")},
        {u"seatingSeatBookedSeatRef"_qs, u"XX"_qs},
        {u"seatingSeatBookedSeatRefRow"_qs, u"X"_qs},
        {u"seatingSeatBookedSeatRefSeat"_qs, u"X"_qs},
        {u"attendeeName"_qs, QString()},
        {u"attendeeJobTitle"_qs, QString()},
        {u"attendeeCompanyName"_qs, QString()},
    };
    for (const auto& [column, text] : ticketTexts)
        ticket.setText(column, text);
    ticket.setPicture(u"QRCode"_qs, testTicketQrPicture());
    ticket.post();

    SundryTable& sundry = tables.cdsSundry;
    sundry.append();
    sundry.setText(u"job_id"_qs, jobId);
    sundry.setText(u"transactionETicketRef"_qs, reference);
    sundry.setText(u"eventTitle"_qs, printerText);
    // This joins the date, " at " and the two-digit time with no gap, ending for example in " at
    // 07:30PM".
    sundry.setText(u"performanceDateTime"_qs,
                   date + QStringLiteral(" at ") + testTicketSundryTime(now));
    sundry.setText(u"sundryDescription"_qs, u"1 x sundry option"_qs);
    sundry.post();
}

TestTicket::TestTicket(JobPrinter& printer, JobTables& tables, PrintBusy& busy)
    : m_printer(printer), m_tables(tables), m_busy(busy)
{}

TestTicket::Target TestTicket::Target::fromSettings()
{
    return {appSetting().printer, appSetting().templateFile};
}

bool TestTicket::printTestTicket(const QString& printerText, const QString& templateText)
{
    return printTestTicket(printerText, templateText, Target::fromSettings());
}

bool TestTicket::printTestTicket(const QString& printerText, const QString& templateText,
                                 const Target& target)
{
    // Both results are cleared first so a refusal or failure never shows the previous run's error
    // or printed job.
    m_lastError.clear();
    m_lastPrinted = PrintedJob();
    if (m_busy.isBusy()) {
        m_lastError = QStringLiteral("tickets are being printed at the moment");
        return false;
    }
    // The hold is taken after the busy check and lasts until the function returns, including
    // through the catch blocks.
    const PrintBusy::Hold hold(m_busy);
    try {
        writeDebugLog(QStringLiteral("Printing test ticket"));
        writeDebugLog(QStringLiteral("Starting database"));
        const JobTablesUse use(m_tables);
        writeDebugLog(QStringLiteral("Populating database"));
        fillTestTicketRows(m_tables, printerText, templateText, Clock::current().now());
        writeDebugLog(QStringLiteral("Processing print job"));
        // If cdsJob has no row after first(), nothing is printed, yet true is still returned.
        m_tables.first();
        if (!m_tables.cdsJob.eof()) {
            printTestJob(m_tables, target);
            m_tables.cdsJob.next();
            m_tables.setJobFilters(false);
        }
        writeDebugLog(QStringLiteral("Printing test ticket: done"));
        return true;
    } catch (const PrintServerError& error) {
        // PrintServerError supplies its own message(), other std exceptions give what() read as
        // UTF-8, and anything else gives a fixed text.
        m_lastError = error.message();
    } catch (const std::exception& error) {
        m_lastError = QString::fromUtf8(error.what());
    } catch (...) {
        m_lastError = QStringLiteral("an unexpected error");
    }
    // Setting up is when staff need the reason most: the log keeps it for a support call.
    writeDebugLog(QStringLiteral("Test ticket failed: ") + m_lastError);
    return false;
}

QString TestTicket::failureText(const QString& lead, const QString& reason)
{
    // For example, lead "Problem" with reason "no paper" gives "Problem\n\nReason: no paper"; an
    // empty reason leaves the lead alone.
    return reason.isEmpty() ? lead : lead + QStringLiteral("\n\nReason: ") + reason;
}

void TestTicket::printTestJob(JobTables& tables, const Target& target)
{
    Report& report = m_printer.report();

    const QString path = JobPrinter::templatePath(target.templateFile);
    // The fetch hook, when set, runs before the file check, so a template it fetches now is found.
    if (m_printer.fetchTemplate())
        m_printer.fetchTemplate()(target.templateFile);
    if (!QFileInfo(path).isFile()) {
        // Said as the print loop says it: the report engine would only find no page to print.
        writeDebugLog(QStringLiteral("Ticket template not found: ") + path);
        throw AppError(QStringLiteral("Ticket template not found: ") + path);
    }
    writeDebugLog(QStringLiteral("Ticket template found: ") + path);
    writeDebugLog(QStringLiteral("Starting print job"));

    JobPrinter::bindDatasets(report, tables);
    report.clear();
    report.loadFromFile(path);
    report.printOptions().printer = target.printer;

    report.page(1).visible = false;
    try {
        report.page(3).visible = false;
    } catch (const ReportError&) {
        // A template may have no sundry page.
    }
    // The filters go on only after the template is loaded and just before the report is prepared.
    tables.setJobFilters(true);
    // If the template has a QRCode object, it is shown and the barcodeTransactionETicketRef object
    // is hidden. Without a QRCode object, the template's own settings stand.
    if (ReportObject* qrCode = report.findObject(u"QRCode"_qs)) {
        qrCode->visible = true;
        if (ReportObject* barcode = report.findObject(u"barcodeTransactionETicketRef"_qs))
            barcode->visible = false;
    }

    writeDebugLog(QStringLiteral("Ticket template prepare"));
    report.prepareReport();
    writeDebugLog(QStringLiteral("Ticket template print"));
    // The returned job is kept so printAndReport can name the media it printed on.
    m_lastPrinted = m_printer.printPrepared(target.printer, QStringLiteral("test"));
    writeDebugLog(QStringLiteral("Finishing print job"));
}

void TestTicket::printAndReport(Screen& screen, const QString& printerText,
                                const QString& templateText)
{
    printAndReport(screen, printerText, templateText, Target::fromSettings());
}

void TestTicket::printAndReport(Screen& screen, const QString& printerText,
                                const QString& templateText, const Target& target)
{
    // This check is repeated here so staff get a plain message instead of the error text
    // printTestTicket would give.
    if (m_busy.isBusy()) {
        screen.tell(appTitle(),
                    QStringLiteral("Tickets are being printed at the moment. Please try the test "
                                   "ticket again when they are done."),
                    MessageIcon::Information);
        return;
    }
    if (printTestTicket(printerText, templateText, target)) {
        QString text = QStringLiteral("A test ticket was sent to the printer.");
        // Whoever sets up the printer sees here what the unattended loop will print on.
        if (!m_lastPrinted.media.isEmpty())
            text += QStringLiteral("\n\nIt prints on %1.").arg(m_lastPrinted.media);
        screen.tell(appTitle(), text, MessageIcon::Information);
    } else
        screen.tell(
            appTitle(),
            failureText(QStringLiteral("There was a problem sending a test ticket to the printer."),
                        m_lastError),
            MessageIcon::Error);
}
