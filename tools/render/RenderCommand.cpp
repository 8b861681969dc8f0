/*
 * Turns a ticket template plus a poll reply, the test ticket's fixed rows, or no rows at all into
 * laid-out pages, and writes them as one PDF or as numbered PNG files. runRenderCommand parses the
 * arguments into Options, then RenderCommand::run checks the template, picks one of three page
 * builders and passes the pages to writePdf or writePngs. The reply and test-ticket builders
 * change fields of the settings from appSetting() and point XDG_DATA_HOME at a temporary data
 * folder, so the program's own JobPrinter finds the template there. Each failure is thrown as an
 * exception whose text becomes the single stderr line.
 */
#include "RenderCommand.h"

#include "app/JsonValue.h"
#include "app/PlainFileName.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "report/Report.h"
#include "report/ReportRenderer.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TemplateName.h"
#include "tickets/TestTicket.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

// A poll reply is small; anything far larger is not one.
constexpr qint64 kMaxReplyBytes = 64 * 1024 * 1024;
// Bounds of --dpi, checked in parse; together with kMaxPngPixels they keep a PNG page within
// memory.
constexpr double kMinDpi = 50;
constexpr double kMaxDpi = 1200;
// A page image larger than this (240 MB) is refused rather than risk running out of memory; a
// ticket at 1200 dpi is 15 megapixels, a 5 m receipt roll at 203 dpi 20.
constexpr double kMaxPngPixels = 60e6;

// Errors of this file all go through here, so runRenderCommand can report them from
// std::exception::what().
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Makes the program's data folder a fresh, private one for this run, holding the template under
// every name the jobs ask for, so the program's own job printing finds it there.
class ScratchDataFolder final
{
public:
    // The temporary folder is created first and its path is then exported as XDG_DATA_HOME.
    // QTemporaryDir deletes the folder and its contents when this object is destroyed, so the
    // object must outlive the printing that reads from it.
    explicit ScratchDataFolder(const QString& templatePath) : m_template(templatePath)
    {
        if (!m_folder.isValid())
            fail(QStringLiteral("cannot create a temporary folder: ") + m_folder.errorString());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.path()));
        createDataFolders();
    }

    // Puts the template into the Templates folder as `name`, with the parent templates it is
    // built on beside it, as they would be there; names the program itself would refuse are
    // left for it to refuse.
    void provide(const QString& name)
    {
        if (!isPlainFileName(name))
            return;
        const QString target = templatesFolder() + QLatin1Char('/') + name;
        // An existing target means the name was already provided, so repeated requests for one
        // name copy it only once.
        if (QFileInfo::exists(target))
            return;
        if (!QFile::copy(m_template, target))
            fail(QStringLiteral("cannot copy the template to ") + nativePath(target));
        // Runs again for each newly provided name, but parents already in place are skipped inside
        // copyParents.
        copyParents();
    }

private:
    // Loads the template with its log silenced only to learn its parentTemplates(). Each parent is
    // copied from the template's own folder to the same relative name under Templates, creating
    // any subfolders the name needs; a parent already there is kept.
    void copyParents()
    {
        Report loaded;
        loaded.setLogSink([](const QString&) {});
        loaded.loadFromFile(m_template);
        const QDir source = QFileInfo(m_template).absoluteDir();
        for (const QString& parent : loaded.parentTemplates()) {
            const QString target = templatesFolder() + QLatin1Char('/') + parent;
            if (QFileInfo::exists(target))
                continue;
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!QFile::copy(source.filePath(parent), target))
                fail(QStringLiteral("cannot copy the parent template to ") + nativePath(target));
        }
    }

    QTemporaryDir m_folder;
    QString m_template;
};

// Writes all pages into one PDF at path, each page sized to its own paperWidth x paperHeight in
// millimetres; run passes the template's file name as the document title.
void writePdf(const std::vector<PreparedPage>& pages, const QString& path, const QString& title)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1: %2").arg(nativePath(path), file.errorString()));
    QPdfWriter writer(&file);
    writer.setCreator(QStringLiteral("printServerRender"));
    writer.setTitle(title);
    // With zero margins the painter covers the whole paper rather than an inset area.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    for (size_t i = 0; i < pages.size(); ++i) {
        const PreparedPage& page = pages[i];
        // The size must be set before begin() for the first page and before newPage() for the
        // rest, because QPdfWriter applies it to the page that starts next. ExactMatch keeps
        // unusual roll sizes instead of snapping them to a standard paper.
        writer.setPageSize(QPageSize(QSizeF(page.paperWidth, page.paperHeight),
                                     QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        if (i == 0) {
            if (!painter.begin(&writer))
                fail(QStringLiteral("cannot write %1").arg(nativePath(path)));
        } else {
            writer.newPage();
        }
        renderPage(painter, page, writer.resolution());
    }
    painter.end();
    file.close();
    // QPdfWriter finishes the file when the painter ends, so write errors only show up after end()
    // and close().
    if (file.error() != QFile::NoError)
        fail(QStringLiteral("cannot write %1: %2").arg(nativePath(path), file.errorString()));
}

