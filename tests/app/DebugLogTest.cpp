/*
 * Tests writeDebugLog and the helpers around it against a log file in a freshly reset data folder,
 * with the clock fixed so that every new line carries the same stamp. Each line gets a stamp and
 * ends in CR LF. The file is appended to in place; when a write would take it past 1100 lines, it
 * is trimmed back to the newest 1000. Other tests cover a log that is deleted or cannot be
 * written, several processes writing at once, files encoded as UTF-8 or UTF-16, and the settings
 * block, whose printer ID is masked by maskPrinterId. The last tests check maskPrinterId itself
 * and describeOs, which builds the OS line.
 */
#include "app/DebugLog.h"

#include "FixedClock.h"
#include "TestDataFolder.h"
#include "app/Clock.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "platform/OsInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class DebugLog : public ::testing::Test
{
protected:
    // Resetting the data folder and creating it again leaves no log from an earlier test. The
    // fixed clock makes every stamp written here the same.
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
        Clock::setCurrent(&m_clock);
    }
    // Without this reset, the clock of a finished fixture would stay current for later tests.
    void TearDown() override { Clock::setCurrent(nullptr); }

    // A log that cannot be opened, such as one not yet written, reads as empty; logLines then
    // returns no lines.
    static QByteArray logBytes()
    {
        QFile file(logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The file's lines, each checked to end in CR LF.
    static QStringList logLines()
    {
        const QByteArray bytes = logBytes();
        if (bytes.isEmpty())
            return {};
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        // Counting '\n' against "\r\n" finds any bare line feed.
        EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
        QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
        // The split leaves an empty part after the final CR LF; dropping it leaves exactly the
        // lines.
        lines.removeLast();
        return lines;
    }

    // Writes the file directly, bypassing writeDebugLog. The old lines carry a stamp unlike the
    // fixed clock's and are numbered from 1, so a check can tell which of them a trim dropped.
    static void fillLog(int lines)
    {
        QByteArray content;
        for (int i = 1; i <= lines; ++i)
            content += "2024-01-01 00:00:00: old " + QByteArray::number(i) + "\r\n";
        QFile file(logFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    FixedClock m_clock{QDateTime(QDate(2024, 3, 1), QTime(18, 5, 9))};
};

TEST_F(DebugLog, WritesTimestampedLinesEndedByCrLf)
{
    writeDebugLog(QStringLiteral("polling server print queue: no print jobs"));
    // An empty message still gives a stamped line, which ends in ": ".
    writeDebugLog(QString());
    writeDebugLog(QStringLiteral("second in the same second"));
    EXPECT_EQ(logLines(),
              QStringList({
                  QStringLiteral("2024-03-01 18:05:09: polling server print queue: no print jobs"),
                  QStringLiteral("2024-03-01 18:05:09: "),
                  QStringLiteral("2024-03-01 18:05:09: second in the same second"),
              }));
}

TEST_F(DebugLog, GrowsToElevenHundredLinesThenTrimsToAThousandDroppingTheOldestFirst)
{
    const QString newest = QStringLiteral("2024-03-01 18:05:09: newest");
    // Worked trims: 1100 old lines plus one new line make 1101, so the newest 1000 are kept. That
    // drops old 1 to 101, and old 102 comes first. From 1500 old lines, 501 are dropped and old
    // 502 comes first.
    struct Case
    {
        int before;
        QString message;
        int lines;      // lines in the file afterwards
        int oldestKept; // number of the first "old" line left; 0: none left
        QStringList added;
    } cases[] = {
        {0, QStringLiteral("newest"), 1, 0, {newest}},
        {999, QStringLiteral("newest"), 1000, 1, {newest}},
        {1000, QStringLiteral("newest"), 1001, 1, {newest}},
        {1099, QStringLiteral("newest"), 1100, 1, {newest}},
        // The line that would make 1101 trims the file back to 1000.
        {1100, QStringLiteral("newest"), 1000, 102, {newest}},
        // Grown past the limit by another program: cut back at the next line.
        {1500, QStringLiteral("newest"), 1000, 502, {newest}},
        {1097,
         QStringLiteral("newest\r\nsecond\nthird"),
         1100,
         1,
         {newest, QStringLiteral("second"), QStringLiteral("third")}},
        {1098,
         QStringLiteral("newest\r\nsecond\nthird"),
         1000,
         102,
         {newest, QStringLiteral("second"), QStringLiteral("third")}},
    };
    // A message containing CR LF or a bare LF is split into lines, and only its first line gets a
    // stamp. 1097 old lines plus these three lines make 1100 and stay; 1098 plus three make 1101
    // and are trimmed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        fillLog(c.before);
        writeDebugLog(c.message);
        const QStringList lines = logLines();
        ASSERT_EQ(lines.size(), c.lines);
        if (c.oldestKept > 0) {
            EXPECT_EQ(lines.first(),
                      QStringLiteral("2024-01-01 00:00:00: old %1").arg(c.oldestKept));
        }
        // The message's own lines are always the last in the file, whether or not a trim happened.
        EXPECT_EQ(lines.mid(lines.size() - c.added.size()), c.added);
    }

    // A message longer than a trimmed log keeps its last 1000 lines: appended where the file
    // stays within 1100, and alone after the trim where it would not.
    QStringList many;
    // The 1200 parts are cut to their last 1000, part 201 to part 1200, so the stamped first part
    // never reaches the file.
    for (int i = 1; i <= 1200; ++i)
        many << QStringLiteral("part %1").arg(i);
    for (const int before : {10, 100, 101}) {
        SCOPED_TRACE(before);
        fillLog(before);
        writeDebugLog(many.join(u'\n'));
        const QStringList lines = logLines();
        // From 10 or 100 old lines the total stays within 1100, so the old lines stay. From 101
        // the total would be 1101, so only the message's 1000 lines are left.
        const int kept = before + 1000 <= 1100 ? before : 0;
        ASSERT_EQ(lines.size(), kept + 1000);
        if (kept > 0) {
            EXPECT_EQ(lines.first(), QStringLiteral("2024-01-01 00:00:00: old 1"));
        }
        EXPECT_EQ(lines.at(kept), QStringLiteral("part 201"));
        EXPECT_EQ(lines.last(), QStringLiteral("part 1200"));
    }
}

TEST_F(DebugLog, NeverPassesElevenHundredLinesUnderRepeatedWrites)
{
    // 900 old lines plus 450 writes add 459 lines, because every 50th write has two lines. The
    // first trim needs 201 added lines and each later trim about 101 more (around 302 and 403), so
    // 459 lines allow three trims.
    fillLog(900);
    int trims = 0;
    qsizetype previous = 900;
    for (int i = 1; i <= 450; ++i) {
        writeDebugLog(i % 50 == 0 ? QStringLiteral("error %1\ndetail %1").arg(i)
                                  : QStringLiteral("line %1").arg(i));
        const qsizetype now = logLines().size();
        ASSERT_LE(now, 1100) << i;
        if (now < previous) {
            ++trims;
            EXPECT_EQ(now, 1000) << i; // each trim leaves exactly 1000
        }
        previous = now;
    }
    EXPECT_EQ(trims, 3);
    const QStringList lines = logLines();
    EXPECT_EQ(lines.last(), QStringLiteral("detail 450"));
    // Nothing between the oldest line kept and the newest is lost.
    const qsizetype first = lines.indexOf(QStringLiteral("2024-03-01 18:05:09: line 151"));
    ASSERT_GE(first, 0);
    // Writes 151 to 450 give 300 lines. The writes 200, 250 and so on up to 450 each add a detail
    // line, 9 - 3 = 6 of them, so 306 lines must follow without a gap.
    EXPECT_EQ(lines.size() - first, 450 - 151 + 1 + 450 / 50 - 151 / 50);
}

TEST_F(DebugLog, AppendsEachLineWithoutRewritingTheFile)
{
    fillLog(500);
    writeDebugLog(QStringLiteral("first"));
    const QFileInfo before(logFilePath());
    // Taken after the first write, when the file already exists, so any later replacement of the
    // file would show as a new inode.
    const ino_t inode = [] {
        struct stat st = {};
        ::stat(QFile::encodeName(logFilePath()).constData(), &st);
        return st.st_ino;
    }();
    const qint64 size = before.size();
    writeDebugLog(QStringLiteral("second"));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(logFilePath()).constData(), &st), 0);
    // The same file, grown by exactly the new line: a rewrite would put a new file in place.
    EXPECT_EQ(st.st_ino, inode);
    // sizeof counts the literal's terminating NUL, hence the minus one.
    EXPECT_EQ(qint64(st.st_size), size + qint64(sizeof("2024-03-01 18:05:09: second\r\n") - 1));

    // A line another program left without its line break is ended before the next one.
    QFile file(logFilePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Written without CR LF, as another program might leave a line.
    file.write("2024-01-01 00:00:00: unended");
    file.close();
    writeDebugLog(QStringLiteral("third"));
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({QStringLiteral("2024-01-01 00:00:00: unended"),
                           QStringLiteral("2024-03-01 18:05:09: third")}));
}

