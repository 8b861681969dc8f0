/*
 * Tests that ReplyLoader turns a parsed poll reply into rows of the job, address, ticket and
 * sundry tables, and that buildJobList lists the reply's job ids. The fixture class loads through
 * loadPrintJobs with a callback that collects log lines. It then calls tables.first(), so each
 * test reads from the first row of every table and moves on with next(). Two parameterised suites
 * cover how includeAddress is chosen and which malformed replies throw a ReplyError naming the job
 * and the key. Loading needs the tables opened by a JobTablesUse first; without one a TicketsError
 * is thrown.
 */
#include "tickets/ReplyLoader.h"

#include "app/JsonValue.h"
#include "tickets/JobTables.h"
#include "tickets/QrImage.h"
#include "tickets/TicketsError.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// On an open failure this records a non-fatal failure and returns an empty JsonValue, so the test
// goes on and fails on its own expectations rather than stopping here.
JsonValue fixtureReply()
{
    QFile file(QStringLiteral(PRINTSERVER_FIXTURES "/tickets/poll-reply-two-jobs.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "fixture missing";
        return JsonValue();
    }
    return JsonValue::parse(QByteArrayView(file.readAll()));
}

JsonValue parse(const char* json)
{
    return JsonValue::parse(QByteArrayView(json));
}

// Job 15 and the headquarters job without its own key both get "default.fr3" from this setting.
// Both flags are true, so a job's includeAddress is false only where the reply says "N".
ReplySettings defaultSettings()
{
    ReplySettings settings;
    settings.templateFile = QStringLiteral("default.fr3");
    settings.includeAddress = true;
    settings.includeReceipt = true;
    return settings;
}

class ReplyLoaderTest : public ::testing::Test
{
protected:
    // Collects each log line the loader reports. The call to first() puts every table on its first
    // row, since the tests read rows without positioning them themselves.
    void load(const JsonValue& reply, const ReplySettings& settings = defaultSettings())
    {
        ReplyLoader::loadPrintJobs(reply, settings, tables,
                                   [this](const QString& line) { log.append(line); });
        tables.first();
    }

    JobTables tables;
    // Declared after tables, so it is built once the tables exist and destroyed before them. It
    // keeps the tables open for the whole test, as the MustBeOpen test shows loading needs.
    JobTablesUse use{tables};
    QStringList log;
};

TEST_F(ReplyLoaderTest, LoadsEveryJobInReplyOrder)
{
    load(fixtureReply());
    // Exactly one line is logged when the reply holds jobs; an empty job array logs nothing at
    // all.
    EXPECT_EQ(log, QStringList{QStringLiteral("polling server print queue: print jobs available")});
    EXPECT_EQ(tables.cdsJob.rowCount(), 2);
    EXPECT_EQ(tables.cdsAddress.rowCount(), 2);
    EXPECT_EQ(tables.cdsTicket.rowCount(), 2);
    EXPECT_EQ(tables.cdsSundry.rowCount(), 1);

    // Job 12.
    RowStore& job = tables.cdsJob;
    EXPECT_EQ(job.integer(QStringLiteral("job_id")), 12);
    EXPECT_EQ(job.text(QStringLiteral("ticketTemplate")), QStringLiteral("standard.fr3"));
    EXPECT_FALSE(job.boolean(QStringLiteral("includeAddress"))) << "\"N\" wins over the setting";
    EXPECT_TRUE(job.boolean(QStringLiteral("includeReceipt")));
    EXPECT_TRUE(job.boolean(QStringLiteral("promoterDoBarcode")));
    EXPECT_TRUE(job.boolean(QStringLiteral("promoterDoBarcode2D")));

    RowStore& address = tables.cdsAddress;
    EXPECT_EQ(address.integer(QStringLiteral("job_id")), 12);
    EXPECT_EQ(address.integer(QStringLiteral("patron_id")), 4711);
    EXPECT_EQ(address.text(QStringLiteral("contactTitle")), QStringLiteral("O''Neil"))
        << "the title is kept as received";
    EXPECT_EQ(address.text(QStringLiteral("contactFirstname")), QStringLiteral("Sean O'Brien"));
    // The contact name is the title, first name and surname joined by single spaces, each kept as
    // received.
    EXPECT_EQ(address.text(QStringLiteral("contactName")),
              QStringLiteral("O''Neil Sean O'Brien D'Arcy"));
    EXPECT_EQ(address.text(QStringLiteral("contactAdd")),
              QStringLiteral("1 Baker's Row\r\nSpringfield\r\nAB1 2CD"));
    // The receipt's lines are joined with CRLF, and there is no break after the last one.
    EXPECT_EQ(address.text(QStringLiteral("receipt")),
              QStringLiteral("RECEIPT\r\nTickets: £25.00\r\nOptions: £3.00\r\nFee: £0.50\r\n"
                             "Total: £28.50"));

    RowStore& ticket = tables.cdsTicket;
    EXPECT_EQ(ticket.integer(QStringLiteral("ticket_id")), 1);
    EXPECT_EQ(ticket.integer(QStringLiteral("job_id")), 12);
    // The column keeps the first 10 characters of the reference: "A12BCD/12345" becomes
    // "A12BCD/123".
    EXPECT_EQ(ticket.text(QStringLiteral("transactionETicketRef")), QStringLiteral("A12BCD/123"));
    EXPECT_EQ(ticket.text(QStringLiteral("eventTitle")),
              QStringLiteral("Rock & Roll &amp; O'Hara  25 AT&T"));
    EXPECT_EQ(ticket.text(QStringLiteral("attendeeName")), QStringLiteral("Pat O''Hara"))
        << "the attendee is kept as received";
    EXPECT_TRUE(ticket.boolean(QStringLiteral("priceCategoryDoLineBreak")));
    EXPECT_TRUE(ticket.boolean(QStringLiteral("priceCategoryShowPrice")));
    // The attendee, the price description and "area: price" are stacked with CRLF between them.
    EXPECT_EQ(ticket.text(QStringLiteral("seatingSeatBookedDescPrice")),
              QStringLiteral("Pat O''Hara\r\nAdult\r\nStalls: £12.50"));
    EXPECT_EQ(ticket.text(QStringLiteral("venueNameAndAdd")),
              QStringLiteral("Town Hall, Market Street,\r\nSpringfield, AB1 2CD"));
    EXPECT_EQ(ticket.text(QStringLiteral("seatingSeatBookedSeatRefDescRet")),
              QStringLiteral("Stalls\r\nC12"));
    // The QR code carries the whole reference, not the 10 characters the column keeps.
    const QImage qr = ticket.picture(QStringLiteral("QRCode"));
    EXPECT_EQ(qr, makeQrImage(QStringLiteral("A12BCD/12345")));
    EXPECT_NE(qr, makeQrImage(QStringLiteral("A12BCD/123")));

    ticket.next();
    EXPECT_EQ(ticket.integer(QStringLiteral("ticket_id")), 2);
    EXPECT_EQ(ticket.text(QStringLiteral("seatingSeatBookedPrice")), QStringLiteral("12.5"))
        << "a number is read as its JSON text";
    EXPECT_EQ(ticket.picture(QStringLiteral("QRCode")).size(), QSize(23, 23));

    RowStore& sundry = tables.cdsSundry;
    EXPECT_EQ(sundry.integer(QStringLiteral("job_id")), 12);
    EXPECT_EQ(sundry.text(QStringLiteral("eventTitle")), QStringLiteral("Rock 'n' Roll &amp; more"))
        << "sundry titles are not decoded";
    // The expected text keeps a bare line feed before its last part, unlike the CRLF between the
    // earlier lines.
    EXPECT_EQ(sundry.text(QStringLiteral("sundryDescription")),
              QStringLiteral("1 x programme\r\n1 x drink\r\n2 x badge\nreal line feed"));
    // This is the undecoded title, a CRLF, then the performance date in the "at hh:mmAP" form.
    EXPECT_EQ(sundry.text(QStringLiteral("eventTitlePerformanceDateTime")),
              QStringLiteral("Rock 'n' Roll &amp; more\r\nSaturday 14 June 2025 at 07:30PM"));

    // Job 15.
    job.next();
    EXPECT_EQ(job.integer(QStringLiteral("job_id")), 15);
    EXPECT_EQ(job.text(QStringLiteral("ticketTemplate")), QStringLiteral("default.fr3"));
    EXPECT_TRUE(job.boolean(QStringLiteral("includeAddress"))) << "\"y\" gives the setting";
    EXPECT_TRUE(job.boolean(QStringLiteral("promoterDoBarcode"))) << "missing gives true";
    EXPECT_FALSE(job.boolean(QStringLiteral("promoterDoBarcode2D"))) << "missing gives false";
    address.next();
    // A patron_id missing from job 15 reads as no value rather than 0.
    EXPECT_EQ(address.integer(QStringLiteral("patron_id")), std::nullopt);
    EXPECT_EQ(address.text(QStringLiteral("receipt")),
              QStringLiteral("RECEIPT\r\nTickets: £10.00\r\nTotal: £10.00"));
    // After filtering, the child tables show only job 15's rows: its address row, and no tickets
    // or sundries, because the fixture gives that job none.
    tables.setJobFilters(true);
    EXPECT_EQ(tables.cdsAddress.text(QStringLiteral("contactSurname")), QStringLiteral("Smith"));
    EXPECT_TRUE(tables.cdsTicket.eof());
    EXPECT_TRUE(tables.cdsSundry.eof());
}

TEST_F(ReplyLoaderTest, JobListHoldsEachJobIdAsReceived)
{
    // Each id is followed by a comma and kept as text, so "007" stays padded and a job without an
    // id gives an empty entry. An empty array gives a null string.
    EXPECT_EQ(ReplyLoader::buildJobList(fixtureReply()), QStringLiteral("12,15,"));
    EXPECT_EQ(ReplyLoader::buildJobList(parse(R"({"job":[{"job_id":"007"},{}]})")),
              QStringLiteral("007,,"));
    EXPECT_EQ(ReplyLoader::buildJobList(parse(R"({"job": []})")), QString());
}

TEST_F(ReplyLoaderTest, EmptyJobArrayLoadsNothingAndLogsNothing)
{
    load(parse(R"({"job": []})"));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(tables.cdsJob.eof());
    EXPECT_EQ(tables.cdsTicket.rowCount(), 0);
}

TEST_F(ReplyLoaderTest, HeadquartersTakeTheTemplateFromTheirOwnKey)
{
    ReplySettings settings = defaultSettings();
    settings.QuillbayHQ = true;
    // Job 1 takes the headquarters key "hq.fr3". Job 2 lacks that key and falls back to the
    // setting's "default.fr3", not its own "a.fr3".
    load(parse(R"({"job":[{"job_id":1,"ticketTemplate":"a.fr3","ticketTemplateTBO":"hq.fr3"},
                          {"job_id":2,"ticketTemplate":"a.fr3"}]})"),
         settings);
    EXPECT_EQ(tables.cdsJob.text(QStringLiteral("ticketTemplate")), QStringLiteral("hq.fr3"));
    tables.cdsJob.next();
    EXPECT_EQ(tables.cdsJob.text(QStringLiteral("ticketTemplate")), QStringLiteral("default.fr3"));
}

