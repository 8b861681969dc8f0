// The screen the core is made with before any front: it passes everything on to the front that
// subscribed, and without one nothing is lost and nobody is waited for.
#include "app/ScreenRelay.h"

#include "RecordingScreen.h"
#include "TestDataFolder.h"
#include "app/Settings.h"

#include <gtest/gtest.h>

namespace {

class ScreenRelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
    }
};

TEST_F(ScreenRelayTest, PassesEverythingToTheFrontThatSubscribed)
{
    ScreenRelay relay;
    RecordingScreen front;
    relay.setFront(&front);
    relay.tell(u"Print Server"_qs, u"told"_qs, MessageIcon::Warning);
    relay.notify(u"Print Server"_qs, u"noticed"_qs, MessageIcon::Information);
    relay.showPrinterState(u"the queue is stopped"_qs);
    bool answer = false;
    relay.askThen(u"Print Server"_qs, u"Install now?"_qs, [&](bool yes) { answer = yes; });
    EXPECT_EQ(front.told, QStringList{u"told"_qs});
    ASSERT_EQ(front.notices.size(), 1);
    EXPECT_EQ(front.notices[0].text, u"noticed"_qs);
    EXPECT_EQ(front.printerStates, QStringList{u"the queue is stopped"_qs});
    EXPECT_TRUE(answer); // the recording front answers Yes
}

TEST_F(ScreenRelayTest, WithoutAFrontMessagesReachTheLogAndQuestionsAreAnsweredNo)
{
    ScreenRelay relay;
    RecordingScreen gone;
    relay.setFront(&gone);
    relay.setFront(nullptr); // the window closed before the core
    relay.tell(u"Print Server"_qs, u"The journal cannot be written"_qs, MessageIcon::Error);
    relay.notify(u"Print Server"_qs, u"Booking A12BCD did not print"_qs, MessageIcon::Warning);
    bool answered = false;
    bool answer = true;
    relay.askThen(u"Print Server"_qs, u"Install now?"_qs, [&](bool yes) {
        answered = true;
        answer = yes;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(relay.showProgress(10, 100)); // nothing cancels
    EXPECT_TRUE(gone.told.isEmpty());
    const QStringList log = logMessages();
    EXPECT_TRUE(log.contains(u"The journal cannot be written"_qs)) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(u"Booking A12BCD did not print"_qs));
}

} // namespace
