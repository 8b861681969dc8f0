/*
 * Prints ticket jobs from the job tables. printJobs walks every cdsJob row, and printReplyJob
 * loads and prints a single job; both go through printCurrentJob. For each job, printCurrentJob
 * checks and fetches the template and loads it into the shared report. It then sets page and
 * object visibility, refuses unbound bands, prepares the report and calls beforeSubmit. Only after
 * that does it hand the report to the printer or to the printPrepared hook.
 */
#include "tickets/JobPrinter.h"

#include "app/AppError.h"
#include "app/DebugLog.h"
#include "app/PlainFileName.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "tickets/JobTables.h"
#include "tickets/PrinterList.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TemplateName.h"
#include "tickets/TicketsError.h"

#include <QFileInfo>

namespace {

void setObjectVisible(Report& report, const QString& name, bool visible)
{
    if (ReportObject* object = report.findObject(name))
        object->visible = visible;
}

bool hasText(const RowStore& table, int column)
{
    // The column index is turned into its name through columns(), because text() is read by name.
    return !table.text(table.columns().at(column).name).isEmpty();
}

} // namespace

QString bookingReference(const QString& firstTicketReference)
{
    // The whole reference is returned when it has no "/". So "ABC123/1" gives "ABC123", and
    // "ABC123" stays "ABC123".
    return firstTicketReference.section(u'/', 0, 0);
}

double barcodeZoomFor(const QString& firstTicketReference)
{
    // An empty reference has no "/" either, so a job without tickets gets 1.5. A reference with
    // "/" that is 9 or 10 units long, such as "ABC123/01", gets 1.15.
    if (!firstTicketReference.contains(u'/'))
        return 1.5;
    const qsizetype length = firstTicketReference.size();
    if (length == 9 || length == 10)
        return 1.15;
    return 0;
}

JobPrinter::JobPrinter(Report& report, FetchTemplate fetchTemplate)
    : m_report(report), m_fetchTemplate(std::move(fetchTemplate))
{}

QString JobPrinter::templatePath(const QString& fileName)
{
    if (!isPlainFileName(fileName))
        refuseTemplateName(fileName);
    return templatesFolder() + u'/' + fileName;
}

void JobPrinter::bindDatasets(Report& report, JobTables& tables)
{
    for (const QString& name : {u"address"_qs, u"ticket"_qs, u"sundry"_qs})
        report.setDataset(name, tables.dataset(name));
}

void JobPrinter::printJobs(JobTables& tables)
{
    bindDatasets(m_report, tables);
    tables.first();
    while (!tables.cdsJob.eof()) {
        printCurrentJob(tables);
        tables.cdsJob.next();
        // The filters are set with false after each next(), and printCurrentJob sets them with
        // true before reading the other tables. An exception from printCurrentJob ends this loop,
        // and no later job is printed.
        tables.setJobFilters(false);
    }
}

void JobPrinter::printReply(JobTables& tables, const JsonValue& reply)
{
    // The guard is made before loading, so it spans both the load and the printing.
    const JobTablesUse use(tables);
    ReplyLoader::loadPrintJobs(reply, ReplySettings::from(appSetting()), tables, &writeDebugLog);
    printJobs(tables);
}

JobPrinter::Printed JobPrinter::printReplyJob(JobTables& tables, const JsonValue& job,
                                              qsizetype position, const BeforeSubmit& beforeSubmit,
                                              Use purpose)
{
    const JobTablesUse use(tables);
    ReplyLoader::loadJob(job, position, ReplySettings::from(appSetting()), tables);
    bindDatasets(m_report, tables);
    tables.first();
    return printCurrentJob(tables, beforeSubmit, purpose);
}

