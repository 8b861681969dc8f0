// A test ticket or preview that fails says why, in its box and in the log: the window on a
// private CUPS, with a template that cannot be loaded and a printer that refuses jobs.
#include "CupsSandbox.h"
#include "RecordingPrompter.h"
#include "ScriptedWindowActions.h"
#include "TestApplication.h"
#include "TestDataFolder.h"
#include "app/Settings.h"
#include "report/Report.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrinterList.h"
#include "tickets/TestTicket.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

CupsSandbox* g_cups = nullptr;
const QString kRefusing = QStringLiteral("refusing");

// What the user tries, and what the reason must name.
struct ReasonCase
{
    const char* name;
    bool preview;        // Preview instead of Print Test Ticket
    const char* printer; // empty: the PDF file printer
    const char* file;    // the template file in the templates folder
    QByteArray contents; // its contents; empty: the standard template
    const char* lead;    // the box's first sentence
    const char* names;   // what the reason names
};

class TestTicketReasons : public ::testing::TestWithParam<ReasonCase>
{
protected:
    void SetUp() override
    {
        if (!g_cups || !g_cups->isRunning())
            GTEST_SKIP() << "no private CUPS: "
                         << (g_cups ? g_cups->errorString() : QString()).toStdString();
        resetDataFolder();
        createDataFolders();
        clearLog();
    }

    // The template file as the case has it, in the templates folder.
    static void placeTemplate(const ReasonCase& c)
    {
        const QString target = templatesFolder() + u'/' + QString::fromUtf8(c.file);
        if (c.contents.isEmpty()) {
            ASSERT_TRUE(QFile::copy(
                QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/standard.fr3"), target));
            return;
        }
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
    }
};

TEST_P(TestTicketReasons, TheBoxAndTheLogNameTheReason)
{
    const ReasonCase& c = GetParam();
    placeTemplate(c);
    {
        // The queue exists but takes no jobs, as after `cupsreject`.
        QProcess reject;
        reject.start(QStringLiteral("cupsreject"), {kRefusing});
        ASSERT_TRUE(reject.waitForFinished(10000));
        ASSERT_EQ(reject.exitCode(), 0) << reject.readAllStandardError().toStdString();
    }
    const QString printer = *c.printer ? QString::fromUtf8(c.printer) : pdfFilePrinterName();
    const QString file = QString::fromUtf8(c.file);

    RecordingPrompter prompter;
    SettingsWindow form(StartMode::Config, false);
    form.setPrompter(&prompter);
    form.installOwnSteps();
    form.runStartSequence();
    form.showSettingsWindow();
    SettingsPages* pages = form.pages();
    // The template is in place already: the fetch has nothing to do.
    ScriptedWindowActions actions;
    actions.templateDownload = [](const QString&, std::function<void(std::exception_ptr)> done) {
        done(nullptr);
    };
    form.setTemplateList({QStringLiteral("Tried")}, {file}, 0);
    pages->cmbTicketPrinter->addItem(printer);
    form.selectPrinter(printer);
    // Print Test Ticket as the core runs it, through the real report engine and CUPS.
    Report report;
    JobTables tables;
    PrintBusy busy;
    JobPrinter jobPrinter(report, [](const QString&) {});
    TestTicket testTicket(jobPrinter, tables, busy);
    actions.testTicket = [&](const QString& printerText, const QString& templateText,
                             const QString& chosenPrinter, const QString& chosenFile) {
        testTicket.printAndReport(form, printerText, templateText, {chosenPrinter, chosenFile});
    };
    form.setActions(&actions);
    ASSERT_EQ(pages->cmbTicketPrinter->currentText(), printer);
    ASSERT_EQ(pages->chosenTemplateFile(), file);

    QPushButton* button = c.preview ? pages->btnPreviewTestTicket : pages->btnPrintTestTicket;
    ASSERT_TRUE(button->isEnabled());
    button->click();

    ASSERT_EQ(prompter.boxes.size(), 1);
    const QString text = prompter.boxes[0].text;
    const QString lead = QString::fromUtf8(c.lead) + u"\n\nReason: "_qs;
    ASSERT_TRUE(text.startsWith(lead)) << text.toStdString();
    const QString reason = text.mid(lead.size());
    EXPECT_TRUE(reason.contains(QString::fromUtf8(c.names))) << reason.toStdString();
    EXPECT_EQ(logLinesEqual(u"Test ticket failed: "_qs + reason), 1)
        << logMessages().join(u'\n').toStdString();
}

const QByteArray kNotATemplate = QByteArrayLiteral("this is not a report template\n");

INSTANTIATE_TEST_SUITE_P(
    Failures, TestTicketReasons,
    ::testing::Values(
        ReasonCase{"PrintWithATemplateThatCannotLoad", false, "", "broken.fr3", kNotATemplate,
                   "There was a problem sending a test ticket to the printer.", "broken.fr3"},
        ReasonCase{"PrintOnAPrinterThatRefuses",
                   false,
                   "refusing",
                   "standard.fr3",
                   {},
                   "There was a problem sending a test ticket to the printer.",
                   "the printer refusing did not accept the job"},
        ReasonCase{"PreviewWithATemplateThatCannotLoad", true, "", "broken.fr3", kNotATemplate,
                   "The test ticket could not be laid out with this template.", "broken.fr3"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    return runTestsWithCups(argc, argv, TestApplication::Widgets, {kRefusing}, &g_cups);
}