// Deletes numbered page images left in folder by an earlier run, then writes page-1.png,
// page-2.png and so on at dpi and returns their paths in page order. A page that fails the size
// check or the save stops the run, with the pages before it already written.
QStringList writePngs(const std::vector<PreparedPage>& pages, const QString& folder, double dpi)
{
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("cannot create the folder ") + nativePath(folder));
    // Pages of an earlier run would read as part of this one.
    QDir dir(folder);
    const QStringList stale =
        dir.entryList({QStringLiteral("page-*.png")}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : stale) {
        bool numbered = false;
        // The part between "page-" (5 characters) and ".png" (4) must parse as a number. For
        // page-12.png, size 11, mid(5, 2) gives 12 and the file is removed; page-old.png is left
        // alone.
        name.mid(5, name.size() - 9).toInt(&numbered);
        if (numbered)
            dir.remove(name);
    }
    QStringList written;
    for (size_t i = 0; i < pages.size(); ++i) {
        const PreparedPage& page = pages[i];
        // Width in inches times dpi, multiplied by height in inches times dpi: an 80 x 200 mm
        // ticket at 203 dpi is about 639 x 1598, some 1.02 million pixels.
        const double pixels = page.paperWidth / 25.4 * dpi * (page.paperHeight / 25.4 * dpi);
        // Written negated so that a NaN size is refused as well.
        if (!(pixels <= kMaxPngPixels))
            fail(QStringLiteral("page %1 (%2 x %3 mm) is too large to render at %4 dpi")
                     .arg(i + 1)
                     .arg(page.paperWidth)
                     .arg(page.paperHeight)
                     .arg(dpi));
        const QString path = dir.filePath(QStringLiteral("page-%1.png").arg(i + 1));
        const QImage image = renderPageImage(page, dpi);
        if (image.isNull() || !image.save(path, "PNG"))
            fail(QStringLiteral("cannot write ") + nativePath(path));
        written.append(path);
    }
    return written;
}

} // namespace

QString RenderCommand::helpText()
{
    return QStringLiteral(
        "Usage: printServerRender TEMPLATE.fr3 (--reply REPLY.json [--job ID] | --test-ticket)\n"
        "                         (--pdf OUT.pdf | --png OUTDIR [--dpi N])\n"
        "       printServerRender TEMPLATE.fr3 --as-designed\n"
        "                         [--reply REPLY.json [--job ID] | --test-ticket]\n"
        "                         (--pdf OUT.pdf | --png OUTDIR [--dpi N])\n"
        "\n"
        "Lays a ticket template out the way the print server prints it and writes the pages,\n"
        "for template authors and support staff. Nothing is printed or sent anywhere.\n"
        "\n"
        "  TEMPLATE.fr3        the ticket template (used for every job, whatever it names)\n"
        "  --as-designed       every page of the template as designed, without the print\n"
        "                      server's rules for pages and objects; bands of datasets that\n"
        "                      are not given print once with empty fields; --reply and\n"
        "                      --test-ticket are optional here\n"
        "  --reply REPLY.json  a print queue reply of the service: its jobs fill the job tables\n"
        "  --job ID            only the job with this job_id (default: every job, in order)\n"
        "  --test-ticket       the test ticket's fixed rows instead of a reply\n"
        "  --pdf OUT.pdf       write all pages into one PDF, each at its own paper size\n"
        "  --png OUTDIR        write page-1.png, page-2.png ... into OUTDIR (created if needed;\n"
        "                      page images of an earlier run there are replaced)\n"
        "  --dpi N             resolution of the PNG pages (default 203, the ticket printers';\n"
        "                      50 to 1200)\n"
        "  --include-address   as the setting \"include address\": show the name and address\n"
        "  --include-receipt   as the setting \"include receipt\": show the receipt\n"
        "  -h, --help          show this text\n"
        "\n"
        "Exit status: 0 when the pages were written, 1 with the reason on stderr otherwise.\n");
}

