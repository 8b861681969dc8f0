// Printing a booking again by hand, end to end: the program's core and print loop on a
// recording screen, the local service stand-in over TLS, and a private CUPS whose capture queue
// keeps what was printed. A reprint prints one more document and leaves the service's queue
// alone.

#include "tickets/Reprint.h"
#include "PrintLoopSuite.h"
#include "PrintedDocument.h"
#include "TestDataFolder.h"
#include "WaitFor.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/PrintCycle.h"
#include "tickets/PrintJournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

namespace {

class ReprintTest : public PrintLoopSuite
{
protected:
    ReprintTest()
    {
        settings.includeAddress = true;
        settings.includeReceipt = false;
        settings.scheduledUpdateCheck = false; // these tests count what is asked
    }

    void SetUp() override
    {
        PrintLoopSuite::SetUp();
        appSetting().keepJobDataDays = 0;
    }

    // The history's outcome of the newest row, once the program has followed it.
    QString newestOutcomeOnceSettled()
    {
        QString outcome;
        waitFor(
            [&] {
                QCoreApplication::processEvents();
                PrintJournal journal(PrintJournal::defaultPath());
                const auto rows = journal.history(QDateTime::currentDateTime().addDays(-1));
                outcome = rows.empty() ? QString() : rows.front().outcome;
                return !outcome.contains(u"waiting"_qs);
            },
            30000);
        return outcome;
    }
    // Prints the bookings with the loop, lets CUPS finish them and has them cleared.
    void printAndClear(const QList<QByteArray>& bookings)
    {
        queueJobs(bookings);
        startCore();
        tick();
        ASSERT_EQ(printedNow(static_cast<int>(bookings.size())).size(), bookings.size());
        ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
        tick();
        ASSERT_TRUE(queuedJobs().isEmpty());
    }
};

TEST_F(ReprintTest, PrintsOneMoreIdenticalDocumentAndLeavesTheServiceQueueAlone)
{
    queueJobs({bookingJson(u"12"_qs, u"A12BCD/1"_qs,
                           u"\"includeAddress\":\"Y\",\"contactSurname\":\"Smith\""_qs),
               bookingJson(u"15"_qs, u"B15XYZ/1"_qs)});
    startCore();
    tick();
    const QStringList printed = printedNow(2);
    ASSERT_EQ(printed.size(), 2);

    // Once the loop saw it printed, before it cleared it: the reprint must not change what is
    // cleared. (While the job waits at the printer, a reprint is refused.)
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    ASSERT_TRUE(waitFor(
        [] {
            QCoreApplication::processEvents();
            const PrintJournal journal(PrintJournal::defaultPath());
            return journal.state(PrintJournal::printerKey(kPrinterId), u"12"_qs) ==
                   PrintJournal::JobState::Completed;
        },
        15000));
    const Reprint::Outcome outcome = reprintNow(u"a12bcd"_qs);
    ASSERT_EQ(outcome.result, Reprint::Result::Printed) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.startsWith(u"booking A12BCD reprinted by hand (CUPS job "_qs))
        << outcome.text.toStdString();
    const QStringList after = printedNow(3);
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(cups().jobInfo(after[2]).value(u"title"_qs), u"printServer reprint 12 A12BCD"_qs);
    const std::vector<PrintedPage> original = readPrintedDocument(printed[0]);
    const std::vector<PrintedPage> again = readPrintedDocument(after[2]);
    ASSERT_EQ(again.size(), original.size());
    ASSERT_EQ(again.size(), 2u); // the address page and the ticket
    EXPECT_TRUE(again[0].text.contains(u"Smith"_qs));
    EXPECT_EQ(again[1].codes, QStringList{u"QR-Code:A12BCD/1"_qs});
    EXPECT_EQ(again[1].codes, original[1].codes);

    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    tick();
    EXPECT_EQ(clearings(), QStringList{u"12,15"_qs});
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(newestOutcomeOnceSettled(), u"reprinted by hand, completed"_qs);

    // After the clearing, by job id: one more again, and still nothing asked of the service.
    sandbox().clearRequests();
    ASSERT_EQ(reprintNow(u"15"_qs).result, Reprint::Result::Printed);
    EXPECT_EQ(printedNow(4).size(), 4);
    EXPECT_EQ(sandbox().requestedOperations(), QStringList());
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    tick();
    tick();
    EXPECT_EQ(printedNow(4).size(), 4); // the loop prints neither booking again
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(
        logLinesEqual(u"booking A12BCD reprinted by hand (job 12, CUPS job %1 on capture)"_qs.arg(
            cupsJobs(kQueue).at(cupsJobs(kQueue).size() - 2).id)),
        1);
    const PrintJournal journal(PrintJournal::defaultPath());
    EXPECT_EQ(journal.state(PrintJournal::printerKey(kPrinterId), u"12"_qs),
              PrintJournal::JobState::Completed);
    EXPECT_EQ(journal.reprints(PrintJournal::printerKey(kPrinterId), u"12"_qs).size(), 1u);
}

