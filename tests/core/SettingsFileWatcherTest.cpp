// The settings file watcher on a real folder: which changes reach the program, and that a
// burst of writes (a save writes one key at a time) reaches it once.

#include "core/SettingsFileWatcher.h"

#include "app/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Long enough for any burst to have been looked at.
constexpr int kSettleMs = SettingsFileWatcher::kLongestDelayMs + 4 * SettingsFileWatcher::kQuietMs;
constexpr int kEventTimeoutMs = 5000;

class SettingsFileWatcherTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(folder());
        write(QStringLiteral("pollInterval"), QStringLiteral("10"));
        watcher.start(file());
    }

    QString folder() const { return m_dir.path() + QStringLiteral("/Settings"); }
    QString file() const { return folder() + QStringLiteral("/userSettings.ini"); }

    // One key written the program's way: a new file renamed over the old one.
    void write(const QString& key, const QString& value)
    {
        IniFile(file()).writeString(QStringLiteral("settings"), key, value);
    }

    // How many events the action raises, once the watcher has had time to look.
    int eventsAfter(const std::function<void()>& action, int expected)
    {
        QSignalSpy changed(&watcher, &SettingsFileWatcher::changed);
        action();
        if (expected > 0)
            changed.wait(kEventTimeoutMs);
        QTest::qWait(kSettleMs); // and no further event follows
        return static_cast<int>(changed.size());
    }

    QTemporaryDir m_dir;
    SettingsFileWatcher watcher;
};

struct ChangeCase
{
    const char* name;
    std::function<void(SettingsFileWatcherTest&)> action;
    int events;
};

class SettingsFileChanges : public SettingsFileWatcherTest,
                            public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(SettingsFileChanges, RaiseOneEventPerBurst)
{
    const ChangeCase& c = GetParam();
    EXPECT_EQ(eventsAfter([&] { c.action(*this); }, c.events), c.events);
}

void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    QFile out(path);
    ASSERT_TRUE(out.open(mode));
    out.write(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SettingsFileChanges,
    ::testing::Values(
        ChangeCase{"OneKeySaved",
                   [](SettingsFileWatcherTest& t) { t.write(u"pollInterval"_qs, u"20"_qs); }, 1},
        ChangeCase{"AWholeSaveKeyByKey",
                   [](SettingsFileWatcherTest& t) {
                       for (int i = 0; i < 20; ++i)
                           t.write(QStringLiteral("key%1").arg(i), QString::number(i));
                   },
                   1},
        ChangeCase{"AHandEditInPlace",
                   [](SettingsFileWatcherTest& t) {
                       writeFile(t.file(), "printer=Zebra\r\n", QIODevice::Append);
                   },
                   1},
        ChangeCase{"TheFileDeleted", [](SettingsFileWatcherTest& t) { QFile::remove(t.file()); },
                   1},
        ChangeCase{"AnotherFileOfTheFolderCreatedAndChanged",
                   [](SettingsFileWatcherTest& t) {
                       const QString other = t.folder() + u"/notes.txt"_qs;
                       writeFile(other, "one", QIODevice::WriteOnly);
                       writeFile(other, "two", QIODevice::Append);
                   },
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileWatcherTest, ADeletedFileWrittenAgainRaisesAnotherEvent)
{
    EXPECT_EQ(eventsAfter([this] { QFile::remove(file()); }, 1), 1);
    EXPECT_EQ(eventsAfter([this] { write(u"pollInterval"_qs, u"30"_qs); }, 1), 1);
    // And the new file is watched as the old one was.
    EXPECT_EQ(eventsAfter([this] { writeFile(file(), "x=1\r\n", QIODevice::Append); }, 1), 1);
}

TEST_F(SettingsFileWatcherTest, ItsOwnSaveRaisesNothing)
{
    EXPECT_EQ(eventsAfter(
                  [this] {
                      write(u"pollInterval"_qs, u"40"_qs);
                      watcher.acceptCurrentState();
                  },
                  0),
              0);
}

TEST_F(SettingsFileWatcherTest, StoppedItRaisesNothingAndStartingTwiceWatchesOnce)
{
    watcher.start(file()); // already running: nothing changes
    EXPECT_EQ(eventsAfter([this] { write(u"pollInterval"_qs, u"50"_qs); }, 1), 1);
    watcher.stop();
    EXPECT_FALSE(watcher.isEnabled());
    EXPECT_EQ(eventsAfter([this] { write(u"pollInterval"_qs, u"60"_qs); }, 0), 0);
}

} // namespace
