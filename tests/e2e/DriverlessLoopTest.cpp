// The print loop end to end on a driverless printer: the real settings window and its poll
// timer handler, the local service stand-in over TLS, and a private CUPS whose queue was made
// with `lpadmin -m everywhere` for a simulated IPP Everywhere label printer that keeps every
// document it receives. The printer is switched off in the middle of the run and on again.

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
#include "core/PrintCore.h"
#include "platform/CupsQueue.h"
#include "ui/DesktopFront.h"
#include "ui/SettingsWindow.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

CupsSandbox* g_cups = nullptr;
const QString kQueue = QStringLiteral("labels");
const QString kPrinterId = QStringLiteral("BOX-E2E-01"); // linked in the scenario

struct Booking
{
    QString id;
    QString reference;
    bool qr; // a QR code, else a Code 39 barcode
    QString code() const { return (qr ? u"QR-Code:"_qs : u"CODE-39:"_qs) + reference; }
};

QByteArray jobJson(const Booking& b)
{
    return QStringLiteral(R"({"job_id":"%1","includeAddress":"N","promoterDoBarcode2D":"%3",
        "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0",
        "ticket":[{"transactionETicketRef":"%2","eventTitle":"Show %1","venueName":"Hall"}]})")
        .arg(b.id, b.reference, b.qr ? u"Y"_qs : u"N"_qs)
        .toUtf8();
}

// The booking id in a job title "printServer job <id> <reference>".
QString bookingOf(const CupsQueue::Job& job)
{
    return job.title.section(u' ', 2, 2);
}

class DriverlessLoopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_sandbox = std::make_unique<SandboxProcess>(u"printloop/scenario.json"_qs);
        if (g_cups && g_cups->isRunning())
            s_printer = g_cups->addDriverlessPrinter(kQueue, {u"na_index-4x6_4x6in"_qs});
    }
    static void TearDownTestSuite() { s_sandbox.reset(); }

    void SetUp() override
    {
        if (!g_cups || !g_cups->isRunning())
            GTEST_SKIP() << "no private CUPS: "
                         << (g_cups ? g_cups->errorString().toStdString() : std::string());
        ASSERT_TRUE(s_printer) << g_cups->errorString().toStdString();
        ASSERT_TRUE(s_sandbox->running());
        s_sandbox->control(R"({"reset":true})");
        s_sandbox->clearRequests();
        QDir(dataFolder()).removeRecursively();
        createDataFolders();
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\nprinterGUID=%3\r\n"
                           "printer=%4\r\ntemplateFile=standard.fr3\r\ntemplateDesc=Standard\r\n"
                           "includeAddress=0\r\nincludeReceipt=0\r\npollAlways=1\r\n"
                           "pollInterval=3600\r\n")
                .arg(s_sandbox->host(), s_sandbox->caFile(), encryptIdentifier(kPrinterId), kQueue)
                .toUtf8());
        file.close();
        Clock::setCurrent(nullptr);
    }
    void TearDown() override
    {
        form.reset();
        if (g_cups && s_printer)
            g_cups->restartDriverlessPrinter(kQueue);
    }

    void start()
    {
        form = std::make_unique<SettingsWindow>(StartMode::Show, false);
        core = &attachCore(*form);
        form->setPrompter(&prompter);
        form->runStartSequence();
        // The start's link check and template list go on as the service answers.
        waitForService(*core);
        ASSERT_TRUE(appLinkState().printerLinked) << "the sandbox did not link the printer";
    }

    // Adds bookings to what the service holds for the printer.
    void queueBookings(const std::vector<Booking>& bookings)
    {
        QList<QByteArray> jobs;
        for (const Booking& booking : bookings)
            jobs.append(jobJson(booking));
        s_sandbox->queueJobs(kPrinterId, jobs);
    }
    QStringList queuedAtTheService()
    {
        QStringList ids = s_sandbox->queuedJobs(kPrinterId);
        ids.sort();
        return ids;
    }
    // Every booking id the service was asked to clear so far, in order.
    QStringList clearedIds()
    {
        QStringList ids;
        for (const QString& request : s_sandbox->clearings())
            ids += request.split(u',', Qt::SkipEmptyParts);
        return ids;
    }

    static CupsQueue::JobList cupsJobs()
    {
        CupsQueue::JobList list = CupsQueue::jobs(kQueue);
        EXPECT_TRUE(list.error.isEmpty()) << list.error.toStdString();
        return list;
    }
    // The bookings whose CUPS job has completed at the printer.
    static QSet<QString> completedBookings()
    {
        QSet<QString> ids;
        for (const CupsQueue::Job& job : cupsJobs().jobs)
            if (job.stage == CupsQueue::Job::Stage::Completed)
                ids.insert(bookingOf(job));
        return ids;
    }

    // One tick of the poll timer. What the tick clears must have completed at the printer
    // before it: nothing that is still on its way may leave the service's queue.
    void tick()
    {
        const QSet<QString> completed = completedBookings();
        const qsizetype clearedBefore = clearedIds().size();
        runTick(*core);
        const QStringList cleared = clearedIds().mid(clearedBefore);
        for (const QString& id : cleared)
            EXPECT_TRUE(completed.contains(id))
                << "booking " << id.toStdString() << " was cleared before it completed";
    }

    static inline std::unique_ptr<SandboxProcess> s_sandbox;
    static inline bool s_printer = false;
    std::unique_ptr<SettingsWindow> form;
    PrintCore* core = nullptr; // owned by the window
    RecordingPrompter prompter;
};