TEST_F(ReprintTest, AReprintThePrinterAbortsIsSaidAndNeverPrintedAgainByItself)
{
    printAndClear({bookingJson(u"31"_qs, u"D31BBB/1"_qs)});
    const QString broken = u"broken"_qs;
    addFailingQueue(broken);
    appSetting().printer = broken;

    ASSERT_EQ(reprintNow(u"D31BBB"_qs).result, Reprint::Result::Printed);
    const QString outcome = newestOutcomeOnceSettled();
    EXPECT_TRUE(outcome.startsWith(u"reprinted by hand, failed: CUPS job "_qs))
        << outcome.toStdString();
    EXPECT_TRUE(outcome.contains(u" on broken was aborted"_qs)) << outcome.toStdString();
    ASSERT_FALSE(screen.notices.isEmpty());
    EXPECT_TRUE(screen.notices.last().text.startsWith(
        u"the reprint of booking D31BBB did not print (CUPS job "_qs));
    EXPECT_TRUE(
        screen.notices.last().text.endsWith(u"see Print History in the settings window"_qs));

    // Neither the loop nor the reprint sends it again.
    for (int i = 0; i < 3; ++i) {
        tick();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(cupsJobs(broken).size(), 1u);
    EXPECT_EQ(clearings(), QStringList{u"31"_qs});
    const PrintJournal journal(PrintJournal::defaultPath());
    const auto entry = journal.entry(PrintJournal::printerKey(kPrinterId), u"31"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, PrintJournal::JobState::Completed);
    EXPECT_EQ(entry->failures, 0);
}

// A reprint CUPS forgets before the program saw it end (cancel -x on a stopped queue) may or
// may not have printed: it is said as unknown, never taken as printed, never sent again.
TEST_F(ReprintTest, AReprintCupsForgetsUnseenIsSaidAsUnknown)
{
    printAndClear({bookingJson(u"32"_qs, u"E32CCC/1"_qs)});
    const QString stopped = u"stopped"_qs;
    addQueue(stopped, {u"-E"_qs, u"-v"_qs, u"capture:/nonexistent/folder"_qs, u"-m"_qs, u"raw"_qs});
    runCups(u"cupsdisable"_qs, {stopped});
    appSetting().printer = stopped;

    ASSERT_EQ(reprintNow(u"E32CCC"_qs).result, Reprint::Result::Printed);
    ASSERT_EQ(cupsJobs(stopped).size(), 1u);
    runCups(u"cancel"_qs, {u"-a"_qs, u"-x"_qs, stopped});
    const QString outcome = newestOutcomeOnceSettled();
    EXPECT_TRUE(outcome.startsWith(u"reprinted by hand, outcome unknown (CUPS no longer lists "
                                   u"CUPS job "_qs))
        << outcome.toStdString();
    ASSERT_FALSE(screen.notices.isEmpty());
    EXPECT_TRUE(screen.notices.last().text.startsWith(
        u"whether the reprint of booking E32CCC printed is unknown"_qs))
        << screen.notices.last().text.toStdString();

    for (int i = 0; i < 3; ++i) {
        tick();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(cupsJobs(stopped).empty());
    EXPECT_EQ(clearings(), QStringList{u"32"_qs});
}

TEST_F(ReprintTest, RefusesWhatItCannotPrintAndPrintsNothing)
{
    printAndClear({bookingJson(u"41"_qs, u"E41CCC/1"_qs)});
    const struct
    {
        const char* key;
        const char* says;
    } cases[] = {
        {"Z99ZZZ", "no booking or job Z99ZZZ in the print history"},
        {"", "\"\" is not a booking reference or job id"},
        {"E41\nCCC", "is not a booking reference or job id"},
    };
    for (const auto& c : cases) {
        const Reprint::Outcome outcome = reprintNow(QString::fromUtf8(c.key));
        EXPECT_EQ(outcome.result, Reprint::Result::Refused) << c.key;
        EXPECT_TRUE(outcome.text.contains(QString::fromUtf8(c.says))) << outcome.text.toStdString();
    }

    // Its data kept one day, looked at two days later: gone, and the reason says so.
    appSetting().keepJobDataDays = 1;
    {
        PrintJournal journal(PrintJournal::defaultPath());
        journal.prune(QDateTime::currentDateTime().addDays(2));
    }
    const Reprint::Outcome gone = reprintNow(u"E41CCC"_qs);
    EXPECT_EQ(gone.result, Reprint::Result::Refused);
    EXPECT_EQ(gone.text, u"The ticket data of booking E41CCC is no longer kept (it is kept 1 days "
                         u"after printing), so it cannot be printed again here."_qs);
    EXPECT_EQ(printedNow(0).size(), 1);
    EXPECT_EQ(cupsJobs(kQueue).size() - static_cast<size_t>(printedBefore()), 1u);
}

TEST_F(ReprintTest, ATemplateThatHasGoneIsFetchedFirstWithoutWaitingOrSaysWhyNot)
{
    // One booking on the account's template, one on a template only this computer had.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/standard.fr3"),
                            templatesFolder() + u"/local-only.fr3"_qs));
    printAndClear(
        {bookingJson(u"45"_qs, u"G45AAA/1"_qs),
         bookingJson(u"46"_qs, u"G46AAA/1"_qs, u"\"ticketTemplate\":\"local-only.fr3\""_qs)});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(QFile::remove(templatesFolder() + u"/standard.fr3"_qs));
    ASSERT_TRUE(QFile::remove(templatesFolder() + u"/local-only.fr3"_qs));

    // The content host is asked while the program goes on: the outcome comes later.
    std::optional<Reprint::Outcome> outcome;
    loop->reprint(u"G45AAA"_qs, [&outcome](const Reprint::Outcome& result) { outcome = result; });
    EXPECT_FALSE(outcome.has_value());
    ASSERT_TRUE(waitFor(
        [&outcome] {
            QCoreApplication::processEvents();
            return outcome.has_value();
        },
        30000));
    EXPECT_EQ(outcome->result, Reprint::Result::Printed) << outcome->text.toStdString();
    EXPECT_TRUE(QFile::exists(templatesFolder() + u"/standard.fr3"_qs));
    EXPECT_EQ(printedNow(3).size(), 3);

    // The content host does not have the other: nothing is printed, and the reason says so.
    const Reprint::Outcome refused = reprintNow(u"G46AAA"_qs);
    EXPECT_EQ(refused.result, Reprint::Result::Refused);
    EXPECT_TRUE(refused.text.startsWith(u"booking G46AAA not reprinted ("_qs))
        << refused.text.toStdString();
    EXPECT_TRUE(refused.text.contains(u"local-only.fr3"_qs)) << refused.text.toStdString();
    EXPECT_EQ(printedNow(3).size(), 3);
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    EXPECT_EQ(cupsJobs(kQueue).size() - static_cast<size_t>(printedBefore()), 3u);
}

