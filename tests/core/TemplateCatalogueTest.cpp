/*
 * Tests the ticket template catalogue against a scripted transport and a recording screen, with no
 * network. Refreshing the list should fill the picker, keep the saved template selectable and drop
 * names that are not plain file names. Fetching should download a missing or damaged template into
 * the templates folder once, and refuse unsafe names. The transport is told beforehand which paths
 * to answer, fail or serve, and it records what was asked. The screen records the picker contents
 * and each busy state, so a test checks both after one call.
 */
#include "core/TemplateCatalogue.h"

#include "RecordingScreen.h"
#include "ScriptedTransport.h"
#include "TemplateFetch.h"
#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The list request's path; the transport's answers and failures, and its record of requests, are
// keyed by it.
const QString kTemplates = QStringLiteral("/printServer_api_template.php");

// Each test starts from a fresh data folder and fixed settings; the printer identifier set here is
// the value the list request must carry, encrypted.
class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
        ProgramSettings& s = appSetting();
        s.urlAPI = u"service.test"_qs;
        s.urlCDN = u"content.test"_qs;
        s.identifierKey = kDefaultIdentifierKey;
        s.printerGUID = u"PRN-0042"_qs;
        s.printer = u"Ticket printer"_qs;
        appLinkState().internetConnection = true;
    }

    // The busy states must be exactly one true then one false: busy is shown once and cleared
    // once, also when the request failed.
    void expectPicker(const QStringList& descriptions, const QStringList& files, int selected)
    {
        EXPECT_EQ(screen.templateDescriptions, descriptions);
        EXPECT_EQ(screen.templateFiles, files);
        EXPECT_EQ(screen.templateSelected, selected);
        EXPECT_EQ(screen.busyStates, (QList<bool>{true, false}));
        EXPECT_EQ(screen.selectedPrinter, u"Ticket printer"_qs);
    }

    // Fetches one template by name and returns when it is done; its errors reach the test, which
    // is how the refusal cases expect an AppError.
    void fetch(const QString& name) { fetchTemplateNow(catalogue, name, context, 10000); }

    // Order of declaration is order of construction: client needs transport, link needs client and
    // screen, and catalogue needs all three, so it comes last.
    QObject context;
    ScriptedTransport transport;
    ServiceClient client{transport};
    RecordingScreen screen;
    LinkStatus link{client, screen};
    TemplateCatalogue catalogue{client, link, screen};
};

// A list reply in array form: Gold first, then Standard.
const QByteArray kTwoTemplates = R"({"promoterTicketTemplate":[
    {"promoterTicketTemplateDesc":"Gold","promoterTicketTemplateFilename":"gold.fr3"},
    {"promoterTicketTemplateDesc":"Standard","promoterTicketTemplateFilename":"standard.fr3"}]})";

struct ListCase
{
    const char* name;
    QByteArray reply; // "FAIL" fails the request
    // The saved template as the settings hold it before the refresh.
    QString templateFile;
    QString templateDesc;
    // What the picker should show afterwards; descriptions and files pair by index, and selected
    // is an index into both, or -1 when nothing is selectable.
    QStringList descriptions;
    QStringList files;
    int selected;
};

class CatalogueLists : public CatalogueTest, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(CatalogueLists, FillThePickerAndKeepTheSavedTemplateSelectable)
{
    const ListCase& c = GetParam();
    appSetting().templateFile = c.templateFile;
    appSetting().templateDesc = c.templateDesc;
    if (c.reply == "FAIL")
        transport.fail(kTemplates);
    else
        transport.answer(kTemplates, c.reply);
    // The checks follow at once, so with this transport the refresh has finished by the time the
    // call returns.
    catalogue.refreshTemplateListAsync(nullptr);

    const QList<RecordedRequest> sent = transport.requestsTo(kTemplates);
    ASSERT_EQ(sent.size(), 1);
    // The request carries one field only, the printer identifier, encrypted and not in plain text.
    ASSERT_EQ(sent[0].fields.size(), 1u);
    EXPECT_EQ(sent[0].fields[0].name, u"printerGUID"_qs);
    EXPECT_EQ(sent[0].fields[0].value, encryptIdentifier(u"PRN-0042"_qs));
    expectPicker(c.descriptions, c.files, c.selected);
    // A failed list request is silent in application mode.
    EXPECT_TRUE(appLinkState().internetConnection);
}