// Options may come in any order, with the first bare argument taken as the template. Parsing
// returns as soon as -h or --help is seen, skipping every later check; otherwise the combinations
// are checked only after the whole list has been read.
RenderCommand::Options RenderCommand::parse(const QStringList& arguments)
{
    Options options;
    // Returns the argument after option i and moves i onto it, so the loop's ++i skips the value:
    // for --dpi 300, i moves from the index of --dpi to that of 300.
    const auto valueOf = [&](qsizetype& i) {
        if (i + 1 >= arguments.size())
            throw UsageError(arguments[i].toStdString() + " needs a value");
        return arguments[++i];
    };
    bool dpiGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            options.help = true;
            return options;
        }
        if (argument == QLatin1String("--reply")) {
            options.replyPath = valueOf(i);
        } else if (argument == QLatin1String("--job")) {
            const QString text = valueOf(i);
            bool ok = false;
            const qint64 id = text.toLongLong(&ok);
            if (!ok)
                throw UsageError("--job needs a whole number, not \"" + text.toStdString() + "\"");
            options.job = id;
        } else if (argument == QLatin1String("--test-ticket")) {
            options.testTicket = true;
        } else if (argument == QLatin1String("--as-designed")) {
            options.asDesigned = true;
        } else if (argument == QLatin1String("--pdf")) {
            options.pdfPath = valueOf(i);
        } else if (argument == QLatin1String("--png")) {
            options.pngFolder = valueOf(i);
        } else if (argument == QLatin1String("--dpi")) {
            const QString text = valueOf(i);
            bool ok = false;
            const double dpi = text.toDouble(&ok);
            // The negated range test rejects NaN as well as values outside 50 to 1200.
            if (!ok || !(dpi >= kMinDpi && dpi <= kMaxDpi))
                throw UsageError("--dpi needs a number from 50 to 1200, not \"" +
                                 text.toStdString() + "\"");
            options.dpi = dpi;
            dpiGiven = true;
        } else if (argument == QLatin1String("--include-address")) {
            options.includeAddress = true;
        } else if (argument == QLatin1String("--include-receipt")) {
            options.includeReceipt = true;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            throw UsageError("unknown option " + argument.toStdString() +
                             " (see printServerRender --help)");
        } else if (options.templatePath.isEmpty()) {
            options.templatePath = argument;
        } else {
            throw UsageError("more than one template given: " + argument.toStdString());
        }
    }
    if (options.templatePath.isEmpty())
        throw UsageError("no template given (see printServerRender --help)");
    if (!options.replyPath.isEmpty() && options.testTicket)
        throw UsageError("give either --reply REPLY.json or --test-ticket, not both");
    if (options.replyPath.isEmpty() && !options.testTicket && !options.asDesigned)
        throw UsageError("give either --reply REPLY.json or --test-ticket");
    if (options.asDesigned && (options.includeAddress || options.includeReceipt))
        throw UsageError("--include-address and --include-receipt are print server rules, "
                         "which --as-designed leaves out");
    // --job only filters reply jobs, so without --reply it is refused, even with --as-designed.
    if (options.job && options.replyPath.isEmpty())
        throw UsageError("--job goes with --reply");
    // The sides are equal both when both outputs are given and when neither is, so exactly one
    // output must be chosen.
    if (options.pdfPath.isEmpty() == options.pngFolder.isEmpty())
        throw UsageError("give either --pdf OUT.pdf or --png OUTDIR");
    if (dpiGiven && options.pngFolder.isEmpty())
        throw UsageError("--dpi goes with --png");
    return options;
}

RenderCommand::RenderCommand(Options options) : m_options(std::move(options)) {}

// Fails before any job rules run when the path is missing, is not a regular file, or loads as a
// template with fewer than two pages, which is reported as having no report page.
void RenderCommand::checkTemplate() const
{
    const QFileInfo info(m_options.templatePath);
    if (!info.exists())
        fail(QStringLiteral("template not found: ") + nativePath(m_options.templatePath));
    if (!info.isFile())
        fail(QStringLiteral("not a template file: ") + nativePath(m_options.templatePath));
    // The engine's own words for a file it cannot use, before the job rules run. What it
    // notices is said when the template is loaded for the pages, not twice.
    Report report;
    report.setLogSink([](const QString&) {});
    report.loadFromFile(info.absoluteFilePath());
    if (report.pageCount() < 2)
        fail(QStringLiteral("%1 has no report page").arg(nativePath(m_options.templatePath)));
}

