/*
 * Turns the print-queue poll reply into rows of the job tables. readPollReply parses the text and
 * checks that it has a job array. buildJobList joins the job ids. loadPrintJobs, or loadJob for a
 * single job, checks that the tables are open and that each job is an object, then hands it to a
 * JobLoader. JobLoader appends and posts one job row, one address row, then a row per ticket and
 * per sundry item. Item keys are mapped to columns through fixed tables that also name how each
 * text is converted. Any bad value stops loading with a ReplyError that names the job.
 */
#include "tickets/ReplyLoader.h"

#include "app/JsonValue.h"
#include "app/ProgramSettings.h"
#include "tickets/ColumnText.h"
#include "tickets/JobTables.h"
#include "tickets/QrImage.h"
#include "tickets/ReplyConversions.h"
#include "tickets/TicketsError.h"

#include <QHash>
#include <vector>

namespace {

// How a received text is converted before it is stored in its column.
enum class Rule
{
    AsReceived,
    Undoubled,
    UndoubledDecoded,
    SundryLineBreaks
};

// The target column index in its table, and the conversion applied to the value.
struct KeyRule
{
    int column;
    Rule rule;
};

// Maps each ticket key to its column and conversion. The table is built once, on first use. Keys
// missing from it are ignored when rows are set.
const QHash<QString, KeyRule>& ticketKeys()
{
    using C = TicketTable;
    static const QHash<QString, KeyRule> keys = {
        {QStringLiteral("transactionETicketRef"), {C::transactionETicketRef, Rule::AsReceived}},
        {QStringLiteral("eventTitle"), {C::eventTitle, Rule::UndoubledDecoded}},
        {QStringLiteral("venueName"), {C::venueName, Rule::Undoubled}},
        {QStringLiteral("venueAdd"), {C::venueAdd, Rule::Undoubled}},
        {QStringLiteral("venueAdd1"), {C::venueAdd1, Rule::Undoubled}},
        {QStringLiteral("venueAdd2"), {C::venueAdd2, Rule::Undoubled}},
        {QStringLiteral("venueAdd3"), {C::venueAdd3, Rule::Undoubled}},
        {QStringLiteral("venueAdd4"), {C::venueAdd4, Rule::Undoubled}},
        {QStringLiteral("venuePostcode"), {C::venuePostcode, Rule::Undoubled}},
        {QStringLiteral("performanceDate"), {C::performanceDate, Rule::AsReceived}},
        {QStringLiteral("performanceOpenTime"), {C::performanceOpenTime, Rule::AsReceived}},
        {QStringLiteral("performanceStartTime"), {C::performanceStartTime, Rule::AsReceived}},
        {QStringLiteral("performanceEndDate"), {C::performanceEndDate, Rule::AsReceived}},
        {QStringLiteral("performanceEndTime"), {C::performanceEndTime, Rule::AsReceived}},
        {QStringLiteral("seatingSectionDescription"),
         {C::seatingSectionDescription, Rule::Undoubled}},
        {QStringLiteral("seatingSeatBookedDescription"),
         {C::seatingSeatBookedDescription, Rule::Undoubled}},
        {QStringLiteral("seatingSeatBookedPrice"), {C::seatingSeatBookedPrice, Rule::AsReceived}},
        {QStringLiteral("seatingSeatBookedSeatRef"),
         {C::seatingSeatBookedSeatRef, Rule::AsReceived}},
        {QStringLiteral("seatingSeatBookedSeatRefRow"),
         {C::seatingSeatBookedSeatRefRow, Rule::AsReceived}},
        {QStringLiteral("seatingSeatBookedSeatRefSeat"),
         {C::seatingSeatBookedSeatRefSeat, Rule::AsReceived}},
        {QStringLiteral("attendeeName"), {C::attendeeName, Rule::AsReceived}},
        {QStringLiteral("attendeeJobTitle"), {C::attendeeJobTitle, Rule::AsReceived}},
        {QStringLiteral("attendeeCompanyName"), {C::attendeeCompanyName, Rule::AsReceived}},
    };
    return keys;
}

// Same mapping for sundry items. Here eventTitle is only undoubled, while on tickets its
// references are also decoded.
const QHash<QString, KeyRule>& sundryKeys()
{
    using C = SundryTable;
    static const QHash<QString, KeyRule> keys = {
        {QStringLiteral("transactionETicketRef"), {C::transactionETicketRef, Rule::AsReceived}},
        {QStringLiteral("eventTitle"), {C::eventTitle, Rule::Undoubled}},
        {QStringLiteral("performanceDateTime"), {C::performanceDateTime, Rule::AsReceived}},
        {QStringLiteral("sundryDescription"), {C::sundryDescription, Rule::SundryLineBreaks}},
    };
    return keys;
}

// For UndoubledDecoded, apostrophes are undoubled before references are decoded. Example:
// "O''Brien &amp; Co" becomes "O'Brien & Co".
QString convert(const QString& text, Rule rule)
{
    switch (rule) {
    case Rule::AsReceived:
        return text;
    case Rule::Undoubled:
        return undoubleApostrophes(text);
    case Rule::UndoubledDecoded:
        return decodeHtmlEntities(undoubleApostrophes(text));
    case Rule::SundryLineBreaks:
        return expandSundryLineBreaks(text);
    }
    // Reached only for a value outside the enumerators; the text is then kept as received.
    return text;
}

// Sets the columns named by the object's keys. Members are taken in order, so a key sent twice
// counts with its last value, as when the key is looked up; a key that is absent leaves its
// column unset, which reads as the empty text like a key given as null or "".
void setColumnsFromKeys(RowStore& table, const JsonValue& object,
                        const QHash<QString, KeyRule>& keys)
{
    for (const auto& [key, value] : object.members()) {
        const auto found = keys.constFind(key);
        if (found != keys.constEnd()) {
            table.setText(found->column, convert(value.text(), found->rule));
        }
    }
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Fails with ReplyError when the reply is not an object or its "job" member is not an array. The
// returned vector belongs to `reply` and lives only as long as it does.
const std::vector<JsonValue>& jobArray(const JsonValue& reply)
{
    const JsonValue* jobs = reply.isObject() ? reply.member(QStringLiteral("job")) : nullptr;
    if (!jobs || !jobs->isArray()) {
        throw ReplyError(QStringLiteral("The print queue reply has no job array."));
    }
    return jobs->items();
}

// position counts from 0, while the message counts from 1 for the user.
void requireObject(const JsonValue& job, qsizetype position)
{
    if (!job.isObject()) {
        throw ReplyError(QStringLiteral("The print queue reply holds a job (number %1) that is "
                                        "not a JSON object.")
                             .arg(position + 1));
    }
}

// Reads and checks one job object, then posts its rows.
class JobLoader
{
public:
    // The label is worked out before anything is checked. A job whose job_id reads as a whole
    // number is named by that id, and any other job by its 1-based place in the reply.
    JobLoader(const JsonValue& job, qsizetype position, const ReplySettings& settings,
              JobTables& tables)
        : m_job(job), m_settings(settings), m_tables(tables)
    {
        const QString jobId = m_job.memberText(QStringLiteral("job_id"));
        std::optional<qint32> number;
        m_label = !jobId.isEmpty() && ColumnText::readWholeNumber(jobId, number)
                      ? QStringLiteral("Print job %1").arg(jobId)
                      : QStringLiteral("Print job number %1 of the reply").arg(position + 1);
    }

    // job_id is checked before any row is appended. The tables are then filled in this order, and
    // a failure partway through stops at that point.
    void load()
    {
        const QString jobId = wholeNumber(QStringLiteral("job_id"));
        loadJobRow(jobId);
        loadAddressRow(jobId);
        loadTicketRows(jobId);
        loadSundryRows(jobId);
    }

private:
    // Every check failure goes through here, so each message starts with the job's label.
    [[noreturn]] void fail(const QString& problem) const
    {
        throw ReplyError(m_label + QStringLiteral(": ") + problem);
    }

    QString text(const QString& key) const { return m_job.memberText(key); }

    // Returns the text exactly as received, not the parsed number. It fails when readWholeNumber
    // rejects the text.
    QString wholeNumber(const QString& key) const
    {
        const QString value = text(key);
        std::optional<qint32> number;
        if (!ColumnText::readWholeNumber(value, number)) {
            fail(QStringLiteral("%1 %2 is not a whole number.").arg(key, quoted(value)));
        }
        return value;
    }

    bool truthValue(const QString& key) const
    {
        bool value = false;
        // An absent or null member fails with the "missing" message. Any other value goes to
        // readTruthValue, which also rejects "".
        if (!m_job.has(key) || m_job.member(key)->kind() == JsonValue::Kind::Null) {
            fail(QStringLiteral("%1 is missing; a job with tickets needs it as a truth value.")
                     .arg(key));
        }
        const QString received = text(key);
        if (!readTruthValue(received, value)) {
            fail(QStringLiteral("%1 %2 is not a truth value.").arg(key, quoted(received)));
        }
        return value;
    }

    // The array under a key, or nullptr when the job has none (absent or null).
    const JsonValue* array(const QString& key) const
    {
        // An absent or null member counts as no array. Any other non-array value is an error.
        const JsonValue* value = m_job.member(key);
        if (!value || value->kind() == JsonValue::Kind::Null) {
            return nullptr;
        }
        if (!value->isArray()) {
            fail(QStringLiteral("%1 is not an array.").arg(key));
        }
        return value;
    }

    void loadJobRow(const QString& jobId)
    {
        JobTable& table = m_tables.cdsJob;
        // ticketTemplateOf chooses the key from the settings and falls back to the default
        // template.
        const QString ticketTemplate = ReplyLoader::ticketTemplateOf(m_job, m_settings);
        const QString includeAddress = text(QStringLiteral("includeAddress"));
        table.append();
        table.setText(JobTable::job_id, jobId);
        table.setText(JobTable::ticketTemplate, ticketTemplate);
        // "Y" gives true and "N" gives false, both matched exactly. Any other value, absence
        // included, takes the program setting.
        table.setBoolean(JobTable::includeAddress, includeAddress == QLatin1String("Y") ? true
                                                   : includeAddress == QLatin1String("N")
                                                       ? false
                                                       : m_settings.includeAddress);
        table.setBoolean(JobTable::includeReceipt, m_settings.includeReceipt);
        // QR codes are drawn only for an exact "Y". Absence or any other value means no QR code.
        table.setBoolean(JobTable::promoterDoBarcode2D, wantsQrCodes());
        // Unlike the QR flag, the plain barcode is on unless the value is exactly "N", so an
        // absent key turns it on.
        table.setBoolean(JobTable::promoterDoBarcode,
                         text(QStringLiteral("promoterDoBarcode")) != QLatin1String("N"));
        table.post();
    }

    bool wantsQrCodes() const
    {
        return text(QStringLiteral("promoterDoBarcode2D")) == QLatin1String("Y");
    }

    void loadAddressRow(const QString& jobId)
    {
        using C = AddressTable;
        AddressTable& table = m_tables.cdsAddress;
        // patron_id is checked before the address row is appended, so a bad id adds no address
        // row.
        const QString patronId = wholeNumber(QStringLiteral("patron_id"));
        // The amounts are read in the order the ReceiptAmounts fields are declared.
        const ReceiptAmounts amounts{
            text(QStringLiteral("receipt-amountTickets")),
            text(QStringLiteral("receipt-amountSundry")),
            text(QStringLiteral("receipt-amountDiscount")),
            text(QStringLiteral("receipt-amountDonation")),
            text(QStringLiteral("receipt-amountBookingFee")),
            text(QStringLiteral("receipt-amountTotalPaid")),
        };
        table.append();
        table.setText(C::job_id, jobId);
        table.setText(C::patron_id, patronId);
        table.setText(C::contactTitle, text(QStringLiteral("contactTitle")));
        table.setText(C::contactFirstname,
                      undoubleApostrophes(text(QStringLiteral("contactFirstname"))));
        table.setText(C::contactSurname,
                      undoubleApostrophes(text(QStringLiteral("contactSurname"))));
        table.setText(C::contactAdd1, undoubleApostrophes(text(QStringLiteral("contactAdd1"))));
        table.setText(C::contactAdd2, undoubleApostrophes(text(QStringLiteral("contactAdd2"))));
        table.setText(C::contactAdd3, undoubleApostrophes(text(QStringLiteral("contactAdd3"))));
        table.setText(C::contactAdd4, undoubleApostrophes(text(QStringLiteral("contactAdd4"))));
        table.setText(C::contactPostcode, text(QStringLiteral("contactPostcode")));
        table.setText(C::receipt, receiptText(amounts));
        table.post();
    }

    void loadTicketRows(const QString& jobId)
    {
        const JsonValue* tickets = array(QStringLiteral("ticket"));
        // A job without tickets, or with an empty ticket array, returns here before reading the
        // two truth values, so such a job does not need to send them.
        if (!tickets || tickets->items().empty()) {
            return;
        }
        // One value per job, read only when the job has tickets.
        const bool doLineBreak = truthValue(QStringLiteral("priceCategoryDoLineBreak"));
        const bool showPrice = truthValue(QStringLiteral("priceCategoryShowPrice"));
        const bool qrCodes = wantsQrCodes();
        TicketTable& table = m_tables.cdsTicket;
        // A non-object ticket fails the whole job, after the earlier tickets' rows have already
        // been posted.
        for (const JsonValue& ticket : tickets->items()) {
            if (!ticket.isObject()) {
                fail(QStringLiteral("a ticket is not a JSON object."));
            }
            table.append();
            table.setText(TicketTable::job_id, jobId);
            // Ticket keys fill their columns, while the job-wide flags are copied onto every
            // ticket row.
            setColumnsFromKeys(table, ticket, ticketKeys());
            table.setBoolean(TicketTable::priceCategoryShowPrice, showPrice);
            table.setBoolean(TicketTable::priceCategoryDoLineBreak, doLineBreak);
            if (qrCodes) {
                // An empty transactionETicketRef gives a null image. A ReplyError passes through
                // unchanged. Any other TicketsError from makeQrImage is raised again through fail,
                // so its message carries the job's label.
                try {
                    table.setPicture(
                        TicketTable::QRCode,
                        makeQrImage(ticket.memberText(QStringLiteral("transactionETicketRef"))));
                } catch (const ReplyError&) {
                    throw;
                } catch (const TicketsError& error) {
                    fail(error.message());
                }
            }
            table.post();
        }
    }

    void loadSundryRows(const QString& jobId)
    {
        const JsonValue* sundries = array(QStringLiteral("sundry"));
        // An absent or null sundry member adds no rows, and an empty array adds none either.
        if (!sundries) {
            return;
        }
        SundryTable& table = m_tables.cdsSundry;
        for (const JsonValue& sundry : sundries->items()) {
            if (!sundry.isObject()) {
                fail(QStringLiteral("a sundry item is not a JSON object."));
            }
            table.append();
            table.setText(SundryTable::job_id, jobId);
            setColumnsFromKeys(table, sundry, sundryKeys());
            table.post();
        }
    }

    // These members are references, so a JobLoader must not outlive the job, the settings or the
    // tables. Both callers use it as a temporary and discard it at once.
    const JsonValue& m_job;
    const ReplySettings& m_settings;
    JobTables& m_tables;
    QString m_label;
};

} // namespace

// Copies the four values the loader reads from the program settings.
ReplySettings ReplySettings::from(const ProgramSettings& setting)
{
    return {setting.QuillbayHQ, setting.templateFile, setting.includeAddress,
            setting.includeReceipt};
}

// JSON parse problems become ReplyError reasons phrased as clauses about the reply, such as "it
// has no job array". Problems without a wording of their own keep the parser's message.
JsonValue ReplyLoader::readPollReply(const QString& text)
{
    JsonValue reply;
    try {
        reply = JsonValue::parseIsolatingItems(text, QStringLiteral("job"));
    } catch (const JsonError& e) {
        switch (e.problem()) {
        case JsonProblem::TooDeep:
            throw ReplyError(QStringLiteral("it is nested too deeply"));
        case JsonProblem::BrokenEscape:
            throw ReplyError(QStringLiteral("a string in it has a broken escape"));
        default:
            throw ReplyError(QString::fromUtf8(e.what()));
        }
    }
    // Checked here as well, so a reply that parses but has no job array is rejected at read time
    // with a reason clause.
    const JsonValue* array = reply.isObject() ? reply.member(QStringLiteral("job")) : nullptr;
    if (!array || !array->isArray())
        throw ReplyError(QStringLiteral("it has no job array"));
    return reply;
}

// Every id is followed by a comma, the last one included. Example: ids 5 and 9 give "5,9,", and an
// empty array gives "". The ids are not checked as numbers here, but each job must be an object.
QString ReplyLoader::buildJobList(const JsonValue& reply)
{
    const std::vector<JsonValue>& jobs = jobArray(reply);
    QString list;
    for (qsizetype i = 0; i < static_cast<qsizetype>(jobs.size()); ++i) {
        requireObject(jobs[i], i);
        list += jobs[i].memberText(QStringLiteral("job_id")) + QLatin1Char(',');
    }
    return list;
}

// The job array is checked before the tables are. The log line is written once, before the first
// job, and only when there is at least one. Jobs load in reply order, and an error stops at that
// job while earlier jobs' rows stay in the tables.
void ReplyLoader::loadPrintJobs(const JsonValue& reply, const ReplySettings& settings,
                                JobTables& tables, const LogLine& log)
{
    const std::vector<JsonValue>& jobs = jobArray(reply);
    if (!tables.isOpen()) {
        throw TicketsError(QStringLiteral("The job tables are not open."));
    }
    for (qsizetype i = 0; i < static_cast<qsizetype>(jobs.size()); ++i) {
        if (i == 0 && log) {
            log(QStringLiteral("polling server print queue: print jobs available"));
        }
        requireObject(jobs[i], i);
        JobLoader(jobs[i], i, settings, tables).load();
    }
}

// Loads one job that the caller already holds. `position` is the job's 0-based place, used only in
// messages.
void ReplyLoader::loadJob(const JsonValue& job, qsizetype position, const ReplySettings& settings,
                          JobTables& tables)
{
    if (!tables.isOpen()) {
        throw TicketsError(QStringLiteral("The job tables are not open."));
    }
    requireObject(job, position);
    JobLoader(job, position, settings, tables).load();
}

// The key is "ticketTemplateTBO" when QuillbayHQ is set and "ticketTemplate" otherwise. An absent
// or empty value falls back to settings.templateFile.
QString ReplyLoader::ticketTemplateOf(const JsonValue& job, const ReplySettings& settings)
{
    const QString named = job.memberText(settings.QuillbayHQ ? QStringLiteral("ticketTemplateTBO")
                                                             : QStringLiteral("ticketTemplate"));
    return named.isEmpty() ? settings.templateFile : named;
}