// Worked cases: a saved standard.fr3 that is missing from the reply is appended, with its file
// name minus the extension ("standard") as its description, and selected at index 1. A list given
// as an object keeps the order of its entries, and an entry with no file name is listed with an
// empty file. A failed request or an unusable reply leaves only the saved template. A saved name
// without exactly ".fr3" leaves nothing, so upper-case ".FR3" counts as no template. "../evil.fr3"
// is dropped while a name with a space stays.
INSTANTIATE_TEST_SUITE_P(
    Replies, CatalogueLists,
    ::testing::Values(
        ListCase{"SavedIsSecond",
                 kTwoTemplates,
                 u"standard.fr3"_qs,
                 u"Standard"_qs,
                 {u"Gold"_qs, u"Standard"_qs},
                 {u"gold.fr3"_qs, u"standard.fr3"_qs},
                 1},
        ListCase{"SavedNotListedIsAppended",
                 R"({"promoterTicketTemplate":[{"promoterTicketTemplateDesc":"Gold",
                     "promoterTicketTemplateFilename":"gold.fr3"}]})",
                 u"standard.fr3"_qs,
                 QString(),
                 {u"Gold"_qs, u"standard"_qs},
                 {u"gold.fr3"_qs, u"standard.fr3"_qs},
                 1},
        ListCase{"ListAsObject",
                 R"({"promoterTicketTemplate":{"a":{"promoterTicketTemplateDesc":"Gold",
                     "promoterTicketTemplateFilename":"gold.fr3"},"b":{"promoterTicketTemplateDesc":"Blue"}}})",
                 u"gold.fr3"_qs,
                 u"Gold"_qs,
                 {u"Gold"_qs, u"Blue"_qs},
                 {u"gold.fr3"_qs, QString()},
                 0},
        ListCase{"FailureKeepsTheSavedOne",
                 "FAIL",
                 u"standard.fr3"_qs,
                 u"My standard"_qs,
                 {u"My standard"_qs},
                 {u"standard.fr3"_qs},
                 0},
        ListCase{"EmptyObjectKeepsTheSavedOne",
                 "{}",
                 u"standard.fr3"_qs,
                 QString(),
                 {u"standard"_qs},
                 {u"standard.fr3"_qs},
                 0},
        ListCase{"BrokenJsonKeepsTheSavedOne",
                 "{\"promoterTicketTemplate\":[",
                 u"a.fr3"_qs,
                 QString(),
                 {u"a"_qs},
                 {u"a.fr3"_qs},
                 0},
        ListCase{"NoConnectionNoSavedTemplate", "FAIL", QString(), QString(), {}, {}, -1},
        ListCase{"SavedWithoutTemplateExtension", "FAIL", u"ticket.txt"_qs, QString(), {}, {}, -1},
        ListCase{"ExtensionLetterCaseCounts", "FAIL", u"ticket.FR3"_qs, QString(), {}, {}, -1},
        ListCase{"NamesWithPathsAreRefused",
                 R"({"promoterTicketTemplate":[
                     {"promoterTicketTemplateDesc":"Evil","promoterTicketTemplateFilename":"../evil.fr3"},
                     {"promoterTicketTemplateDesc":"Gold","promoterTicketTemplateFilename":"gold.fr3"}]})",
                 u"gold.fr3"_qs,
                 u"Gold"_qs,
                 {u"Gold"_qs},
                 {u"gold.fr3"_qs},
                 0},
        ListCase{"NamesWithSpacesAreListed",
                 R"({"promoterTicketTemplate":[
                     {"promoterTicketTemplateDesc":"Box office","promoterTicketTemplateFilename":"box office.fr3"}]})",
                 u"gold.fr3"_qs,
                 u"Gold"_qs,
                 {u"Box office"_qs, u"Gold"_qs},
                 {u"box office.fr3"_qs, u"gold.fr3"_qs},
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The refused name is logged as it came, after a fixed prefix.
TEST_F(CatalogueTest, ARefusedNameIsLogged)
{
    transport.answer(kTemplates, R"({"promoterTicketTemplate":[
        {"promoterTicketTemplateDesc":"Evil","promoterTicketTemplateFilename":"../evil.fr3"}]})");
    catalogue.refreshTemplateListAsync(nullptr);
    EXPECT_EQ(logMessages(),
              QStringList{u"Ticket template refused (not a plain file name): ../evil.fr3"_qs});
}