TEST_F(ReplyLoaderTest, JobsWithoutTicketsNeedNoPriceFlags)
{
    load(parse(R"({"job":[{"job_id":1},{"job_id":2,"ticket":[],"sundry":[]},
                          {"job_id":3,"ticket":null,"sundry":null}]})"));
    // Missing, empty and null ticket and sundry arrays are all accepted. No price-category flag is
    // needed because no job has a ticket.
    EXPECT_EQ(tables.cdsJob.rowCount(), 3);
    EXPECT_EQ(tables.cdsTicket.rowCount(), 0);
}

struct AddressChoice
{
    const char* name;
    const char* value; // nullptr: key missing
    bool setting;
    bool expected;
};

class IncludeAddress : public ::testing::TestWithParam<AddressChoice>
{
};

TEST_P(IncludeAddress, FollowsYAndNElseTheSetting)
{
    const AddressChoice& c = GetParam();
    // The raw value text is spliced into the JSON, so quoted strings, an empty string and a bare
    // null can all be tried.
    QByteArray json = R"({"job":[{"job_id":1)";
    if (c.value) {
        json += R"(,"includeAddress":)" + QByteArray(c.value);
    }
    json += "}]}";
    ReplySettings settings = defaultSettings();
    settings.includeAddress = c.setting;
    JobTables tables;
    // The parameterised fixture has no tables of its own, so each case opens a local set.
    JobTablesUse use(tables);
    ReplyLoader::loadPrintJobs(JsonValue::parse(QByteArrayView(json)), settings, tables);
    tables.cdsJob.first();
    EXPECT_EQ(tables.cdsJob.boolean(QStringLiteral("includeAddress")), c.expected);
}

