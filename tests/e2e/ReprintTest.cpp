// Printing a booking again by hand, end to end: the real settings window and print loop, the
// local service stand-in over TLS, and a private CUPS whose capture queue keeps what was
// printed. A reprint prints one more document and leaves the service's queue alone.

#include "tickets/Reprint.h"
#include "CoreTick.h"
#include "CupsSandbox.h"
#include "PrintedDocument.h"
#include "RecordingPrompter.h"
#include "SandboxProcess.h"
#include "TestApplication.h"
#include "TestDataFolder.h"
#include "WaitFor.h"
#include "app/Cipher.h"
#include "app/Clock.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/Settings.h"
#include "app/TSetting.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "platform/CupsQueue.h"
#include "tickets/PrintJournal.h"
#include "ui/DesktopFront.h"
#include "ui/SettingsWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

CupsSandbox* g_cups = nullptr;
const QString kQueue = QStringLiteral("capture");
const QString kPrinterId = QStringLiteral("BOX-E2E-01");

QByteArray job(const QString& id, const QString& reference, const QString& extra = {})
{
    return QStringLiteral(R"({"job_id":"%1","includeAddress":"N","promoterDoBarcode2D":"Y",
        "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"%3,
        "ticket":[{"transactionETicketRef":"%2","eventTitle":"Show %1","venueName":"Hall"}]})")
        .arg(id, reference, extra.isEmpty() ? QString() : u","_qs + extra)
        .toUtf8();
}

void runCups(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

std::vector<CupsQueue::Job> cupsJobs(const QString& queue)
{
    std::vector<CupsQueue::Job> jobs = CupsQueue::jobs(queue).jobs;
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return jobs;
}

// A reprint, waited for to its outcome: its template may be fetched first.
Reprint::Outcome reprintNow(PrintCycle& loop, const QString& key)
{
    std::optional<Reprint::Outcome> outcome;
    loop.reprint(key, [&outcome](const Reprint::Outcome& result) { outcome = result; });
    EXPECT_TRUE(waitFor(
        [&outcome] {
            QCoreApplication::processEvents();
            return outcome.has_value();
        },
        30000))
        << "no outcome for " << key.toStdString();
    return outcome.value_or(Reprint::Outcome{Reprint::Result::Refused, u"no outcome"_qs});
}

class ReprintTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_sandbox = new SandboxProcess(u"printloop/scenario.json"_qs); }
    static void TearDownTestSuite()
    {
        delete s_sandbox;
        s_sandbox = nullptr;
    }

    void SetUp() override
    {
        if (!g_cups || !g_cups->isRunning())
            GTEST_SKIP() << "no private CUPS: "
                         << (g_cups ? g_cups->errorString().toStdString() : std::string());
        ASSERT_TRUE(s_sandbox->running());
        sandbox().control(R"({"reset":true})");
        sandbox().emptyQueue(kPrinterId);
        sandbox().clearRequests();
        QDir(dataFolder()).removeRecursively();
        createDataFolders();
        writeSettings();
        m_printedBefore = g_cups->jobs(kQueue).size();
        appSetting().keepJobDataDays = 0;
    }

    void TearDown() override
    {
        form.reset();
        if (!m_extraQueue.isEmpty())
            runCups(u"lpadmin"_qs, {u"-x"_qs, m_extraQueue});
    }

    static SandboxProcess& sandbox() { return *s_sandbox; }

    void writeSettings()
    {
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\nprinterGUID=%3\r\n"
                           "printer=%4\r\ntemplateFile=standard.fr3\r\ntemplateDesc=Standard\r\n"
                           "includeAddress=1\r\nincludeReceipt=0\r\npollAlways=1\r\n"
                           "pollInterval=3600\r\n"
                           // No scheduled update check: it would ask the content host a few
                           // seconds after the start, and these tests count what is asked.
                           "[update]\r\nupdateOn=0\r\n")
                .arg(sandbox().host(), sandbox().caFile(), encryptIdentifier(kPrinterId), kQueue)
                .toUtf8());
    }

    void start()
    {
        form = std::make_unique<SettingsWindow>(StartMode::Show, false);
        core = &attachCore(*form);
        loop = &core->cycle();
        form->setPrompter(&prompter);
        form->runStartSequence();
        // The start's link check and template list go on as the service answers.
        waitForService(*core);
        ASSERT_TRUE(appLinkState().printerLinked);
        ASSERT_NE(loop, nullptr);
    }
    void tick() { runTick(*core); }

    void queueJobs(const QList<QByteArray>& jobs) { sandbox().queueJobs(kPrinterId, jobs); }
    QStringList queuedJobs() { return sandbox().queuedJobs(kPrinterId); }
    QStringList clearings() { return sandbox().clearings(); }
    QStringList printedNow(int expected)
    {
        const QStringList all =
            g_cups->waitForJobs(kQueue, m_printedBefore + expected, expected ? 30000 : 1000);
        return all.mid(m_printedBefore);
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
        start();
        tick();
        ASSERT_EQ(printedNow(static_cast<int>(bookings.size())).size(), bookings.size());
        ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
        tick();
        ASSERT_TRUE(queuedJobs().isEmpty());
    }

    static SandboxProcess* s_sandbox;
    std::unique_ptr<SettingsWindow> form;
    PrintCore* core = nullptr; // owned by the window
    PrintCycle* loop = nullptr;
    RecordingPrompter prompter;
    int m_printedBefore = 0;
    QString m_extraQueue;
};