// The second fetch finds the file already written and asks for nothing; an empty name asks for
// nothing either, and raises no error.
TEST_F(CatalogueTest, DownloadsAMissingTemplateOnceIntoTheTemplatesFolder)
{
    transport.serveFile(u"/printServer/templates/gold.fr3"_qs, "<TfrxReport/>");
    fetch(u"gold.fr3"_qs);
    fetch(u"gold.fr3"_qs);
    EXPECT_EQ(transport.downloads, QStringList{u"/printServer/templates/gold.fr3"_qs});
    QFile file(templatesFolder() + u"/gold.fr3"_qs);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<TfrxReport/>"));
    // Busy is shown for the one real download only, not for the fetch that found the file.
    EXPECT_EQ(screen.busyStates, (QList<bool>{true, false}));

    fetch(QString());
    EXPECT_EQ(transport.downloads.size(), 1);
}

TEST_F(CatalogueTest, DownloadsATemplateWhoseNameHasASpace)
{
    transport.serveFile(u"/printServer/templates/box office.fr3"_qs, "<TfrxReport/>");
    fetch(u"box office.fr3"_qs);
    EXPECT_EQ(transport.downloads, QStringList{u"/printServer/templates/box office.fr3"_qs});
    EXPECT_TRUE(QFile::exists(templatesFolder() + u"/box office.fr3"_qs));
    EXPECT_TRUE(logMessages().filter(u"refused"_qs).isEmpty());
}

// The file on disk differs from the one served; since it loads, it is used as it is, and busy is
// never shown.
TEST_F(CatalogueTest, APresentTemplateThatLoadsIsNeverFetchedAgain)
{
    QFile file(templatesFolder() + u"/standard.fr3"_qs);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<TfrxReport Version=\"5.0\"/>");
    file.close();
    transport.serveFile(u"/printServer/templates/standard.fr3"_qs, "<TfrxReport/>");
    fetch(u"standard.fr3"_qs);
    EXPECT_TRUE(transport.downloads.isEmpty());
    EXPECT_TRUE(screen.busyStates.isEmpty());
}

// A template that was fetched and then cut short no longer loads, so the next fetch replaces it
// and logs one line saying why.
TEST_F(CatalogueTest, ATemplateDamagedAfterItLoadedIsFetchedAgain)
{
    const QString path = templatesFolder() + u"/standard.fr3"_qs;
    const QByteArray good = "<TfrxReport Version=\"5.0\"/>";
    transport.serveFile(u"/printServer/templates/standard.fr3"_qs, good);
    fetch(u"standard.fr3"_qs);
    fetch(u"standard.fr3"_qs);
    EXPECT_EQ(transport.downloads.size(), 1);

    // Cut short by another program: the next job fetches it again.
    QFile file(path);
    // Truncating to a partial tag makes the file fail to load.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<TfrxReport Ver");
    file.close();
    fetch(u"standard.fr3"_qs);
    EXPECT_EQ(transport.downloads.size(), 2);
    // The refetched file holds the served bytes again.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), good);
    ASSERT_EQ(logMessages().size(), 1);
    EXPECT_TRUE(logMessages().at(0).startsWith(
        u"Ticket template cannot be loaded, fetching it again: Template standard.fr3: "_qs));
}

// Nothing is served at that path, so the fetch throws, no file is left behind, and busy is still
// cleared.
TEST_F(CatalogueTest, AMissingTemplateOnTheContentHostFailsInApplicationMode)
{
    EXPECT_THROW(fetch(u"missing.fr3"_qs), AppError);
    EXPECT_FALSE(QFile::exists(templatesFolder() + u"/missing.fr3"_qs));
    EXPECT_EQ(screen.busyStates, (QList<bool>{true, false}));
}

TEST_F(CatalogueTest, ANameThatIsNotAPlainFileNameIsNeverFetchedOrWritten)
{
    // A parent path, a subfolder, the bare "..", an embedded newline and a backslash path: each
    // has to be refused before any request is made.
    for (const QString& name :
         {u"../evil.fr3"_qs, u"sub/evil.fr3"_qs, u".."_qs, u"evil\n.fr3"_qs, u"..\\evil.fr3"_qs}) {
        SCOPED_TRACE(name.toStdString());
        clearLog();
        EXPECT_THROW(fetch(name), AppError);
        // The log shows the name on one line, whatever it holds.
        EXPECT_EQ(logMessages(),
                  QStringList{u"Ticket template refused (not a plain file name): "_qs +
                              QString(name).replace(u'\n', u"\\x0a"_qs)});
    }
    // None of the refused names reached the transport.
    EXPECT_TRUE(transport.downloads.isEmpty());
    // Nor was a file written one level up, where "../evil.fr3" would have landed.
    EXPECT_FALSE(QFile::exists(dataFolder() + u"/evil.fr3"_qs));
}

} // namespace
