/*
 * The tests drive a settings window, and a headless screen, through each reason that keeps
 * bookings from printing, and check that the tray icon's colour and tip, the status label's text,
 * description and text colour, and the log's "state:" lines agree. LogTail remembers how much of
 * the log it has already read, so each check sees only the state lines written since the previous
 * one. expectShown compares all of these outputs in one step. Bookings that need a person are
 * written straight into the print journal at its default path and later marked printed there, so
 * the window has to read them back. SetUp resets the data folder, so each test starts with an
 * empty journal and log.
 */
#include "RecordingPrompter.h"
#include "ScriptedWindowActions.h"
#include "TestDataFolder.h"
#include "app/Settings.h"
#include "tickets/PrintJournal.h"
#include "ui/HeadlessScreen.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTemporaryFile>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

// The icon, its tip, the window's status line and the log say one state: green only while
// bookings really print. Each reason that keeps them from printing turns it from green with its
// words, and it turns back once the reason goes.

namespace {

using Colour = PrintingState::Colour;

// The status line once linked. The constants below are reason texts passed to showPrinterState and
// also compared word for word in tips, status lines and log lines, so each is both input and
// expected output.
const QString kLinked = u"Linked to Riverside Playhouse account"_qs;
const QString kNothingChosen =
    u"No ticket printer or ticket template is selected, so nothing prints"_qs;
const QString kStopped = u"The ticket printer zebra is stopped"_qs;
const QString kHeld = u"Booking A12BCD waits at the printer: CUPS holds CUPS job 17 on zebra "
                      u"(job-hold-until-specified)"_qs;
const QString kJournalFault =
    u"The print journal /data/Journal/printed.sqlite cannot be written (disk I/O error). "
    u"Printing has stopped until it can; the print server tries again at every poll."_qs;
// The text for a single booking. With two bookings the tests expect "2 bookings need a person: see
// Print History", written inline.
const QString kOneNeedsPerson = u"A booking needs a person: see Print History"_qs;

// The log lines written since the last call.
class LogTail
{
public:
    // Returns only the lines that start with "state: ". The counter still advances over every new
    // line, so a second call with nothing logged in between returns an empty list.
    QStringList added()
    {
        const QStringList all = logMessages();
        const QStringList fresh = all.mid(m_seen);
        m_seen = static_cast<int>(all.size());
        QStringList states;
        for (const QString& line : fresh)
            if (line.startsWith(u"state: "_qs))
                states << line;
        return states;
    }

private:
    // Count of log lines already passed over. It starts at zero, so the first call sees the whole
    // log, start-up lines included.
    int m_seen = 0;
};

// Two bookings whose tickets may or may not have come out: the journal holds them for a person.
void recordBookingsNeedingPerson(const QStringList& jobs)
{
    PrintJournal journal(PrintJournal::defaultPath());
    // Every booking here uses the printer key derived from "A12BCD/1". settleBookings derives the
    // same key, and the two must stay in step or marking a booking printed finds no recorded row.
    const QString key = PrintJournal::printerKey(u"A12BCD/1"_qs);
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& job : jobs) {
        // An intent followed by an unresolved record is what leaves a job waiting for a person.
        // Job "12" gets reference "REF12", which matches the text the tests pass to
        // notifyFailedJob.
        journal.recordIntent(key, job, u"REF"_qs + job, u"printServer job "_qs + job, u"zebra"_qs,
                             now);
        journal.recordUnresolved(key, job, u"CUPS no longer lists it"_qs, now);
    }
}

void settleBookings(const QStringList& jobs)
{
    PrintJournal journal(PrintJournal::defaultPath());
    const QString key = PrintJournal::printerKey(u"A12BCD/1"_qs);
    for (const QString& job : jobs)
        ASSERT_TRUE(journal.recordMarkedPrinted(key, job, QDateTime::currentDateTime()))
            << job.toStdString();
}

class PrintingStateTest : public ::testing::Test
{
protected:
    void SetUp() override { resetDataFolder(); }

