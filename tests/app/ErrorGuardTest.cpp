/*
 * Checks how runGuarded and runUnattended turn an exception thrown by an action into a message.
 * runGuarded shows a box through Screen::tell, runUnattended posts a notice through
 * Screen::notify, and in these tests both write an "Error: " line to the troubleshooting log and
 * return false, or true when the action finishes. RecordingScreen stands in for the real screen:
 * it keeps each box, notice and icon, plus a copy of the log taken when each box appears, so the
 * tests can check that logging comes first. The fixture empties the log before each test, so the
 * tests can compare the whole log to an exact list.
 */
#include "app/ErrorGuard.h"

#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "report/ReportError.h"
#include "report/layout/Expression.h"
#include "tickets/TicketsError.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

// The troubleshooting log's messages, without their time stamps.
class ErrorGuard : public ::testing::Test
{
protected:
    // Each test compares logMessages() with an exact list, so the log file is cut to zero bytes
    // once the data folders exist; without this, lines from earlier tests would show up in that
    // list.
    void SetUp() override
    {
        createDataFolders();
        QFile::resize(logFilePath(), 0);
    }
};

// Screen that only records what reaches the user: ask always answers no, and the calls that only
// change the display do nothing.
class RecordingScreen final : public Screen
{
public:
    void showStatus(const QString&, PrinterLink, bool, const QString&) override {}
    void setTrayIcon(TrayState) override {}
    void updateTestTicketButton() override {}
    void setBusy(bool) override {}
    void setTemplateList(const QStringList&, const QStringList&, int) override {}
    void selectPrinter(const QString&) override {}
    void tell(const QString& caption, const QString& text, MessageIcon icon) override
    {
        told.append({caption, text});
        icons.append(icon);
        // Snapshot of the log at the moment the box opens, which lets a test tell whether the
        // error was logged before the box or after it.
        logWhenTold.append(logMessages());
    }
    bool ask(const QString&, const QString&) override { return false; }
    void notify(const QString& caption, const QString& text, MessageIcon) override
    {
        notices.append({caption, text});
    }
    void showPrinterState(const QString&) override {}

    QList<std::pair<QString, QString>> told;
    QList<std::pair<QString, QString>> notices;
    QList<MessageIcon> icons;
    QList<QStringList> logWhenTold;
};

// What runs with nobody watching (a poll, a scheduled check) reports its error in the log and
// as a notice that waits for nobody; what a person started gets the box.
TEST_F(ErrorGuard, AnUnattendedActionsErrorIsANoticeAndNeverABox)
{
    // The same throwing action goes to both entry points, so only the choice of channel differs
    // between the two halves.
    const auto fail = [] { throw AppError(QStringLiteral("The poll stopped")); };
    RecordingScreen unattended;
    EXPECT_FALSE(runUnattended(&unattended, fail));
    EXPECT_TRUE(unattended.told.isEmpty());
    ASSERT_EQ(unattended.notices.size(), 1);
    EXPECT_EQ(unattended.notices[0].second, u"The poll stopped"_qs);
    EXPECT_TRUE(logMessages().contains(u"Error: The poll stopped"_qs));

    RecordingScreen watched;
    EXPECT_FALSE(runGuarded(&watched, fail));
    EXPECT_TRUE(watched.notices.isEmpty());
    ASSERT_EQ(watched.told.size(), 1);
    EXPECT_EQ(watched.told[0].second, u"The poll stopped"_qs);
}

