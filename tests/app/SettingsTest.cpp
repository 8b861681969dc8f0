/*
 * Checks the settings layer against real files in a test data folder that SetUp empties before
 * each case. It covers creating the data folders, loading defaults, and saving and reloading the
 * settings record. It also covers how the INI reader turns text into numbers, booleans, times,
 * dates and the stored printer ID. Loads and saves work on the shared record from appSetting() and
 * on appLinkState(), so cases that need a clean start assign fresh values to both before loading.
 * Further cases cover the raw IniFile reader and writer, the derived print server ID, hex text,
 * the update-check schedule and named instances with data folders of their own.
 */
#include "app/Settings.h"
#include "app/LinkState.h"

#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"
#include "app/StartSequence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Returns the permission and special mode bits of a file, or 0 when stat fails, so a missing file
// never matches an expected mode such as 0600.
unsigned fileMode(const QString& path)
{
    // Value-initialised, so every field is zero before stat fills it.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override { resetDataFolder(); }

    // Creates the Settings folder first, because the test data folder starts empty, then replaces
    // the settings file with exactly these bytes, line endings included.
    static void writeFile(const QByteArray& content)
    {
        forceDirectory(settingsFolder());
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Returns an empty array when the file cannot be opened, so content checks then fail instead
    // of crashing.
    static QByteArray fileText()
    {
        QFile file(settingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(SettingsFile, FirstStartCreatesTheFoldersAndAnEmptyLogButNoSettingsFile)
{
    // createDataFolders alone makes the four folders and an empty log; it writes no settings.
    createDataFolders();
    for (const char* folder : {"Settings", "Download", "Log", "Templates"})
        EXPECT_TRUE(QFileInfo(dataFolder() + QLatin1Char('/') + QLatin1String(folder)).isDir())
            << folder;
    EXPECT_TRUE(QFileInfo::exists(logFilePath()));
    EXPECT_EQ(QFileInfo(logFilePath()).size(), 0);
    EXPECT_EQ(dataFolder(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillbay/PrintServer"));

    // Loading with no file present leaves the file absent and fills the record with defaults.
    loadSettings();
    EXPECT_FALSE(QFileInfo::exists(settingsFilePath()));
    const ProgramSettings& s = appSetting();
    EXPECT_EQ(s.urlAPI, QStringLiteral("api.quillbay.com"));
    EXPECT_EQ(s.urlCDN, QStringLiteral("cdn.quillbay.com"));
    EXPECT_EQ(s.identifierKey, kDefaultIdentifierKey);
    EXPECT_TRUE(s.caFile.isEmpty());
    EXPECT_TRUE(s.printerGUID.isEmpty());
    EXPECT_FALSE(s.QuillbayHQ);
    EXPECT_TRUE(s.includeAddress);
    EXPECT_FALSE(s.includeReceipt);
    EXPECT_TRUE(s.pollAlways);
    EXPECT_EQ(s.pollFrom, QTime(0, 0));
    EXPECT_EQ(s.pollTo, QTime(23, 59));
    EXPECT_EQ(s.pollInterval, 10);
    EXPECT_EQ(s.updateLastCheck, QDate(1899, 12, 29));
    EXPECT_TRUE(s.updateOn);
    EXPECT_FALSE(s.updateEvery);
    EXPECT_EQ(s.updateEveryNo, 7);
    EXPECT_FALSE(s.internetConnectionWebPost); // Application mode
    EXPECT_TRUE(appLinkState().internetConnection);
    EXPECT_FALSE(appLinkState().printerLinked);
    // Nine characters: two groups of four hex digits joined by '-', as the PrintServerId cases
    // below show for names made of ASCII characters.
    EXPECT_EQ(s.printServerGUID.size(), 9);
    // updateLastCheck absent: the first scheduled check is due at once.
    EXPECT_TRUE(isScheduledUpdateCheckDue(s, QDate(2024, 3, 1)));
}

// Each failure reaches the caller as AppError, so the program never starts without a log.
TEST_F(SettingsFile, CreateDataFoldersFailsWhenAFolderOrTheLogCannotBeCreated)
{
    // A file where the Log folder belongs.
    forceDirectory(dataFolder());
    // A plain file at the Log folder's path makes that path unusable as a folder.
    QFile blocker(logFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(createDataFolders(), AppError);

    // A log path that leads nowhere.
    QFile::remove(logFolder());
    forceDirectory(logFolder());
    // The log path becomes a symbolic link to a file inside a folder that does not exist, so
    // opening the log for writing fails even though the Log folder exists.
    ASSERT_TRUE(QFile::link(dataFolder() + QStringLiteral("/missing/log.txt"), logFilePath()));
    try {
        createDataFolders();
        ADD_FAILURE() << "started without a log";
    } catch (const AppError& e) {
        // The message names the log path itself, not the target of the link.
        EXPECT_EQ(e.message(), QStringLiteral("Unable to create file ") + logFilePath());
    }
}

TEST_F(SettingsFile, SaveAndLoadRoundTripEveryStoredField)
{
    ProgramSettings& s = appSetting();
    createDataFolders();
    loadSettings();
    s.printerGUID = QStringLiteral("A12BCD/1");
    s.printer = QStringLiteral("Zebra GK420d");
    s.templateDesc = QString::fromUtf16(u"Caf\u00E9 \u4E2D tickets");
    s.templateFile = QStringLiteral("ticket_7.fr3");
    s.includeAddress = false;
    s.includeReceipt = true;
    s.pollAlways = false;
    s.pollFrom = QTime(8, 30);
    s.pollTo = QTime(23, 59);
    s.pollInterval = 25;
    s.updateLastCheck = QDate(2024, 2, 29);
    s.updateOn = false;
    s.updateEvery = true;
    s.updateEveryNo = 3;
    s.internetConnectionWebPost = true;
    // A copy taken before saving, because the record itself is reset below.
    const ProgramSettings saved = s;
    saveSettings();

    const QByteArray text = fileText();
    // The printer ID is stored as '#'-separated numbers, never as the plain text set above.
    EXPECT_TRUE(text.contains("printerGUID=197#53#84#169#65#53#210#59#"));
    // Times are written with seconds even when set without them, dates in year-month-day form, and
    // true booleans as 1.
    EXPECT_TRUE(text.contains("pollTo=23:59:00"));
    EXPECT_TRUE(text.contains("pollFrom=08:30:00"));
    EXPECT_TRUE(text.contains("updateLastCheck=2024-02-29"));
    EXPECT_TRUE(text.contains("includeReceipt=1"));
    // These fields are only read from the file; a save never writes them.
    for (const char* readOnly : {"urlAPI", "urlCDN", "QuillbayHQ", "identifierKey", "caFile"})
        EXPECT_FALSE(text.contains(readOnly)) << readOnly;
    // A newly created settings file is readable and writable by its owner only.
    EXPECT_EQ(fileMode(settingsFilePath()), 0600);

    // Resetting both the record and the link state makes sure every value compared below came from
    // the file.
    appSetting() = ProgramSettings();

    appLinkState() = LinkState{};
    loadSettings();
    const ProgramSettings& r = appSetting();
    EXPECT_EQ(r.printerGUID, saved.printerGUID);
    EXPECT_EQ(r.printer, saved.printer);
    EXPECT_EQ(r.templateDesc, saved.templateDesc);
    EXPECT_EQ(r.templateFile, saved.templateFile);
    EXPECT_EQ(r.includeAddress, saved.includeAddress);
    EXPECT_EQ(r.includeReceipt, saved.includeReceipt);
    EXPECT_EQ(r.pollAlways, saved.pollAlways);
    EXPECT_EQ(r.pollFrom, saved.pollFrom);
    EXPECT_EQ(r.pollTo, saved.pollTo);
    EXPECT_EQ(r.pollInterval, saved.pollInterval);
    EXPECT_EQ(r.updateLastCheck, saved.updateLastCheck);
    EXPECT_EQ(r.updateOn, saved.updateOn);
    EXPECT_EQ(r.updateEvery, saved.updateEvery);
    EXPECT_EQ(r.updateEveryNo, saved.updateEveryNo);
    EXPECT_EQ(r.internetConnectionWebPost, saved.internetConnectionWebPost);
}

// The owner keeps the rights the file gave it; group and others lose theirs (the file holds the
// printer ID).
TEST_F(SettingsFile, ExistingFileKeepsItsOwnersRightsAndForeignContent)
{
    // CRLF line endings, a comment, a key in another case with spaces around '=', an unknown key
    // and a second section, all of which a save must keep.
    writeFile("; kept comment\r\n[SETTINGS]\r\nURLAPI = api.test.example:8443\r\nPrinter=old\r\n"
              "custom=keep me\r\n\r\n[other]\r\nx=1\r\n");
    // Mode 0640 gives the group read access, which the save must take away.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFilePath()).constData(), 0640), 0);
    loadSettings();
    EXPECT_EQ(appSetting().urlAPI, QStringLiteral("api.test.example:8443"));
    EXPECT_EQ(appSetting().printer, QStringLiteral("old"));
    appSetting().printer = QStringLiteral("new");
    // The second save checks that keys are rewritten in place instead of being appended again.
    saveSettings();
    saveSettings();

    const QByteArray text = fileText();
    // The changed key keeps its place, its spelling and its CRLF ending, and the comment and the
    // unknown key stay in order around it.
    EXPECT_TRUE(text.startsWith("; kept comment\r\n[SETTINGS]\r\nURLAPI = api.test.example:8443\r\n"
                                "Printer=new\r\ncustom=keep me\r\n"));
    EXPECT_TRUE(text.contains("\r\n[other]\r\nx=1\r\n"));
    EXPECT_EQ(text.count("Printer="), 1);
    // The [update] section is missing from the file; the first save adds it and the second reuses
    // it.
    EXPECT_EQ(text.count("[update]"), 1);
    EXPECT_EQ(fileMode(settingsFilePath()), 0600);
    loadSettings();
    EXPECT_EQ(appSetting().urlAPI, QStringLiteral("api.test.example:8443"));
}

// One settings line and the includeAddress and pollInterval values a load must produce from it;
// the field the line does not set keeps its default.
struct TextFormCase
{
    const char* name;
    QByteArray line; // in section [settings] unless it names [update]
    bool includeAddress;
    qint32 pollInterval;
};

class SettingsTextForms : public SettingsFile, public ::testing::WithParamInterface<TextFormCase>
{
};

TEST_P(SettingsTextForms, ReadAsTheProfileRulesSay)
{
    // Only the given line is in the file, so every other field takes its default: true for
    // includeAddress and 10 for pollInterval.
    writeFile("[settings]\n" + GetParam().line + "\n");
    loadSettings();
    EXPECT_EQ(appSetting().includeAddress, GetParam().includeAddress);
    EXPECT_EQ(appSetting().pollInterval, GetParam().pollInterval);
}

// Key case and spaces around '=' are ignored and one pair of quotes is removed. A number is
// decimal with an optional minus or 0x/0X hex, and hex wraps into 32 bits, so 0xFFFFFFFF reads as
// -1. Trailing text, a bare prefix, a value too large for 32 bits or empty text gives the default.
// Booleans are read as such numbers, with any non-zero value meaning true.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsTextForms,
    ::testing::Values(TextFormCase{"HexZeroIsFalse", "includeAddress=0x0", false, 10},
                      TextFormCase{"WordYieldsDefault", "includeAddress=yes", true, 10},
                      TextFormCase{"AnyNonZeroIsTrue", "includeAddress=-7", true, 10},
                      TextFormCase{"ZeroIsFalse", "INCLUDEADDRESS = 0", false, 10},
                      TextFormCase{"QuotedValue", "includeAddress=\"0\"", false, 10},
                      TextFormCase{"Decimal", "pollInterval=25", true, 25},
                      TextFormCase{"Negative", "pollInterval=-5", true, -5},
                      TextFormCase{"UpperHex", "pollInterval=0X1f", true, 31},
                      TextFormCase{"HexWraps", "pollInterval=0xFFFFFFFF", true, -1},
                      TextFormCase{"BareHexPrefix", "pollInterval=0x", true, 10},
                      TextFormCase{"TrailingJunk", "pollInterval=12abc", true, 10},
                      TextFormCase{"TooLarge", "pollInterval=99999999999", true, 10},
                      TextFormCase{"Empty", "pollInterval=", true, 10},
                      TextFormCase{"Zero", "pollInterval=0", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, TimesReadInShortAndLongFormsAndRefuseOthers)
{
    struct Case
    {
        QByteArray text;
        QTime expected; // invalid: the load must fail
    } cases[] = {{"9:05", QTime(9, 5)},    {"09:05:30", QTime(9, 5, 30)},
                 {"23:59", QTime(23, 59)}, {"0:00", QTime(0, 0)},
                 {"25:00", QTime()},       {"noon", QTime()},
                 {"12:60", QTime()},       {"", QTime()}};
    // Each case starts from a fresh record that holds printer 'before' while the file says
    // 'after', so a refused load can be told apart from an accepted one.
    for (const Case& c : cases) {
        appSetting() = ProgramSettings();
        appLinkState() = LinkState{};
        appSetting().printer = QStringLiteral("before");
        writeFile("[settings]\nprinter=after\npollFrom=" + c.text + "\n");
        // Accepted forms are h:mm and hh:mm:ss. An hour past 23, a minute past 59, words and empty
        // text are refused.
        if (c.expected.isValid()) {
            loadSettings();
            EXPECT_EQ(appSetting().pollFrom, c.expected) << c.text.constData();
        } else {
            try {
                loadSettings();
                ADD_FAILURE() << "loaded " << c.text.constData();
            } catch (const AppError& e) {
                // The message quotes the rejected text exactly as it stood after '='.
                EXPECT_EQ(
                    e.message(),
                    QStringLiteral("'%1' is not a valid time").arg(QString::fromUtf8(c.text)));
                // A refused load leaves the record as it was.
                EXPECT_EQ(appSetting().printer, QStringLiteral("before"));
            }
        }
    }
}

// Unlike a bad time, a date that cannot be read, including the nonexistent 2024-02-30, gives the
// default instead of an error.
TEST_F(SettingsFile, DatesReadInTheirFormOrYieldTheDefault)
{
    const std::pair<QByteArray, QDate> cases[] = {{"2024-03-01", QDate(2024, 3, 1)},
                                                  {"", QDate(1899, 12, 29)},
                                                  {"yesterday", QDate(1899, 12, 29)},
                                                  {"2024-02-30", QDate(1899, 12, 29)}};
    for (const auto& [text, expected] : cases) {
        writeFile("[update]\nupdateLastCheck=" + text + "\n");
        loadSettings();
        EXPECT_EQ(appSetting().updateLastCheck, expected) << text.constData();
    }
}

TEST_F(SettingsFile, PrinterIdReadsBackThroughTheConfiguredKey)
{
    // identifierKey from the file replaces the built-in key used to decode printerGUID, and this
    // stored text decodes to the expected ID.
    writeFile("[settings]\nidentifierKey=Key\nprinterGUID=187#243#22#232#217#64#175#10#211#\n");
    loadSettings();
    EXPECT_EQ(appSetting().printerGUID, QStringLiteral("Plaintext"));

    // Text that is not in the '#'-separated form loads as an empty ID, not as the text itself.
    writeFile("[settings]\nprinterGUID=A12BCD/1\n"); // stored in plain: not identifier text
    loadSettings();
    EXPECT_TRUE(appSetting().printerGUID.isEmpty());
}

TEST_F(SettingsFile, ValuesAreCutAt2047CodeUnitsAndCannotAddLines)
{
    // A 3000-character value is kept only up to its first 2047 code units.
    writeFile("[settings]\ntemplateDesc=" + QByteArray(3000, 'x') + "\n");
    loadSettings();
    EXPECT_EQ(appSetting().templateDesc.size(), 2047);

    // Line breaks in a value are saved as spaces, so a value cannot start a line holding a section
    // or key of its own, and urlAPI keeps its default.
    appSetting().templateDesc = QStringLiteral("Evil\n[settings]\nurlAPI=attacker.example");
    saveSettings();
    loadSettings();
    EXPECT_EQ(appSetting().urlAPI, QStringLiteral("api.quillbay.com"));
    EXPECT_EQ(appSetting().templateDesc, QStringLiteral("Evil [settings] urlAPI=attacker.example"));
}

// With only the data folder present, the first write of the save fails and the AppError names the
// settings file.
TEST_F(SettingsFile, SaveStopsWithTheErrorWhenTheFileCannotBeWritten)
{
    // No Settings folder: the first key cannot be written.
    forceDirectory(dataFolder());
    try {
        saveSettings();
        ADD_FAILURE() << "saved without a folder";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + settingsFilePath());
    }
}

// Section names are trimmed and matched ignoring case. The first matching section and its first
// matching key win. A value loses its outer spaces and then one pair of quotes. A missing key
// gives a null string. A written key is appended to the existing section that matches ignoring
// case, and a changed key is replaced where it stands, keeping its spelling.
TEST(IniFileRules, FirstSectionAndKeyWinAndNamesIgnoreCase)
{
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QStringLiteral("/rules.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("k=outside\n[ A ]\nKey=first\nkey=second\n[a]\nkey=third\n[b]\n 'q' = ' x ' \n");
    file.close();
    IniFile ini(path);
    // Both the trimmed '[ A ]' and the later '[a]' match, but the first section and its first key
    // give 'first'.
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("KEY")), QStringLiteral("first"));
    // The key keeps its quotes, while the value loses its outer spaces and then its quotes,
    // leaving the inner spaces.
    EXPECT_EQ(ini.readString(QStringLiteral("b"), QStringLiteral("'q'")), QStringLiteral(" x "));
    EXPECT_EQ(ini.readString(QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("dflt")),
              QStringLiteral("dflt"));
    // isNull rather than isEmpty: a missing key with no default gives a null string.
    EXPECT_TRUE(ini.readString(QStringLiteral("a"), QStringLiteral("missing")).isNull());

    // 'B' matches the existing [b], so the key is appended there instead of in a new section.
    ini.writeString(QStringLiteral("B"), QStringLiteral("new"), QStringLiteral("v"));
    ini.writeString(QStringLiteral("a"), QStringLiteral("key"), QStringLiteral("changed"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              QByteArray("k=outside\n[ A ]\nKey=changed\nkey=second\n[a]\nkey=third\n"
                         "[b]\n 'q' = ' x ' \nnew=v\n"));
}

// The ID is the hex of code units 3 and 4, then '-', then the hex of units 1 and 2, with each unit
// written as stringToHex writes it. A name shorter than four units is filled out with 'A' (0x41).
// For example, BOXOFFICE1 has B=42 O=4F X=58 O=4F, giving 584F-424F, and PC becomes PCAA, giving
// 4141-5043. Names that share their first four units share the ID.
TEST(PrintServerId, DerivesFromTheFirstFourCodeUnitsOfTheComputerName)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("BOXOFFICE1"), QStringLiteral("584F-424F")},
        {QStringLiteral("PC"), QStringLiteral("4141-5043")},
        {QStringLiteral("TILL1"), QStringLiteral("4C4C-5449")},
        {QStringLiteral("TILL2"), QStringLiteral("4C4C-5449")},
        {QString(), QStringLiteral("4141-4141")},
        {QString::fromUtf16(u"ab\u00E9\u4E2Dx"), QStringLiteral("E94E2D-6162")}};
    for (const auto& [name, id] : cases)
        EXPECT_EQ(computePrintServerGUID(name), id) << name.toStdString();
}

// Each unit takes as many digits as it needs, at least two, and the digits are simply joined:
// U+0100 gives 100 and U+FFFF gives FFFF.
TEST(StringToHex, WritesEachCodeUnitInUpperCaseWithAtLeastTwoDigits)
{
    EXPECT_EQ(stringToHex(QStringLiteral("\n A")), QStringLiteral("0A2041"));
    EXPECT_EQ(stringToHex(QString::fromUtf16(u"\u0100\uFFFF")), QStringLiteral("100FFFF"));
    EXPECT_EQ(stringToHex(QString()), QString());
}

// With updateOn false nothing is due. With updateOn set, a check is due on any day when
// updateEvery is set; otherwise it is due once more than updateEveryNo days have passed since
// updateLastCheck. So 7 days after 1 March (8 March) is not due and 8 days (9 March) is, and with
// updateEveryNo 0 the next day is due.
TEST(ScheduledUpdateCheck, IsDueByTheSettings)
{
    struct Case
    {
        bool on, every;
        QDate last;
        int everyNo;
        QDate today;
        bool due;
    } cases[] = {
        {true, false, QDate(2024, 3, 1), 7, QDate(2024, 3, 8), false},
        {true, false, QDate(2024, 3, 1), 7, QDate(2024, 3, 9), true},
        {true, true, QDate(2024, 3, 1), 7, QDate(2024, 3, 1), true},
        {false, true, QDate(2024, 3, 1), 7, QDate(2024, 3, 9), false},
        {true, false, QDate(2024, 3, 1), 0, QDate(2024, 3, 1), false},
        {true, false, QDate(2024, 3, 1), 0, QDate(2024, 3, 2), true},
    };
    for (const Case& c : cases) {
        ProgramSettings s;
        s.updateOn = c.on;
        s.updateEvery = c.every;
        s.updateLastCheck = c.last;
        s.updateEveryNo = c.everyNo;
        EXPECT_EQ(isScheduledUpdateCheckDue(s, c.today), c.due) << c.today.toString().toStdString();
    }
}

} // namespace

namespace {

// A named instance moves the data folder and everything in it beside the default one; without
// a name nothing moves.
TEST_F(SettingsFile, ANamedInstanceHasADataFolderOfItsOwnBesideTheDefaultOne)
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillbay");
    // No instance name is set by default, so paths and arguments are the plain ones.
    EXPECT_TRUE(instanceName().isEmpty());
    EXPECT_EQ(dataFolder(), base + QStringLiteral("/PrintServer"));
    EXPECT_TRUE(instanceArguments().isEmpty());

    // A name adds '@' and the name to the PrintServer folder, and every path below it follows.
    setInstanceName(QStringLiteral("window2"));
    const QString named = base + QStringLiteral("/PrintServer@window2");
    EXPECT_EQ(dataFolder(), named);
    EXPECT_EQ(settingsFilePath(), named + QStringLiteral("/Settings/userSettings.ini"));
    EXPECT_EQ(logFilePath(), named + QStringLiteral("/Log/log.txt"));
    EXPECT_EQ(templatesFolder(), named + QStringLiteral("/Templates"));
    // instanceArguments gives the command-line pair that selects this instance, and nothing when
    // there is no name.
    EXPECT_EQ(instanceArguments(), (QStringList{u"--instance"_qs, u"window2"_qs}));
    createDataFolders();
    EXPECT_TRUE(QFileInfo(named + QStringLiteral("/Log/log.txt")).isFile());
    // Creating the folders of a named instance does not create the default folder.
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/PrintServer")));

    // An empty name goes back to the default folder.
    setInstanceName(QString());
    EXPECT_EQ(dataFolder(), base + QStringLiteral("/PrintServer"));
    EXPECT_TRUE(instanceArguments().isEmpty());
}

// Accepted here are ASCII letters, digits, '-' and '_' up to 32 characters. Refused are empty
// text, 33 characters, spaces, '.', '..', either kind of slash, '@', non-ASCII letters and a
// trailing newline.
TEST(InstanceName, TakesOnlyWhatIsSafeInAPathAndAsASystemdInstance)
{
    const struct
    {
        QString name;
        bool valid;
    } cases[] = {
        {u"window2"_qs, true},
        {u"Back-office_2"_qs, true},
        {u"7"_qs, true},
        {QString(32, u'x'), true},
        {QString(33, u'x'), false},
        {QString(), false},
        {u"window 2"_qs, false},
        {u"."_qs, false},
        {u".."_qs, false},
        {u"../x"_qs, false},
        {u"a/b"_qs, false},
        {u"a\\b"_qs, false},
        {u"window@2"_qs, false},
        {u"fenêtre"_qs, false},
        {u"window2\n"_qs, false},
        {u"-"_qs, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidInstanceName(c.name), c.valid) << c.name.toStdString();
}

} // namespace