SandboxProcess* ReprintTest::s_sandbox = nullptr;

TEST_F(ReprintTest, PrintsOneMoreIdenticalDocumentAndLeavesTheServiceQueueAlone)
{
    queueJobs(
        {job(u"12"_qs, u"A12BCD/1"_qs, u"\"includeAddress\":\"Y\",\"contactSurname\":\"Smith\""_qs),
         job(u"15"_qs, u"B15XYZ/1"_qs)});
    start();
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
    const Reprint::Outcome outcome = reprintNow(*loop, u"a12bcd"_qs);
    ASSERT_EQ(outcome.result, Reprint::Result::Printed) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.startsWith(u"booking A12BCD reprinted by hand (CUPS job "_qs))
        << outcome.text.toStdString();
    const QStringList after = printedNow(3);
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(g_cups->jobInfo(after[2]).value(u"title"_qs), u"printServer reprint 12 A12BCD"_qs);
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
    ASSERT_EQ(reprintNow(*loop, u"15"_qs).result, Reprint::Result::Printed);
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
    printAndClear({job(u"31"_qs, u"D31BBB/1"_qs)});
    m_extraQueue = u"broken"_qs;
    runCups(u"lpadmin"_qs,
            {u"-p"_qs, m_extraQueue, u"-E"_qs, u"-v"_qs, u"capture:/nonexistent/folder"_qs,
             u"-m"_qs, u"raw"_qs, u"-o"_qs, u"printer-error-policy=abort-job"_qs});
    appSetting().printer = m_extraQueue;

    ASSERT_EQ(reprintNow(*loop, u"D31BBB"_qs).result, Reprint::Result::Printed);
    const QString outcome = newestOutcomeOnceSettled();
    EXPECT_TRUE(outcome.startsWith(u"reprinted by hand, failed: CUPS job "_qs))
        << outcome.toStdString();
    EXPECT_TRUE(outcome.contains(u" on broken was aborted"_qs)) << outcome.toStdString();
    ASSERT_FALSE(prompter.notices.isEmpty());
    EXPECT_TRUE(prompter.notices.last().text.startsWith(
        u"the reprint of booking D31BBB did not print (CUPS job "_qs));
    EXPECT_TRUE(
        prompter.notices.last().text.endsWith(u"see Print History in the settings window"_qs));

    // Neither the loop nor the reprint sends it again.
    for (int i = 0; i < 3; ++i) {
        tick();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(cupsJobs(m_extraQueue).size(), 1u);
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
    printAndClear({job(u"32"_qs, u"E32CCC/1"_qs)});
    m_extraQueue = u"stopped"_qs;
    runCups(u"lpadmin"_qs, {u"-p"_qs, m_extraQueue, u"-E"_qs, u"-v"_qs,
                            u"capture:/nonexistent/folder"_qs, u"-m"_qs, u"raw"_qs});
    runCups(u"cupsdisable"_qs, {m_extraQueue});
    appSetting().printer = m_extraQueue;

    ASSERT_EQ(reprintNow(*loop, u"E32CCC"_qs).result, Reprint::Result::Printed);
    ASSERT_EQ(cupsJobs(m_extraQueue).size(), 1u);
    runCups(u"cancel"_qs, {u"-a"_qs, u"-x"_qs, m_extraQueue});
    const QString outcome = newestOutcomeOnceSettled();
    EXPECT_TRUE(outcome.startsWith(u"reprinted by hand, outcome unknown (CUPS no longer lists "
                                   u"CUPS job "_qs))
        << outcome.toStdString();
    ASSERT_FALSE(prompter.notices.isEmpty());
    EXPECT_TRUE(prompter.notices.last().text.startsWith(
        u"whether the reprint of booking E32CCC printed is unknown"_qs))
        << prompter.notices.last().text.toStdString();

    for (int i = 0; i < 3; ++i) {
        tick();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(cupsJobs(m_extraQueue).empty());
    EXPECT_EQ(clearings(), QStringList{u"32"_qs});
}

TEST_F(ReprintTest, RefusesWhatItCannotPrintAndPrintsNothing)
{
    printAndClear({job(u"41"_qs, u"E41CCC/1"_qs)});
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
        const Reprint::Outcome outcome = reprintNow(*loop, QString::fromUtf8(c.key));
        EXPECT_EQ(outcome.result, Reprint::Result::Refused) << c.key;
        EXPECT_TRUE(outcome.text.contains(QString::fromUtf8(c.says))) << outcome.text.toStdString();
    }

    // Its data kept one day, looked at two days later: gone, and the reason says so.
    appSetting().keepJobDataDays = 1;
    {
        PrintJournal journal(PrintJournal::defaultPath());
        journal.prune(QDateTime::currentDateTime().addDays(2));
    }
    const Reprint::Outcome gone = reprintNow(*loop, u"E41CCC"_qs);
    EXPECT_EQ(gone.result, Reprint::Result::Refused);
    EXPECT_EQ(gone.text, u"The ticket data of booking E41CCC is no longer kept (it is kept 1 days "
                         u"after printing), so it cannot be printed again here."_qs);
    EXPECT_EQ(printedNow(0).size(), 1);
    EXPECT_EQ(cupsJobs(kQueue).size() - static_cast<size_t>(m_printedBefore), 1u);
}

