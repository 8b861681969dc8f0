// The print loop end to end on a driverless printer: the program's core and its poll timer
// handler on a recording screen, the local service stand-in over TLS, and a private CUPS whose
// queue was made with `lpadmin -m everywhere` for a simulated IPP Everywhere label printer that
// keeps every document it receives. The printer is switched off in the middle of the run and on
// again.

#include "CoreTick.h"
#include "PrintLoopSuite.h"
#include "PrintedDocument.h"
#include "core/PrintCore.h"
#include "platform/CupsQueue.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString kLabels = QStringLiteral("labels");

struct Booking
{
    QString id;
    QString reference;
    bool qr; // a QR code, else a Code 39 barcode
    QString code() const { return (qr ? u"QR-Code:"_qs : u"CODE-39:"_qs) + reference; }
};

QByteArray jobJson(const Booking& b)
{
    return BookingJson{b.id, b.reference, {}, {}, b.qr}.json();
}

// The booking id in a job title "printServer job <id> <reference>".
QString bookingOf(const CupsQueue::Job& job)
{
    return job.title.section(u' ', 2, 2);
}

class DriverlessLoopTest : public PrintLoopSuite
{
protected:
    DriverlessLoopTest()
    {
        settings.printer = kLabels;
        settings.includeAddress = false;
        settings.includeReceipt = false;
    }

    static void SetUpTestSuite()
    {
        if (PrintLoopSuite::hasCups())
            s_printer = cups().addDriverlessPrinter(kLabels, {u"na_index-4x6_4x6in"_qs});
    }

    void SetUp() override
    {
        PrintLoopSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(s_printer) << cups().errorString().toStdString();
    }
    void TearDown() override
    {
        discardCore();
        if (PrintLoopSuite::hasCups() && s_printer)
            cups().restartDriverlessPrinter(kLabels);
        PrintLoopSuite::TearDown();
    }

    // Adds bookings to what the service holds for the printer.
    void queueBookings(const std::vector<Booking>& bookings)
    {
        QList<QByteArray> jobs;
        for (const Booking& booking : bookings)
            jobs.append(jobJson(booking));
        sandbox().queueJobs(kPrinterId, jobs);
    }
    QStringList queuedAtTheService()
    {
        QStringList ids = sandbox().queuedJobs(kPrinterId);
        ids.sort();
        return ids;
    }
    // Every booking id the service was asked to clear so far, in order.
    QStringList clearedIds()
    {
        QStringList ids;
        for (const QString& request : sandbox().clearings())
            ids += request.split(u',', Qt::SkipEmptyParts);
        return ids;
    }

    static CupsQueue::JobList jobsAtCups()
    {
        CupsQueue::JobList list = CupsQueue::jobs(kLabels);
        EXPECT_TRUE(list.error.isEmpty()) << list.error.toStdString();
        return list;
    }
    // The bookings whose CUPS job has completed at the printer.
    static QSet<QString> completedBookings()
    {
        QSet<QString> ids;
        for (const CupsQueue::Job& job : jobsAtCups().jobs)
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

    static inline bool s_printer = false;
};

TEST_F(DriverlessLoopTest, EveryBookingReachesThePrinterOnceAndIsClearedOnlyOnceItCompleted)
{
    const std::vector<Booking> first{{u"91"_qs, u"P91AAA/1"_qs, true},
                                     {u"92"_qs, u"P92BBB/1"_qs, false}};
    const std::vector<Booking> whileAway{{u"93"_qs, u"P93CCC/1"_qs, true},
                                         {u"94"_qs, u"P94DDD/2"_qs, false}};
    const int receivedBefore = static_cast<int>(cups().received(kLabels).size());
    queueBookings(first);
    ASSERT_NO_FATAL_FAILURE(startCore());

    // Printed, then cleared at the poll after CUPS completed them.
    tick();
    EXPECT_TRUE(clearedIds().isEmpty());
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kLabels)) << "CUPS did not end the jobs";
    tick();
    EXPECT_EQ(clearedIds(), (QStringList{u"91"_qs, u"92"_qs}));

    // The printer is switched off: the next bookings go to CUPS and wait there, nothing is
    // cleared, and no poll sends them again.
    ASSERT_TRUE(cups().stopDriverlessPrinter(kLabels));
    queueBookings(whileAway);
    tick();
    tick();
    tick();
    EXPECT_EQ(clearedIds(), (QStringList{u"91"_qs, u"92"_qs}));
    EXPECT_EQ(queuedAtTheService(), (QStringList{u"93"_qs, u"94"_qs}));
    for (const CupsQueue::Job& job : jobsAtCups().jobs) {
        if (bookingOf(job) == u"93"_qs || bookingOf(job) == u"94"_qs) {
            EXPECT_FALSE(job.ended()) << "job " << job.id << " ended with the printer away";
        }
    }

    // Back on: the waiting jobs print, and are cleared once they completed.
    ASSERT_TRUE(cups().restartDriverlessPrinter(kLabels)) << cups().errorString().toStdString();
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kLabels)) << "CUPS did not end the jobs";
    tick();
    tick();
    EXPECT_EQ(clearedIds(), (QStringList{u"91"_qs, u"92"_qs, u"93"_qs, u"94"_qs}));
    EXPECT_TRUE(queuedAtTheService().isEmpty());

    // One CUPS job per booking, each completed.
    QHash<QString, int> jobsPerBooking;
    for (const CupsQueue::Job& job : jobsAtCups().jobs) {
        ++jobsPerBooking[bookingOf(job)];
        EXPECT_EQ(job.stage, CupsQueue::Job::Stage::Completed)
            << job.title.toStdString() << ": " << job.reasons.toStdString();
    }
    // Each booking on paper once, its code readable.
    std::vector<Booking> all = first;
    all.insert(all.end(), whileAway.begin(), whileAway.end());
    const QStringList received = cups().waitForReceived(kLabels, receivedBefore + 4);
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
    EXPECT_TRUE(boxTexts().isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    return PrintLoopSuite::runTests(argc, argv, TestApplication::Widgets, {});
}