// Reads the whole reply into memory after checking that it exists, can be opened and is not too
// large. A parse exception becomes a message naming the file; fail never returns, so the catch
// leaves no path without a return value.
JsonValue RenderCommand::readReply() const
{
    const QString path = m_options.replyPath;
    QFile file(path);
    if (!file.exists())
        fail(QStringLiteral("reply not found: ") + nativePath(path));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(nativePath(path), file.errorString()));
    // Checked on the open file before readAll, so an oversized file is never loaded.
    if (file.size() > kMaxReplyBytes)
        fail(QStringLiteral("%1 is too large for a poll reply").arg(nativePath(path)));
    const QByteArray bytes = file.readAll();
    try {
        return JsonValue::parse(QByteArrayView(bytes));
    } catch (const std::exception& error) {
        fail(QStringLiteral("%1 is not a poll reply: %2")
                 .arg(nativePath(path), QString::fromUtf8(error.what())));
    }
}

// Lays out the reply's jobs through the program's JobPrinter and collects the pages its print
// callback receives, keeping only the pages of --job when it is given.
std::vector<PreparedPage> RenderCommand::pagesForReply()
{
    const QString path = m_options.replyPath;
    const JsonValue reply = readReply();

    // Must exist before the printer runs and must live until printJobs returns, because the
    // provide callback copies into it.
    ScratchDataFolder data(m_options.templatePath);
    // The settings from appSetting() are changed here, before ReplySettings::from reads them
    // below.
    ProgramSettings& setting = appSetting();
    setting.templateFile = QFileInfo(m_options.templatePath).fileName();
    setting.includeAddress = m_options.includeAddress;
    setting.includeReceipt = m_options.includeReceipt;
    setting.printer = QStringLiteral("printServerRender");

    JobTables tables;
    Report report;
    // The template of the command line stands in for whatever template a job names.
    JobPrinter printer(report, [&data](const QString& name) { data.provide(name); });
    std::vector<PreparedPage> pages;
    // Called with each prepared report. With --job it compares job_id in the job table's current
    // row and drops the pages of other jobs; otherwise pages are appended in print order.
    printer.setPrintPrepared([&](Report& prepared, const QString&) {
        if (m_options.job && tables.cdsJob.integer(QStringLiteral("job_id")) != *m_options.job)
            return;
        pages.insert(pages.end(), prepared.preparedPages().begin(), prepared.preparedPages().end());
    });

    const JobTablesUse use(tables);
    // The JobTablesUse object is held from here until the return, spanning both loading and
    // printing.
    ReplyLoader::loadPrintJobs(reply, ReplySettings::from(setting), tables);
    if (tables.cdsJob.rowCount() == 0)
        fail(QStringLiteral("%1 holds no print jobs").arg(nativePath(path)));
    // The requested job's presence is checked before printing, so a missing id fails with its own
    // message rather than as an empty page list.
    if (m_options.job) {
        bool found = false;
        tables.first();
        for (; !tables.cdsJob.eof() && !found; tables.cdsJob.next())
            found = tables.cdsJob.integer(QStringLiteral("job_id")) == *m_options.job;
        if (!found)
            fail(QStringLiteral("%1 has no job %2").arg(nativePath(path)).arg(*m_options.job));
    }
    printer.printJobs(tables);
    return pages;
}

// Prints the test ticket through the JobPrinter with the template provided under its own file
// name. No name callback is given, so provide is called directly beforehand.
std::vector<PreparedPage> RenderCommand::pagesForTestTicket()
{
    ScratchDataFolder data(m_options.templatePath);
    ProgramSettings& setting = appSetting();
    const QString name = QFileInfo(m_options.templatePath).fileName();
    setting.templateFile = name;
    setting.includeAddress = m_options.includeAddress;
    setting.includeReceipt = m_options.includeReceipt;
    setting.printer = QStringLiteral("printServerRender");
    data.provide(name);

    JobTables tables;
    Report report;
    PrintBusy busy;
    JobPrinter printer(report, {});
    std::vector<PreparedPage> pages;
    printer.setPrintPrepared(
        [&pages](Report& prepared, const QString&) { pages = prepared.preparedPages(); });
    TestTicket testTicket(printer, tables, busy);
    if (!testTicket.printTestTicket(setting.printer, name))
        fail(QStringLiteral("the test ticket cannot be laid out with %1: %2")
                 .arg(nativePath(m_options.templatePath), testTicket.lastError()));
    return pages;
}