TEST_F(DebugLog, ALogDeletedWhileRunningIsCreatedAgain)
{
    writeDebugLog(QStringLiteral("one"));
    // The next write must create a new file that holds only its own line.
    QFile::remove(logFilePath());
    writeDebugLog(QStringLiteral("two"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("2024-03-01 18:05:09: two")});
}

TEST_F(DebugLog, ALogThatCannotBeWrittenCostsOnlyItsLine)
{
    QFile::remove(logFilePath());
    // A folder at the log's path makes every open of the log fail. The writes must not throw, and
    // once the folder is gone the next write starts a new file.
    ASSERT_TRUE(QDir().mkpath(logFilePath())); // a folder where the file belongs
    EXPECT_NO_THROW(writeDebugLog(QStringLiteral("lost")));
    EXPECT_NO_THROW(writeDebugLog(QStringLiteral("lost too")));
    QDir(logFilePath()).removeRecursively();
    writeDebugLog(QStringLiteral("kept"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("2024-03-01 18:05:09: kept")});
}

TEST_F(DebugLog, InstancesWritingAtTheSameTimeLoseNoLinesAndKeepTheCap)
{
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 40;
    constexpr int kOld = 950;
    fillLog(kOld);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Separate processes rather than threads, so that each writer is its own instance and they
        // share only the file.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < kLinesEach; ++i)
                writeDebugLog(QStringLiteral("writer %1 line %2").arg(w).arg(i));
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    const QStringList lines = logLines();
    // One trim, when the 1101st line came: 1000 lines left, then the rest appended.
    constexpr int kTotal = kOld + kWriters * kLinesEach;
    // 950 old lines plus 160 new lines make 1110. The 1101st line trims the file to 1000 and the 9
    // lines after it are appended, giving 1009.
    ASSERT_EQ(lines.size(), 1000 + kTotal - 1101);
    // Exactly the oldest lines made room, and every new line is there once.
    EXPECT_EQ(lines.first(), QStringLiteral("2024-01-01 00:00:00: old %1").arg(1101 - 1000 + 1));
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kLinesEach; ++i) {
            const QString line = QStringLiteral(": writer %1 line %2").arg(w).arg(i);
            // Each new line appearing exactly once shows that no write was lost or doubled between
            // the processes.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&line](const QString& l) { return l.endsWith(line); }),
                      1)
                << w << " " << i;
        }
    }
}