TEST_F(ReprintTest, ATemplateThatHasGoneIsFetchedFirstWithoutWaitingOrSaysWhyNot)
{
    // One booking on the account's template, one on a template only this computer had.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/standard.fr3"),
                            templatesFolder() + u"/local-only.fr3"_qs));
    printAndClear({job(u"45"_qs, u"G45AAA/1"_qs),
                   job(u"46"_qs, u"G46AAA/1"_qs, u"\"ticketTemplate\":\"local-only.fr3\""_qs)});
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
    const Reprint::Outcome refused = reprintNow(*loop, u"G46AAA"_qs);
    EXPECT_EQ(refused.result, Reprint::Result::Refused);
    EXPECT_TRUE(refused.text.startsWith(u"booking G46AAA not reprinted ("_qs))
        << refused.text.toStdString();
    EXPECT_TRUE(refused.text.contains(u"local-only.fr3"_qs)) << refused.text.toStdString();
    EXPECT_EQ(printedNow(3).size(), 3);
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    EXPECT_EQ(cupsJobs(kQueue).size() - static_cast<size_t>(m_printedBefore), 3u);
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
                             job(u"51"_qs, u"F51OLD/1"_qs));
        journal.recordCompleted(box, u"51"_qs);
        journal.recordIntent(box, u"52"_qs, u"F52NEW"_qs, {}, kQueue,
                             QDateTime::currentDateTime().addDays(-6),
                             job(u"52"_qs, u"F52NEW/1"_qs));
        journal.recordCompleted(box, u"52"_qs);
    }
    start();
    const PrintJournal journal(PrintJournal::defaultPath());
    EXPECT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return journal.jobData(box, u"51"_qs).isEmpty();
        },
        10000));
    EXPECT_FALSE(journal.jobData(box, u"52"_qs).isEmpty());
    EXPECT_EQ(logLinesEqual(u"reprint: ticket data of 1 printed jobs removed (kept 7 days)"_qs), 1);
    EXPECT_EQ(reprintNow(*loop, u"F51OLD"_qs).result, Reprint::Result::Refused);
}

} // namespace

int main(int argc, char** argv)
{
    return runTestsWithCups(argc, argv, TestApplication::Widgets, {kQueue}, &g_cups);
}