JobPrinter::Printed JobPrinter::printCurrentJob(JobTables& tables, const BeforeSubmit& beforeSubmit,
                                                Use purpose)
{
    const ProgramSettings& setting = appSetting();
    const JobTable& job = tables.cdsJob;
    const QString ticketTemplate = job.text(u"ticketTemplate"_qs);

    // templatePath runs before the fetch, so a refused name reaches neither the fetch nor the file
    // check.
    const QString path = templatePath(ticketTemplate);
    if (m_fetchTemplate)
        m_fetchTemplate(ticketTemplate);
    if (!QFileInfo(path).isFile()) {
        writeDebugLog(QStringLiteral("Ticket template not found: ") + path);
        // Nothing more is printed and nothing cleared: the jobs come back with the next poll,
        // which tries the fetch again.
        throw AppError(QStringLiteral("Ticket template not found: ") + path);
    }
    writeDebugLog(QStringLiteral("Ticket template found: ") + path);

    m_report.clear();
    m_report.loadFromFile(path);
    m_report.printOptions().printer = setting.printer;

    // This is called before the address row and the table counts below are read, and the address
    // filter follows the current cdsJob row.
    tables.setJobFilters(true);
    const AddressTable& address = tables.cdsAddress;
    const bool hasContact =
        address.hasCurrentRow() && (hasText(address, AddressTable::contactAdd1) ||
                                    hasText(address, AddressTable::contactFirstname) ||
                                    hasText(address, AddressTable::contactSurname));
    const bool hasTickets = tables.cdsTicket.recordCount() > 0;
    // Page 1 shows for a receipt, or for an address when the job asks for one and the row has a
    // first address line, first name or surname.
    m_report.page(1).visible =
        job.boolean(u"includeReceipt"_qs) || (job.boolean(u"includeAddress"_qs) && hasContact);
    m_report.page(2).visible = hasTickets;
    try {
        m_report.page(3).visible = tables.cdsSundry.recordCount() > 0;
    } catch (const ReportError&) {
        // A template may have no sundry page.
    }

    // These objects follow the program's settings, not the job flags that chose page 1. So page 1
    // can show with these memo objects hidden.
    setObjectVisible(m_report, u"mmoContactName"_qs, setting.includeAddress);
    setObjectVisible(m_report, u"mmoContactAdd"_qs, setting.includeAddress);
    setObjectVisible(m_report, u"mmoReceipt"_qs, setting.includeReceipt);

    const QString firstReference =
        hasTickets ? tables.cdsTicket.text(u"transactionETicketRef"_qs) : QString();
    ReportObject* qrCode = m_report.findObject(u"QRCode"_qs);
    ReportObject* barcode = m_report.findObject(u"barcodeTransactionETicketRef"_qs);
    // There are three cases. With no barcode, both objects are hidden. With 2D and a QRCode
    // object, only the QR code shows. Otherwise the linear barcode shows, including when 2D was
    // asked for but the template has no QRCode object.
    if (!job.boolean(u"promoterDoBarcode"_qs)) {
        setObjectVisible(m_report, u"QRCode"_qs, false);
        setObjectVisible(m_report, u"barcodeTransactionETicketRef"_qs, false);
    } else if (job.boolean(u"promoterDoBarcode2D"_qs) && qrCode) {
        qrCode->visible = true;
        setObjectVisible(m_report, u"barcodeTransactionETicketRef"_qs, false);
    } else {
        setObjectVisible(m_report, u"QRCode"_qs, false);
        if (barcode) {
            barcode->visible = true;
            if (const double zoom = barcodeZoomFor(firstReference); zoom > 0)
                barcode->setZoom(zoom);
        }
    }

    // A band bound to a dataset the program does not have would print blank tickets.
    if (const QStringList unbound = m_report.bandsWithoutData(); !unbound.isEmpty()) {
        throw TicketsError(QStringLiteral("Ticket template %1 has bands bound to data the "
                                          "program does not have: %2")
                               .arg(ticketTemplate, unbound.join(QStringLiteral(", "))));
    }

    const QString reference = bookingReference(firstReference);
    const QString jobId = job.text(u"job_id"_qs);
    writeDebugLog(QStringLiteral("Ticket template prepare: ") + reference);
    m_report.prepareReport();
    writeDebugLog(QStringLiteral("Ticket template print: ") + reference);
    // Job 42 with reference "ABC123" gets the title "printServer job 42 ABC123" and the file name
    // "ABC123_job42". A reprint gets "reprint" in both places, and a job without a reference gets
    // a file name like "job42".
    const QString kind = purpose == Use::Reprint ? u"reprint"_qs : u"job"_qs;
    const QString title = QStringLiteral("printServer %1 %2 %3").arg(kind, jobId, reference);
    // beforeSubmit runs only once the report is prepared, so a template that fails to prepare
    // never reaches it.
    if (beforeSubmit)
        beforeSubmit(jobId, reference, title);
    // The PDF file printer's file names carry the job number too, so that after a crash the
    // file tells whether the job was printed.
    const PrintedJob printed =
        printPrepared(setting.printer,
                      (reference.isEmpty() ? QString() : reference + u'_') + kind + jobId, title);
    // The queue is kept only when the CUPS job id is above 0.
    return {reference, printed.spooledAs, printed.cupsJobId,
            printed.cupsJobId > 0 ? printed.printer : QString(), printed};
}

PrintedJob JobPrinter::printPrepared(const QString& printer, const QString& reference,
                                     const QString& title)
{
    // The hook takes precedence and ignores the printer and the title. The returned job's
    // spooledAs says that the caller kept the report.
    if (m_printPrepared) {
        m_printPrepared(m_report, reference);
        PrintedJob kept;
        kept.spooledAs = QStringLiteral("kept by the caller");
        return kept;
    }
    return printPreparedReport(m_report, printer, reference, title);
}