// Only an upper-case "Y" or "N" overrides the setting. A lower-case "y", an empty string, null and
// a missing key all give the setting. For example, "y" with the setting off yields false.
INSTANTIATE_TEST_SUITE_P(Values, IncludeAddress,
                         ::testing::Values(AddressChoice{"yesOverSettingOff", "\"Y\"", false, true},
                                           AddressChoice{"noOverSettingOn", "\"N\"", true, false},
                                           AddressChoice{"missingOn", nullptr, true, true},
                                           AddressChoice{"missingOff", nullptr, false, false},
                                           AddressChoice{"emptyOn", "\"\"", true, true},
                                           AddressChoice{"lowerYOff", "\"y\"", false, false},
                                           AddressChoice{"nullOn", "null", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadReply
{
    const char* name;
    const char* json;
    // Fragments the message must hold: the job and the key it names.
    std::vector<const char*> message;
};

class MalformedReply : public ::testing::TestWithParam<BadReply>
{
};

TEST_P(MalformedReply, FailsNamingTheJobAndTheKey)
{
    const BadReply& c = GetParam();
    JobTables tables;
    JobTablesUse use(tables);
    try {
        ReplyLoader::loadPrintJobs(parse(c.json), defaultSettings(), tables);
        // Only ReplyError is caught. Any other exception escapes to gtest, which reports it as a
        // failure of this test.
        FAIL() << "no error for " << c.json;
    } catch (const ReplyError& error) {
        for (const char* fragment : c.message) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(fragment)))
                << "\"" << error.what() << "\" lacks \"" << fragment << "\"";
        }
    }
}