TEST_F(ErrorGuard, ShowsTheErrorTextUnderTheApplicationTitle)
{
    // Caption every box is expected to carry, whatever kind of error caused it.
    const QString title = QStringLiteral("Quillbay Vivivaz Ivavoz Odeve Dededi");
    RecordingScreen screen;
    int restored = 0;
    const auto restore = [&restored] { ++restored; };

    // An action that finishes returns true and does not call the restore step.
    EXPECT_TRUE(runGuarded(
        &screen, [] {}, restore));
    EXPECT_EQ(restored, 0);
    EXPECT_TRUE(screen.told.isEmpty());

    EXPECT_FALSE(runGuarded(
        &screen, [] { throw AppError(QString::fromUtf16(u"'x\u00E9' is not a valid time")); },
        restore));
    EXPECT_FALSE(runGuarded(
        &screen, [] { throw std::out_of_range("index out of range"); }, restore));
    // A thrown int is not an exception class at all; it still counts as a failure and is shown as
    // "Unknown error".
    EXPECT_FALSE(runGuarded(
        &screen, [] { throw 42; }, restore));
    // Restore runs once for each of the three failures: the AppError, the std::out_of_range and
    // the int.
    EXPECT_EQ(restored, 3);
    ASSERT_EQ(screen.told.size(), 3);
    EXPECT_EQ(screen.told.at(0),
              std::make_pair(title, QString::fromUtf16(u"'x\u00E9' is not a valid time")));
    EXPECT_EQ(screen.told.at(1).second, QStringLiteral("index out of range"));
    EXPECT_EQ(screen.told.at(2).second, QStringLiteral("Unknown error"));
    EXPECT_EQ(screen.icons.at(0), MessageIcon::Error);

    // Every caught error is in the log with its text, already when its box is shown.
    const QStringList logged = {
        QString::fromUtf16(u"Error: 'x\u00E9' is not a valid time"),
        QStringLiteral("Error: index out of range"),
        QStringLiteral("Error: Unknown error"),
    };
    EXPECT_EQ(logMessages(), logged);
    // At the first box only the first error is in the log; by the third box all three are.
    EXPECT_EQ(screen.logWhenTold.at(0), logged.mid(0, 1));
    EXPECT_EQ(screen.logWhenTold.at(2), logged);
}

// Each layer's error reaches the box with its text exactly as written, even text that does not
// survive a trip through std::exception::what() (a lone surrogate from a service name).
TEST_F(ErrorGuard, EveryErrorOfTheProgramKeepsItsExactText)
{
    const QString text = QString::fromUtf16(u"template \u00E9\xD800.fr3 cannot be used");
    // One thrower per error type of the program, each labelled so that a failing assertion names
    // the type.
    const std::vector<std::pair<const char*, std::function<void()>>> throwers = {
        {"AppError", [&] { throw AppError(text); }},
        {"ReportError", [&] { throw ReportError(text); }},
        {"TicketsError", [&] { throw TicketsError(text); }},
        {"ReplyError", [&] { throw ReplyError(text); }},
        {"ExpressionError", [&] { throw ExpressionError(text); }},
        {"ExpressionLimitError", [&] { throw ExpressionLimitError(text); }},
    };
    for (const auto& [name, thrower] : throwers) {
        RecordingScreen screen;
        EXPECT_FALSE(runGuarded(&screen, thrower)) << name;
        ASSERT_EQ(screen.told.size(), 1) << name;
        EXPECT_EQ(screen.told.at(0).second, text) << name;
    }
}

TEST_F(ErrorGuard, AFailingRestoreIsReportedWithTheError)
{
    RecordingScreen screen;
    EXPECT_FALSE(runGuarded(
        &screen, [] { throw AppError(QStringLiteral("first")); },
        [] { throw AppError(QStringLiteral("second")); }));
    ASSERT_EQ(screen.told.size(), 1);
    // The restore step's error is joined to the action's with a newline in one box, and it is
    // logged as its own line without the "Error: " prefix.
    EXPECT_EQ(screen.told.at(0).second, QStringLiteral("first\nsecond"));
    EXPECT_EQ(logMessages(),
              (QStringList{QStringLiteral("Error: first"), QStringLiteral("second")}));
}

TEST_F(ErrorGuard, WithoutAScreenTheErrorIsNotLost)
{
    // With a null screen there is nowhere to show a box, so the text is expected on standard error
    // as well as in the log.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runGuarded(nullptr, [] { throw AppError(QStringLiteral("no screen yet")); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no screen yet"), std::string::npos);
    EXPECT_EQ(logMessages(), QStringList{QStringLiteral("Error: no screen yet")});
}

} // namespace