    std::unique_ptr<SettingsWindow> makeWindow()
    {
        // The prompter is set before the start sequence runs, so any question asked during
        // start-up goes to the recorder. After start the tray icon exists and shows the white
        // "Starting" state.
        auto form = std::make_unique<SettingsWindow>(StartMode::Show, true);
        form->setPrompter(&m_prompter);
        form->installOwnSteps();
        form->runStartSequence();
        form->showSettingsWindow();
        return form;
    }

    RecordingPrompter m_prompter;
    // Handed to the window only in the "a booking needs a person" end step, where it replaces the
    // real marking of a booking as printed.
    ScriptedWindowActions actions;
};

struct Shown
{
    Colour colour;
    QString tip;
    // The window's status line; none before the first link check has shown one.
    std::optional<QString> status;
    // The log's line for the change; empty when nothing changed that the log says.
    QString logged;
};

void expectShown(SettingsWindow& form, LogTail& log, const Shown& want, const std::string& step)
{
    SCOPED_TRACE(step);
    const TrayIcon* tray = form.trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->colour(), want.colour);
    EXPECT_EQ(tray->toolTip(), want.tip);
    // The status label is looked up by object name, so renaming it in the window breaks every
    // check here.
    auto* status = form.findChild<QLabel*>(u"lblPrintServerStatusA"_qs);
    ASSERT_NE(status, nullptr);
    // With status left unset, neither the label's text nor its accessible description is checked.
    // The description must always mirror the text.
    if (want.status) {
        EXPECT_EQ(status->text(), *want.status);
        EXPECT_EQ(status->accessibleDescription(), *want.status);
    }
    const QColor text = status->palette().color(QPalette::WindowText);
    // Only green and amber have a fixed text colour to compare; red and white leave the palette
    // unchecked.
    switch (want.colour) {
    case Colour::Green:
        EXPECT_EQ(text, QColor(0, 128, 0));
        break;
    case Colour::Amber:
        EXPECT_EQ(text, QColor(0x9A, 0x5B, 0x00));
        break;
    case Colour::Red:
    case Colour::White:
        break;
    }
    // This call consumes the log tail, so expectShown must run once per step. Otherwise lines from
    // one step are attributed to the next.
    const QStringList logged = log.added();
    if (want.logged.isEmpty())
        EXPECT_TRUE(logged.isEmpty()) << logged.join(u" | "_qs).toStdString();
    else
        EXPECT_EQ(logged, QStringList{want.logged});
}