// A flag is checked once the job has a ticket; these jobs each have one.
#define WITH_TICKET R"("ticket":[{"transactionETicketRef":"A1"}])"

// A job with a whole job_id is named "Print job N"; otherwise the message names its position, such
// as "number 2". 4294967296 is one past the largest 32-bit unsigned value. Price flags are checked
// only for jobs with a ticket, and "Y", though accepted for includeAddress, is not a truth value
// for them. A 2D-barcode reference must fit ISO-8859-1.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReply,
    ::testing::Values(
        BadReply{"patronIdWithLetters",
                 R"({"job":[{"job_id":12,"patron_id":"12a"}]})",
                 {"Print job 12", "patron_id", "\"12a\"", "whole number"}},
        BadReply{"jobIdWithLetters",
                 R"({"job":[{"job_id":5},{"job_id":"x7"}]})",
                 {"number 2", "job_id", "\"x7\"", "whole number"}},
        BadReply{"jobIdFraction", R"({"job":[{"job_id":12.5}]})", {"job_id", "\"12.5\""}},
        BadReply{"jobIdTooLarge", R"({"job":[{"job_id":4294967296}]})", {"job_id"}},
        BadReply{"showPriceMissing",
                 R"({"job":[{"job_id":12,"priceCategoryDoLineBreak":0,)" WITH_TICKET "}]}",
                 {"Print job 12", "priceCategoryShowPrice", "missing"}},
        BadReply{"lineBreakNotATruthValue",
                 R"({"job":[{"job_id":12,"priceCategoryDoLineBreak":"Y",
                              "priceCategoryShowPrice":1,)" WITH_TICKET "}]}",
                 {"Print job 12", "priceCategoryDoLineBreak", "\"Y\"", "truth value"}},
        BadReply{"showPriceEmpty",
                 R"({"job":[{"job_id":12,"priceCategoryDoLineBreak":false,
                              "priceCategoryShowPrice":"",)" WITH_TICKET "}]}",
                 {"priceCategoryShowPrice", "truth value"}},
        BadReply{"noJobArray", R"({"jobs":[]})", {"no job array"}},
        BadReply{"jobNotAnArray", R"({"job":{"job_id":1}})", {"no job array"}},
        BadReply{"replyIsAnArray", R"([{"job":[]}])", {"no job array"}},
        BadReply{
            "jobNotAnObject", R"({"job":[{"job_id":1}, 2]})", {"number 2", "not a JSON object"}},
        BadReply{"ticketNotAnArray",
                 R"({"job":[{"job_id":9,"ticket":{}}]})",
                 {"Print job 9", "ticket", "not an array"}},
        BadReply{"sundryNotAnArray",
                 R"({"job":[{"job_id":9,"sundry":"none"}]})",
                 {"Print job 9", "sundry", "not an array"}},
        BadReply{"ticketNotAnObject",
                 R"({"job":[{"job_id":9,"priceCategoryDoLineBreak":0,"priceCategoryShowPrice":0,
                              "ticket":["A1"]}]})",
                 {"Print job 9", "ticket", "not a JSON object"}},
        BadReply{"qrReferenceOutsideLatin1",
                 R"({"job":[{"job_id":9,"promoterDoBarcode2D":"Y","priceCategoryDoLineBreak":0,
                              "priceCategoryShowPrice":0,
                              "ticket":[{"transactionETicketRef":"AB\u20ac/1"}]}]})",
                 {"Print job 9", "AB\u20ac/1", "ISO-8859-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a JobTablesUse the tables are never opened, so loading fails with a TicketsError rather
// than a ReplyError.
TEST(ReplyLoaderTables, MustBeOpen)
{
    JobTables tables;
    EXPECT_THROW(
        ReplyLoader::loadPrintJobs(parse(R"({"job":[{"job_id":1}]})"), defaultSettings(), tables),
        TicketsError);
}

TEST(ReplyLoaderErrors, NameTheRealJobOnlyWhenItsNumberIsWhole)
{
    JobTables tables;
    JobTablesUse use(tables);
    try {
        ReplyLoader::loadPrintJobs(parse(R"({"job":[{"job_id":"3; DROP"}]})"), defaultSettings(),
                                   tables);
        FAIL();
    } catch (const ReplyError& error) {
        // "3; DROP" is not a whole number, so the message names the job by its position (1) and
        // not by that text.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Print job number 1 of the reply:")))
            << error.what();
    }
}

} // namespace