// Lays out the template without the job printer. With neither a reply nor the test ticket it
// prepares once; otherwise it binds the job tables to the report's datasets, prepares once per job
// and concatenates the pages.
std::vector<PreparedPage> RenderCommand::pagesAsDesigned()
{
    Report report;
    // Bands whose datasets are not bound print once with empty fields, which lets a template with
    // no rows at all still produce pages.
    report.setPreviewUnboundBands(true);
    report.loadFromFile(QFileInfo(m_options.templatePath).absoluteFilePath());
    std::vector<PreparedPage> pages;
    if (m_options.replyPath.isEmpty() && !m_options.testTicket) {
        report.prepareReport();
        return report.preparedPages();
    }

    // The rows of each job in turn, as the job filters give them to a template.
    std::optional<JsonValue> reply;
    if (!m_options.replyPath.isEmpty())
        reply = readReply();
    JobTables tables;
    const JobTablesUse use(tables);
    if (reply) {
        // appSetting() is used unchanged here, since parse refuses --include-address and
        // --include-receipt together with --as-designed.
        ReplyLoader::loadPrintJobs(*reply, ReplySettings::from(appSetting()), tables);
        if (tables.cdsJob.rowCount() == 0)
            fail(QStringLiteral("%1 holds no print jobs").arg(nativePath(m_options.replyPath)));
    } else {
        fillTestTicketRows(tables, QStringLiteral("printServerRender"),
                           QFileInfo(m_options.templatePath).fileName(),
                           QDateTime::currentDateTime());
    }
    JobPrinter::bindDatasets(report, tables);
    bool jobFound = false;
    tables.first();
    for (; !tables.cdsJob.eof(); tables.cdsJob.next()) {
        // Filters are cleared on every row and switched on only for the job being laid out, so
        // each prepareReport sees that one job's rows.
        tables.setJobFilters(false);
        if (m_options.job && tables.cdsJob.integer(QStringLiteral("job_id")) != *m_options.job)
            continue;
        jobFound = true;
        tables.setJobFilters(true);
        report.prepareReport();
        pages.insert(pages.end(), report.preparedPages().begin(), report.preparedPages().end());
    }
    // Can only be reached with --reply, since parse requires it for --job.
    if (m_options.job && !jobFound)
        fail(QStringLiteral("%1 has no job %2")
                 .arg(nativePath(m_options.replyPath))
                 .arg(*m_options.job));
    return pages;
}

// checkTemplate runs first so an unusable template fails with its own message. --as-designed takes
// precedence over --test-ticket, and an empty page list is an error rather than an empty output.
QStringList RenderCommand::run()
{
    checkTemplate();
    const std::vector<PreparedPage> pages = m_options.asDesigned   ? pagesAsDesigned()
                                            : m_options.testTicket ? pagesForTestTicket()
                                                                   : pagesForReply();
    if (pages.empty())
        fail(QStringLiteral("nothing to print: the template lays out no page for these rows"));
    if (!m_options.pdfPath.isEmpty()) {
        writePdf(pages, m_options.pdfPath, QFileInfo(m_options.templatePath).fileName());
        // A PDF run returns its single path; a PNG run returns one path per page.
        return {m_options.pdfPath};
    }
    return writePngs(pages, m_options.pngFolder, m_options.dpi);
}

// With help it prints the text to stdout and returns 0 without rendering. Any exception,
// UsageError included, becomes one "printServerRender: reason" line on stderr and exit status 1.
int runRenderCommand(const QStringList& arguments)
{
    try {
        const RenderCommand::Options options = RenderCommand::parse(arguments);
        if (options.help) {
            std::fputs(RenderCommand::helpText().toLocal8Bit().constData(), stdout);
            return 0;
        }
        RenderCommand(options).run();
        return 0;
    } catch (const std::exception& error) {
        // simplified() folds newlines and runs of whitespace in the message into single spaces,
        // keeping the report to one line.
        QString reason = QString::fromUtf8(error.what()).simplified();
        std::fprintf(stderr, "printServerRender: %s\n", reason.toLocal8Bit().constData());
    } catch (...) {
        std::fprintf(stderr, "printServerRender: unexpected error\n");
    }
    return 1;
}