TEST_F(DebugLog, KeepsTheEncodingTheFirstLineNamesWhenAppendingAndTrimming)
{
    struct Case
    {
        const char* name;
        QStringConverter::Encoding encoding;
        bool byteOrderMark;
        QByteArray mark;
    } cases[] = {
        {"UTF-8 without a mark", QStringConverter::Utf8, false, {}},
        {"UTF-8 with a mark", QStringConverter::Utf8, true, "\xEF\xBB\xBF"},
        {"UTF-16LE", QStringConverter::Utf16LE, true, "\xFF\xFE"},
        {"UTF-16BE", QStringConverter::Utf16BE, true, "\xFE\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From 1 old line, both new lines are appended. From 1100, the first new line makes 1101
        // and trims the file, and the second is appended.
        for (const int before : {1, 1100}) {
            SCOPED_TRACE(before);
            QString text;
            for (int i = 1; i <= before; ++i)
                text += QString::fromUtf16(u"2024-01-01 00:00:00: caf\u00E9 %1\r\n").arg(i);
            QFile file(logFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // WriteBom puts the mark at the start of the file. Without it, the UTF-8 case has no
            // mark at all.
            file.write(QStringEncoder(c.encoding, c.byteOrderMark ? QStringConverter::Flag::WriteBom
                                                                  : QStringConverter::Flag::Default)
                           .encode(text));
            file.close();
            writeDebugLog(QString::fromUtf16(u"\u4E2D"));
            writeDebugLog(QString::fromUtf16(u"\u00FC"));

            const QByteArray bytes = logBytes();
            // The mark must still lead the file after appending and after a trim.
            ASSERT_TRUE(bytes.startsWith(c.mark));
            const QString read = QStringDecoder(c.encoding).decode(bytes.mid(c.mark.size()));
            // One mark only, at the start of the file.
            EXPECT_FALSE(read.contains(QChar(0xFEFF)));
            QStringList lines = read.split(QStringLiteral("\r\n"));
            ASSERT_EQ(lines.takeLast(), QString());
            // 1100 lines: the first new line trims to 1000, the second is appended.
            EXPECT_EQ(lines.size(), before == 1 ? 3 : 1001);
            EXPECT_EQ(lines.first(), QString::fromUtf16(u"2024-01-01 00:00:00: caf\u00E9 %1")
                                         .arg(before == 1 ? 1 : 102));
            EXPECT_EQ(lines.mid(lines.size() - 2),
                      QStringList({QString::fromUtf16(u"2024-03-01 18:05:09: \u4E2D"),
                                   QString::fromUtf16(u"2024-03-01 18:05:09: \u00FC")}));
        }
    }
}

TEST_F(DebugLog, SettingsBlockListsTheSettingsWithThePrinterIdMasked)
{
    // loadSettings supplies the values of the fields not set here, such as the poll interval shown
    // in the block.
    loadSettings();
    ProgramSettings& s = appSetting();
    s.printServerGUID = QStringLiteral("584F-424F");
    s.printerGUID = QStringLiteral("A12BCD/1");
    s.printer = QStringLiteral("Zebra");
    s.templateDesc = QStringLiteral("Standard");
    s.templateFile = QStringLiteral("standard.fr3");
    s.includeReceipt = true;
    writeDebugLogSettings();
    writeDebugLog(QStringLiteral("link check for printer A12BCD/1 failed"));

    const QString stamp = QStringLiteral("2024-03-01 18:05:09: ");
    // A true setting prints as -1 and a false one as 0. The printer ID is masked in the block and
    // in any later message that contains it.
    const QStringList expected = {
        stamp + QStringLiteral("--"),
        stamp + QStringLiteral("Quillbay Vivivaz Ivavoz Odeve Dededi (Version: 7.4.0.18)"),
        stamp + QStringLiteral("OS: ") + osDescription(),
        stamp + QStringLiteral("Internet connection: Application mode"),
        stamp + QStringLiteral("URL API: api.quillbay.com"),
        stamp + QStringLiteral("URL CDN: cdn.quillbay.com"),
        stamp + QStringLiteral("Print Server ID: 584F-424F"),
        stamp + QStringLiteral("Printer ID: *****D/1"),
        stamp + QStringLiteral("Ticket Printer: Zebra"),
        stamp + QStringLiteral("Ticket Template: Standard"),
        stamp + QStringLiteral("Ticket Template Filename: standard.fr3"),
        stamp + QStringLiteral("Poll Interval: 10"),
        stamp + QStringLiteral("Print Name and Address: -1"),
        stamp + QStringLiteral("Print Receipt: -1"),
        stamp + QStringLiteral("link check for printer *****D/1 failed"),
    };
    EXPECT_EQ(logLines(), expected);
    // The full ID must not appear anywhere in the file, neither in the block nor in messages.
    EXPECT_FALSE(logBytes().contains("A12BCD/1"));

    // An ID replaced during the run stays masked in later lines, as does the new one.
    s.printerGUID = QStringLiteral("ZZ99XY/2");
    // With web post set, the connection line reads "System mode" instead of "Application mode".
    s.internetConnectionWebPost = true;
    s.includeAddress = false;
    writeDebugLogSettings();
    writeDebugLog(QStringLiteral("old A12BCD/1, new ZZ99XY/2"));
    const QStringList lines = logLines();
    // The first block and the message take indexes 0 to 14. The second block's "--" is therefore
    // at index 15, its connection line at 18, the printer ID at 22 and the address setting at 27.
    EXPECT_EQ(lines.at(18), stamp + QStringLiteral("Internet connection: System mode"));
    EXPECT_EQ(lines.at(22), stamp + QStringLiteral("Printer ID: *****Y/2"));
    EXPECT_EQ(lines.at(27), stamp + QStringLiteral("Print Name and Address: 0"));
    // Both the replaced ID and the new one stay masked in later messages.
    EXPECT_EQ(lines.last(), stamp + QStringLiteral("old *****D/1, new *****Y/2"));
}

TEST(PrinterIdMask, HidesAllButTheLastThreeCharacters)
{
    // Every character before the last three becomes a star: 8 characters give five stars, 4 give
    // one, and texts of two characters or none stay as they are.
    EXPECT_EQ(maskPrinterId(QStringLiteral("A12BCD/1")), QStringLiteral("*****D/1"));
    EXPECT_EQ(maskPrinterId(QStringLiteral("ABCD")), QStringLiteral("*BCD"));
    EXPECT_EQ(maskPrinterId(QStringLiteral("AB")), QStringLiteral("AB"));
    EXPECT_EQ(maskPrinterId(QString()), QString());
}

TEST(OsLine, NamesTheDistributionItsVersionKernelAndWordSize)
{
    const QString debian =
        QStringLiteral("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n");
    // PRETTY_NAME names the system, VERSION_ID gives the version and the kernel release is printed
    // as the build.
    EXPECT_EQ(describeOs(debian, QStringLiteral("6.1.0-18-amd64"), 64),
              QStringLiteral("Debian GNU/Linux 12 (bookworm) (Version 12, Build 6.1.0-18-amd64, "
                             "64-bit Edition)"));
    // Without PRETTY_NAME, NAME is used instead.
    EXPECT_EQ(
        describeOs(QStringLiteral("NAME=Alpine\nVERSION_ID=3.19.1\n"), QStringLiteral("6.6.0"), 32),
        QStringLiteral("Alpine (Version 3.19.1, Build 6.6.0, 32-bit Edition)"));
    // Empty os-release text gives "Linux" and an empty version.
    EXPECT_EQ(describeOs(QString(), QStringLiteral("6.6.0"), 64),
              QStringLiteral("Linux (Version , Build 6.6.0, 64-bit Edition)"));

    // On this machine: the real pretty name and kernel.
    const QString here = osDescription();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^.+ \\(Version .*, Build .+, (32|64)-bit Edition\\)$"))
            .match(here)
            .hasMatch())
        << here.toStdString();
}

} // namespace