// Each reason in turn, from linked and ready: the state turns from green with the reason's words
// everywhere, and back to green once it goes.
TEST_F(PrintingStateTest, EachReasonTurnsTheStateFromGreenAndBack)
{
    auto form = makeWindow();
    LogTail log;
    // Discards the lines written during start-up.
    log.added();

    // Reused as the expectation for every reason's end, which must log "state: printing" again.
    const Shown ready{Colour::Green, u"Print Server (Connected)"_qs, kLinked,
                      u"state: printing"_qs};
    // Before any link check nothing has been logged, and the status line has not been set yet.
    expectShown(*form, log, {Colour::White, u"Print Server (Starting)"_qs, std::nullopt, {}},
                "started");
    form->setTrayIcon(TrayState::Starting);
    expectShown(*form, log,
                {Colour::White, u"Print Server (Starting)"_qs, std::nullopt,
                 u"state: checking the link"_qs},
                "the first link check");
    form->showStatus(kLinked, PrinterLink::Linked, true, u"Box office"_qs);
    form->setTrayIcon(TrayState::Connected);
    expectShown(*form, log, ready, "linked and ready");

    // Each entry's closures capture form, actions and m_prompter by reference; they run in array
    // order inside the loop below.
    const struct
    {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;
        Shown shown;
    } reasons[] = {
        {"not linked",
         [&] {
             form->showStatus(u"Not linked to your Quillbay account"_qs, PrinterLink::NotLinked,
                              false, {});
             form->setTrayIcon(TrayState::NotConnected);
         },
         [&] {
             form->showStatus(kLinked, PrinterLink::Linked, true, u"Box office"_qs);
             form->setTrayIcon(TrayState::Connected);
         },
         {Colour::Red, u"Print Server (Not connected)"_qs,
          u"Not linked to your Quillbay account"_qs, u"state: not connected"_qs}},
        {"link check running",
         [&] { form->setTrayIcon(TrayState::Starting); },
         [&] { form->setTrayIcon(TrayState::Connected); },
         {Colour::White, u"Print Server (Starting)"_qs, kLinked, u"state: checking the link"_qs}},
        {"no printer or template chosen",
         [&] { form->showPrinterState(kNothingChosen); },
         [&] { form->showPrinterState({}); },
         {Colour::Amber, u"Print Server (Not printing)\n"_qs + kNothingChosen,
          kLinked + u'\n' + kNothingChosen, u"state: not printing ("_qs + kNothingChosen + u')'}},
        {"printer stopped",
         [&] { form->showPrinterState(kStopped); },
         [&] { form->showPrinterState({}); },
         {Colour::Amber, u"Print Server (Not printing)\n"_qs + kStopped, kLinked + u'\n' + kStopped,
          u"state: not printing ("_qs + kStopped + u')'}},
        {"job held at the printer",
         [&] { form->showPrinterState(kHeld); },
         [&] { form->showPrinterState({}); },
         {Colour::Amber, u"Print Server (Not printing)\n"_qs + kHeld, kLinked + u'\n' + kHeld,
          u"state: not printing ("_qs + kHeld + u')'}},
        {"journal fault",
         [&] { form->showPrinterState(kJournalFault); },
         [&] { form->showPrinterState({}); },
         {Colour::Amber, u"Print Server (Not printing)\n"_qs + kJournalFault,
          kLinked + u'\n' + kJournalFault, u"state: not printing ("_qs + kJournalFault + u')'}},
        {"a booking needs a person",
         [&] {
             // The journal is written before the notice so that the window finds the booking. The
             // headless test shows that a notice given earlier changes nothing.
             recordBookingsNeedingPerson({u"12"_qs});
             form->notifyFailedJob(u"Print Server"_qs, u"Booking REF12 (job 12) needs a person"_qs);
         },
         [&] {
             // Settled at the printer: It printed on the Print History page.
             actions.markBookingPrinted = [](const QString& key) {
                 // Whatever value the page passes in is used as the job number, so the journal row
                 // for job 12 is marked printed.
                 settleBookings({key});
                 return Reprint::Outcome{Reprint::Result::Printed, u"printed"_qs};
             };
             form->setActions(&actions);
             // Answers Yes to the question the Mark printed button asks.
             m_prompter.answers = {true};
             PrintHistoryPage* page = form->pages()->historyPage;
             form->showHistoryPage();
             page->refresh();
             // The first row is selected before the button is clicked; refresh comes first so that
             // the row reflects the journal.
             page->grdHistory->selectRow(0);
             page->btnMarkPrintedClick();
         },
         {Colour::Amber,
          u"Print Server (Needs a person)\n"_qs + kOneNeedsPerson +
              u"\nA job did not print: see Print History in the settings window"_qs,
          kLinked + u'\n' + kOneNeedsPerson,
          u"state: needs a person ("_qs + kOneNeedsPerson + u')'}},
    };
    for (const auto& reason : reasons) {
        reason.begin();
        expectShown(*form, log, reason.shown, std::string(reason.name) + ": begins");
        // Said again, it is not said twice.
        reason.begin();
        // Discards whatever the repeated begin logged. The ends check then sees only the line
        // written by end.
        log.added();
        reason.end();
        expectShown(*form, log, ready, std::string(reason.name) + ": ends");
    }
}