TEST_F(DriverlessLoopTest, EveryBookingReachesThePrinterOnceAndIsClearedOnlyOnceItCompleted)
{
    const std::vector<Booking> first{{u"91"_qs, u"P91AAA/1"_qs, true},
                                     {u"92"_qs, u"P92BBB/1"_qs, false}};
    const std::vector<Booking> whileAway{{u"93"_qs, u"P93CCC/1"_qs, true},
                                         {u"94"_qs, u"P94DDD/2"_qs, false}};
    const int receivedBefore = static_cast<int>(g_cups->received(kQueue).size());
    queueBookings(first);
    ASSERT_NO_FATAL_FAILURE(start());

    // Printed, then cleared at the poll after CUPS completed them.
    tick();
    EXPECT_TRUE(clearedIds().isEmpty());
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue)) << "CUPS did not end the jobs";
    tick();
    EXPECT_EQ(clearedIds(), (QStringList{u"91"_qs, u"92"_qs}));

    // The printer is switched off: the next bookings go to CUPS and wait there, nothing is
    // cleared, and no poll sends them again.
    ASSERT_TRUE(g_cups->stopDriverlessPrinter(kQueue));
    queueBookings(whileAway);
    tick();
    tick();
    tick();
    EXPECT_EQ(clearedIds(), (QStringList{u"91"_qs, u"92"_qs}));
    EXPECT_EQ(queuedAtTheService(), (QStringList{u"93"_qs, u"94"_qs}));
    for (const CupsQueue::Job& job : cupsJobs().jobs) {
        if (bookingOf(job) == u"93"_qs || bookingOf(job) == u"94"_qs) {
            EXPECT_FALSE(job.ended()) << "job " << job.id << " ended with the printer away";
        }
    }

    // Back on: the waiting jobs print, and are cleared once they completed.
    ASSERT_TRUE(g_cups->restartDriverlessPrinter(kQueue)) << g_cups->errorString().toStdString();
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue)) << "CUPS did not end the jobs";
    tick();
    tick();
    EXPECT_EQ(clearedIds(), (QStringList{u"91"_qs, u"92"_qs, u"93"_qs, u"94"_qs}));
    EXPECT_TRUE(queuedAtTheService().isEmpty());

    // One CUPS job per booking, each completed.
    QHash<QString, int> jobsPerBooking;
    for (const CupsQueue::Job& job : cupsJobs().jobs) {
        ++jobsPerBooking[bookingOf(job)];
        EXPECT_EQ(job.stage, CupsQueue::Job::Stage::Completed)
            << job.title.toStdString() << ": " << job.reasons.toStdString();
    }
    // Each booking on paper once, its code readable.
    std::vector<Booking> all = first;
    all.insert(all.end(), whileAway.begin(), whileAway.end());
    const QStringList received = g_cups->waitForReceived(kQueue, receivedBefore + 4);
    ASSERT_EQ(received.size(), receivedBefore + 4) << received.join(u' ').toStdString();
    QStringList codes;
    for (const QString& document : received.mid(receivedBefore)) {
        const std::vector<PrintedPage> pages = readPrintedDocument(document);
        EXPECT_EQ(pages.size(), 1u) << document.toStdString();
        for (const PrintedPage& page : pages)
            codes += page.codes;
    }
    codes.sort();
    QStringList expected;
    for (const Booking& b : all) {
        expected.append(b.code());
        EXPECT_EQ(jobsPerBooking.value(b.id), 1) << "booking " << b.id.toStdString();
    }
    expected.sort();
    EXPECT_EQ(codes, expected);
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    return runTestsWithCups(argc, argv, TestApplication::Widgets, {}, &g_cups);
}