// A box office that printed nothing for days keeps no customer's data longer than set: it
// goes when the program starts, not only with the next clearing.
TEST_F(ReprintTest, TicketDataKeptTooLongGoesWhenTheProgramStarts)
{
    const QString box = PrintJournal::printerKey(kPrinterId);
    {
        PrintJournal journal(PrintJournal::defaultPath());
        journal.recordIntent(box, u"51"_qs, u"F51OLD"_qs, {}, kQueue,
                             QDateTime::currentDateTime().addDays(-8),
                             bookingJson(u"51"_qs, u"F51OLD/1"_qs));
        journal.recordCompleted(box, u"51"_qs);
        journal.recordIntent(box, u"52"_qs, u"F52NEW"_qs, {}, kQueue,
                             QDateTime::currentDateTime().addDays(-6),
                             bookingJson(u"52"_qs, u"F52NEW/1"_qs));
        journal.recordCompleted(box, u"52"_qs);
    }
    startCore();
    const PrintJournal journal(PrintJournal::defaultPath());
    EXPECT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return journal.jobData(box, u"51"_qs).isEmpty();
        },
        10000));
    EXPECT_FALSE(journal.jobData(box, u"52"_qs).isEmpty());
    EXPECT_EQ(logLinesEqual(u"reprint: ticket data of 1 printed jobs removed (kept 7 days)"_qs), 1);
    EXPECT_EQ(reprintNow(u"F51OLD"_qs).result, Reprint::Result::Refused);
}

} // namespace

int main(int argc, char** argv)
{
    return PrintLoopSuite::runTests(argc, argv, TestApplication::Widgets, {PrintLoopSuite::kQueue});
}