// Reasons stack: the state names every one that stands, and turns green only once none does;
// one that stands while the link is down shows in the tip, and is said when the link is back.
TEST_F(PrintingStateTest, ItTurnsGreenOnlyOnceNoReasonStands)
{
    auto form = makeWindow();
    LogTail log;
    form->showStatus(kLinked, PrinterLink::Linked, true, {});
    form->setTrayIcon(TrayState::Connected);
    log.added();

    recordBookingsNeedingPerson({u"12"_qs, u"13"_qs});
    // The journal was written behind the window's back, so the count has to be redone before the
    // state changes.
    form->recountBookingsNeedingPerson();
    const QString two = u"2 bookings need a person: see Print History"_qs;
    expectShown(*form, log,
                {Colour::Amber, u"Print Server (Needs a person)\n"_qs + two, kLinked + u'\n' + two,
                 u"state: needs a person ("_qs + two + u')'},
                "two bookings need a person");

    // With both reasons standing, the printer's reason is listed before the bookings, joined by
    // newlines in the tip and status line and by "; " in the log.
    form->showPrinterState(kStopped);
    expectShown(*form, log,
                {Colour::Amber, u"Print Server (Not printing)\n"_qs + kStopped + u'\n' + two,
                 kLinked + u'\n' + kStopped + u'\n' + two,
                 u"state: not printing ("_qs + kStopped + u"; "_qs + two + u')'},
                "and the printer stopped");

    // With the link lost, the tip keeps the standing reasons, the status line shows only the link
    // message, and the log says only "not connected".
    form->showStatus(u"Unable to connect to Quillbay website"_qs, PrinterLink::NoConnection, false,
                     {});
    form->setTrayIcon(TrayState::NotConnected);
    expectShown(*form, log,
                {Colour::Red, u"Print Server (Not connected)\n"_qs + kStopped + u'\n' + two,
                 u"Unable to connect to Quillbay website"_qs, u"state: not connected"_qs},
                "and the link lost");
    // A changed printer reason while the link is down updates the tip but logs nothing.
    form->showPrinterState(kHeld);
    expectShown(*form, log,
                {Colour::Red, u"Print Server (Not connected)\n"_qs + kHeld + u'\n' + two,
                 u"Unable to connect to Quillbay website"_qs, QString()},
                "another printer problem while the link is down");

    // When the link is back, the reasons standing now are said, with the held job rather than the
    // stopped printer.
    form->showStatus(kLinked, PrinterLink::Linked, true, {});
    form->setTrayIcon(TrayState::Connected);
    expectShown(*form, log,
                {Colour::Amber, u"Print Server (Not printing)\n"_qs + kHeld + u'\n' + two,
                 kLinked + u'\n' + kHeld + u'\n' + two,
                 u"state: not printing ("_qs + kHeld + u"; "_qs + two + u')'},
                "the link back");

    // After the printer reason clears, settling 12 leaves one booking standing, so the state stays
    // amber. Its log line is discarded, so the final check sees only the printing line that
    // follows settling 13.
    form->showPrinterState({});
    settleBookings({u"12"_qs});
    form->recountBookingsNeedingPerson();
    log.added();
    settleBookings({u"13"_qs});
    form->recountBookingsNeedingPerson();
    expectShown(*form, log,
                {Colour::Green, u"Print Server (Connected)"_qs, kLinked, u"state: printing"_qs},
                "nothing stands");
}

// A tray instance started while the journal holds a booking for a person is not green once
// linked; a configuration window neither reads the journal nor logs a state.
TEST_F(PrintingStateTest, AStartFindsTheBookingsLeftForAPerson)
{
    // Recorded before the window exists, so the start sequence itself has to find the booking.
    recordBookingsNeedingPerson({u"12"_qs});
    auto form = makeWindow();
    LogTail log;
    log.added();
    form->showStatus(kLinked, PrinterLink::Linked, true, {});
    form->setTrayIcon(TrayState::Connected);
    expectShown(*form, log,
                {Colour::Amber, u"Print Server (Needs a person)\n"_qs + kOneNeedsPerson,
                 kLinked + u'\n' + kOneNeedsPerson,
                 u"state: needs a person ("_qs + kOneNeedsPerson + u')'},
                "linked at start");

    // A configuration window: it gets no tray icon, its status shows only the link text, and it
    // logs no state even with the printer stopped.
    SettingsWindow config(StartMode::Config, true);
    config.setPrompter(&m_prompter);
    config.installOwnSteps();
    config.runStartSequence();
    config.showSettingsWindow();
    config.showStatus(kLinked, PrinterLink::Linked, true, {});
    config.setTrayIcon(TrayState::Connected);
    config.showPrinterState(kStopped);
    EXPECT_EQ(config.trayIcon(), nullptr);
    EXPECT_EQ(config.findChild<QLabel*>(u"lblPrintServerStatusA"_qs)->text(), kLinked);
    EXPECT_TRUE(log.added().isEmpty());
}

// What one standard error line per change looks like in headless mode: the stream is caught in
// a file while the screen is told what the core tells it.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        EXPECT_TRUE(m_file.open());
        // Flushed first so that output already buffered goes to the real stream rather than into
        // the file. The saved descriptor restores it later.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Restores the stream even when lines was never called.
    ~StandardErrorCapture() { restore(); }
    Q_DISABLE_COPY_MOVE(StandardErrorCapture)

    QStringList lines()
    {
        // Restoring flushes everything into the file before it is read, and from then on the real
        // stream is back. A later call rereads the same file but adds nothing to it.
        restore();
        QFile read(m_file.fileName());
        EXPECT_TRUE(read.open(QIODevice::ReadOnly));
        return QString::fromUtf8(read.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        // A negative m_saved marks a capture already restored, so the descriptors are swapped back
        // only once.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

TEST_F(PrintingStateTest, HeadlessModeSaysEachChangeOnceInTheLogAndOnStandardError)
{
    // Repeats do not appear in this list: the second Connected and the second kStopped. Neither
    // does the notice given before the journal held the booking, nor kNothingChosen set while the
    // link was down.
    const QStringList expected = {
        u"state: checking the link"_qs,
        u"state: printing"_qs,
        u"state: not printing ("_qs + kStopped + u')',
        u"state: not printing ("_qs + kHeld + u')',
        u"state: printing"_qs,
        u"state: needs a person ("_qs + kOneNeedsPerson + u')',
        u"state: not connected"_qs,
        u"state: checking the link"_qs,
        u"state: printing"_qs,
    };
    createDataFolders(); // as the headless start does
    QStringList errors;
    {
        StandardErrorCapture capture;
        // The printing role is the one that reports state changes.
        HeadlessScreen screen(HeadlessScreen::Role::Printing);
        screen.setTrayIcon(TrayState::Starting);
        screen.setTrayIcon(TrayState::Connected);
        screen.setTrayIcon(TrayState::Connected);
        screen.showPrinterState(kStopped);
        screen.showPrinterState(kStopped);
        screen.showPrinterState(kHeld);
        screen.showPrinterState({});
        // Told before the journal holds it: nothing needs a person yet.
        screen.notifyFailedJob(u"Print Server"_qs, u"job 12 did not print"_qs);
        recordBookingsNeedingPerson({u"12"_qs});
        screen.notifyFailedJob(u"Print Server"_qs, u"Booking REF12 (job 12) needs a person"_qs);
        settleBookings({u"12"_qs});
        screen.setTrayIcon(TrayState::NotConnected);
        screen.showPrinterState(kNothingChosen); // not said while the link is down
        screen.showPrinterState({});
        screen.setTrayIcon(TrayState::Starting);
        screen.setTrayIcon(TrayState::Connected);
        EXPECT_EQ(screen.printingState().colour(), Colour::Green);
        errors = capture.lines();
    }
    QStringList said;
    for (const QString& line : errors)
        if (line.startsWith(u"printServer: state: "_qs))
            said << line.mid(QStringLiteral("printServer: ").size());
    EXPECT_EQ(said, expected);
    QStringList logged;
    for (const QString& line : logMessages())
        if (line.startsWith(u"state: "_qs))
            logged << line;
    EXPECT_EQ(logged, expected);

    // A command that borrows the print loop for one reprint says nothing of the state.
    clearLog();
    StandardErrorCapture capture;
    // Built without the printing role, this screen neither logs nor prints any state, even when
    // the printer stops.
    HeadlessScreen oneJob;
    oneJob.setTrayIcon(TrayState::Connected);
    oneJob.showPrinterState(kStopped);
    for (const QString& line : capture.lines())
        EXPECT_FALSE(line.contains(u"state: "_qs)) << line.toStdString();
    for (const QString& line : logMessages())
        EXPECT_FALSE(line.startsWith(u"state: "_qs)) << line.toStdString();
}

} // namespace
